#!/bin/sh
# Starts the installed version of Ticktally that `current` points at; the updater switches that link.
# While the version `current` names is on trial (installed, but not yet seen running for a while), the
# version before it starts instead and runs the new one under its own supervisor, which goes back to
# itself when the new one fails to start, even when the new program cannot be loaded at all.
here=$(dirname "$(readlink -f "$0")")
root="$here/../lib/ticktally"
if [ -f "$root/trial" ]; then
  version=
  previous=
  while read -r key value; do
    case $key in
      version) version=$value ;;
      previous) previous=$value ;;
    esac
  done < "$root/trial"
  case $version$previous in
    */* | *..*) ;;
    *)
      if [ -n "$version" ] && [ -n "$previous" ] && [ "$(readlink "$root/current")" = "versions/$version" ] &&
        [ -x "$root/versions/$previous/ticktally" ]; then
        exec "$root/versions/$previous/ticktally" "$@"
      fi
      ;;
  esac
fi
exec "$root/current/ticktally" "$@"
