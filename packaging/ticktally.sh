#!/bin/sh
# Starts the installed version of Ticktally. Which program starts is the program's own answer
# (`--launch-program`), since only it reads the trial of a new version: the one `current` points at, or
# while that version is on trial (installed, but not yet seen ready and running for a while) the version
# before it, which runs the new one under its own supervisor and goes back to itself when the new one
# fails to start, even when the new program cannot be loaded at all. The version `current` names is
# asked first; when it cannot answer (it does not load, or predates the question), the other installed
# versions are. With no answer, `current` starts.
here=$(dirname "$(readlink -f "$0")")
root=$(readlink -f "$here/../lib/ticktally")
for asked in "$root/current/ticktally" "$root"/versions/*/ticktally; do
  [ -x "$asked" ] || continue
  program=$(timeout 10 "$asked" --launch-program 2>/dev/null </dev/null) || continue
  case ${program#"$root/"} in
    "$program" | *..* | */*/*/* | *' '* ) ;;
    current/ticktally | versions/*/ticktally) [ -x "$program" ] && exec "$program" "$@" ;;
  esac
done
exec "$root/current/ticktally" "$@"
