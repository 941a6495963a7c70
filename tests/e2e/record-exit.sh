#!/bin/sh
# Runs the app as WebDriver asks and writes its exit status where the test reads it.
"$TT_E2E_BUILD/ticktally" "$@"
status=$?
echo "$status" > "$TT_E2E_EXIT_FILE"
exit "$status"
