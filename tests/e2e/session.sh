#!/usr/bin/env bash
# Runs inside the private session bus and X server that scripts/run-e2e made: starts what a desktop
# session would have, then the tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Everything the app and WebKit write goes to folders of this run only.
run_dir="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$run_dir"' EXIT
export HOME="$run_dir/home"
export XDG_DATA_HOME="$run_dir/data" XDG_CONFIG_HOME="$run_dir/config" XDG_CACHE_HOME="$run_dir/cache"
export XDG_RUNTIME_DIR="$run_dir/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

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
