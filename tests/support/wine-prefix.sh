#!/bin/sh
# Runs a Windows program under Wine in a fresh prefix inside a scratch folder, which goes away
# with the Wine server afterwards. Wine's prompts to install Mono and Gecko are turned off: nothing
# here needs them, and no display is there to show them.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-wine-XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
status=0
wine "$@" || status=$?
exit "$status"
