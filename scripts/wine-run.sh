#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix.
# Usage: wine-run.sh program.exe [args...]
# WINEPREFIX defaults to build/windows/wineprefix of this checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko installer prompts.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
export DISPLAY=
wine="${WINE:-/usr/lib/wine/wine64}"
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine || true)"
[ -n "$wine" ] || { echo "wine-run: no Wine found (install wine64)" >&2; exit 127; }
mkdir -p "$WINEPREFIX"
exec "$wine" "$@"
