#!/bin/sh
# Starts the installed version of Ticktally that `current` points at; the updater switches that link.
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/ticktally/current/ticktally" "$@"
