#!/bin/sh
# Stands in for the browser: the app's URL opener hands addresses here, and the tests read them.
echo "$1" >> "$TT_E2E_OPENED_URLS"
