#!/usr/bin/env bash
# Runs inside the private session bus and X server that scripts/run-e2e made: starts what a desktop
# session would have, then the tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Everything the app, WebKit and the bus's services write goes to the folders of this run only, which
# scripts/run-e2e made and gave the bus as HOME and XDG folders.
run_dir="${TT_E2E_SCRATCH:?run the end-to-end tests through scripts/run-e2e}"
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

# The browser is a stand-in that records the addresses the app opens.
export TT_E2E_OPENED_URLS="$run_dir/opened-urls"
: > "$TT_E2E_OPENED_URLS"
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$XDG_DATA_HOME/applications/tt-e2e-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$here/open-url.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
DESKTOP
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=tt-e2e-browser.desktop
x-scheme-handler/https=tt-e2e-browser.desktop
x-scheme-handler/mailto=tt-e2e-browser.desktop
MIME

# The desktop the app expects: a window manager (for the active window), an unlocked keyring.
openbox >/dev/null 2>&1 &
eval "$(echo "" | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

# A sanitizer build of the app runs here too; GTK's and WebKit's own allocations at exit are not ours.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$here"
node --test --test-concurrency=1 --test-reporter=spec ${TT_E2E_ONLY:-./*.test.mjs}
