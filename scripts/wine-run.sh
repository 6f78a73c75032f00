#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away prefix, in the Russian
# locale the client's users have (ANSI code page 1251, Russian system texts).
# Usage: wine-run.sh program.exe [args...]
# WINEPREFIX defaults to build/windows/wineprefix of this checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko installer prompts.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# No window reaches a display unless the caller gives one (the smoke run).
export DISPLAY="${DORLEMIX_WINE_DISPLAY:-}"
# Wine drops every QT_* variable of the Unix environment (they are meant for
# the Linux Qt) and hands a Windows program WINEQT_* as QT_*: without this the
# platform the caller picked never arrives, and the test programs fall back to
# "offscreen", whose Windows form finds no font and draws every text as boxes.
# The offscreen platform reads its fonts from QT_QPA_FONTDIR: the prefix's font
# folder, where the window's fallback font lies (scripts/windows-lib.sh).
export QT_QPA_FONTDIR="${QT_QPA_FONTDIR:-C:\\windows\\Fonts}"
for qt_var in QT_QPA_PLATFORM QT_PLUGIN_PATH QT_QPA_FONTDIR QT_LOGGING_RULES QT_FATAL_WARNINGS; do
  if [ -n "${!qt_var+set}" ]; then export "WINE$qt_var=${!qt_var}"; fi
done
wine="${WINE:-/usr/lib/wine/wine64}"
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine || true)"
[ -n "$wine" ] || { echo "wine-run: no Wine found (install wine64)" >&2; exit 127; }
mkdir -p "$WINEPREFIX"

# Wine takes its locale from the Unix one; where the system lacks
# ru_RU.UTF-8 it is compiled into the build tree once (package locales).
locale_env=()
if locale -a 2>/dev/null | grep -qiE '^ru_RU\.utf-?8$'; then
  locale_env=(LC_ALL=ru_RU.UTF-8)
else
  localedir="$root/build/windows/locale"
  if [ ! -f "$localedir/ru_RU.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$localedir"
    localedef -i ru_RU -f UTF-8 "$localedir/ru_RU.UTF-8" >/dev/null 2>&1 || true
  fi
  if [ -f "$localedir/ru_RU.UTF-8/LC_CTYPE" ]; then
    locale_env=(LOCPATH="$localedir" LC_ALL=ru_RU.UTF-8)
  else
    echo "wine-run: no Russian locale could be made (package locales); Wine runs in the default one" >&2
  fi
fi
exec env "${locale_env[@]}" "$wine" "$@"
