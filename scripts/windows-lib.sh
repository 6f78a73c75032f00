# Shared by the Windows leg's scripts (sourced, not run): the Wine prefix,
# the environment the client's programs need, and running a GoogleTest
# program under Wine with its result counted.
#
# Results go, one line per program ("name ran passed skipped failed ok|bad"),
# to $DORLEMIX_WINDOWS_RESULTS (build/windows/test-results), which
# scripts/test-windows.sh empties first and sums up at the end.

: "${root:?root must be set}"
export DORLEMIX_WINDOWS_RESULTS="${DORLEMIX_WINDOWS_RESULTS:-$root/build/windows/test-results}"
if [ -z "${DORLEMIX_WINDOWS_RESULTS_KEPT:-}" ]; then
  mkdir -p "$(dirname "$DORLEMIX_WINDOWS_RESULTS")"
  : >"$DORLEMIX_WINDOWS_RESULTS"
  export DORLEMIX_WINDOWS_RESULTS_KEPT=1
fi

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo true)"

# The client's users run a Russian Windows: scripts/wine-run.sh gives every
# program the Russian locale (ANSI code page 1251, Russian system texts).
wine() { bash "$root/scripts/wine-run.sh" "$@"; }

# The Windows form of a Linux path (Wine shows / as drive Z:).
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# wine_prefix_start <folder> keep|fresh: the prefix, made on first use (or
# anew with "fresh"); its server is stopped when the script ends.
wine_prefix_start() {
  export WINEPREFIX="$1" WINEDEBUG=-all
  if [ "$2" = fresh ]; then
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  # A caller's own clean-up (the smoke run's servers) stays in place: it
  # stops the Wine server too.
  [ -n "$(trap -p EXIT)" ] || trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Windows leg: creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wine wineboot --init >"$WINEPREFIX.wineboot.log" 2>&1 || {
      cat "$WINEPREFIX.wineboot.log" >&2
      echo "Windows leg: FAILED: Wine could not create its prefix" >&2
      exit 1
    }
    "$wineserver" -w || true
  fi
  # Wine brings no fonts of its own here (package fonts-wine is not
  # installed) and draws none of the Linux ones: the window's fallback font
  # (DejaVu Sans, with Cyrillic) goes into the prefix's font folder.
  local font
  for font in /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf; do
    [ -f "$font" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/$(basename "$font")" ] &&
      cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  # Wine links the user's folders (Documents, Desktop, ...) to the Linux
  # home: real folders keep whatever the programs write inside the prefix.
  local user_dir
  for user_dir in "$WINEPREFIX"/drive_c/users/*/; do
    [ "$(basename "$user_dir")" = Public ] && continue
    local link
    for link in "$user_dir"*; do
      if [ -L "$link" ]; then
        rm -f "$link"
        mkdir -p "$link"
      fi
    done
  done
}

wine_prefix_stop() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
}

# The Windows user's folder in the prefix.
wine_user_dir() {
  local d
  for d in "$WINEPREFIX"/drive_c/users/*/; do
    [ "$(basename "$d")" = Public ] && continue
    echo "${d%/}"
    return 0
  done
  return 1
}

# wine_runtime_env <prefix> <build tree>: where the programs of the client's
# build find their DLLs (Qt's, the compiler's runtime) and Qt its plugins.
wine_runtime_env() {
  local prefix=$1 cbuild=$2
  local runtime
  runtime=$(sed -n 's/^DORLEMIX_WINDOWS_RUNTIME_DIRS:STRING=//p' "$cbuild/CMakeCache.txt")
  local path="" dir
  for dir in "$prefix/bin" ${runtime//;/ }; do
    path="${path:+$path;}$(windows_path "$dir")"
  done
  export WINEPATH="$path"
  export QT_PLUGIN_PATH
  QT_PLUGIN_PATH="$(windows_path "$prefix/plugins")"
}

# run_gtest_program <exe> <log folder> [arguments...]: runs it under Wine,
# prints its failures, skips and summary, and records its counts.
run_gtest_program() {
  local exe=$1 logs=$2
  shift 2
  local name rc=0
  name=$(basename "$exe" .exe)
  mkdir -p "$logs"
  local log="$logs/$name.log"
  echo "== $name (Wine)"
  # A hung program must not hang CI.
  timeout "${DORLEMIX_WINE_TIMEOUT:-900}" bash "$root/scripts/wine-run.sh" "$exe" --gtest_color=no --gtest_brief=1 "$@" \
    >"$log" 2>&1 || rc=$?
  tr -d '\r' <"$log" >"$log.txt" && mv "$log.txt" "$log"
  # Passing cases are noise here; failures, skips with their reasons and the
  # summary are what a reader needs.
  grep -v -E '^\[ (RUN|      OK) ' "$log" || true
  local ran ok sk fl
  ran=$(sed -n -E 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -1)
  ok=$(sed -n -E 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -1)
  sk=$(sed -n -E 's/^\[  SKIPPED \] ([0-9]+) tests?[,.].*/\1/p' "$log" | tail -1)
  if [ -z "$ran" ]; then
    echo "$name: no GoogleTest summary (exit code $rc): the program did not finish" >&2
    echo "$name 0 0 0 0 bad" >>"$DORLEMIX_WINDOWS_RESULTS"
    return 1
  fi
  # The brief output has no count of the failures: what neither passed nor
  # skipped failed.
  fl=$(( ran - ${ok:-0} - ${sk:-0} ))
  local verdict=ok
  if [ "$rc" -ne 0 ] || [ "${fl:-0}" -ne 0 ]; then verdict=bad; fi
  echo "$name $ran ${ok:-0} ${sk:-0} ${fl:-0} $verdict" >>"$DORLEMIX_WINDOWS_RESULTS"
  [ "$verdict" = ok ]
}

# Sums the recorded results into counts_* variables.
read_counts() {
  counts_total=0 counts_passed=0 counts_skipped=0 counts_failed=0 counts_programs=0 counts_bad=""
  local name ran ok sk fl verdict
  while read -r name ran ok sk fl verdict; do
    [ -n "$name" ] || continue
    counts_programs=$((counts_programs + 1))
    counts_total=$((counts_total + ran)); counts_passed=$((counts_passed + ok))
    counts_skipped=$((counts_skipped + sk)); counts_failed=$((counts_failed + fl))
    if [ "$verdict" != ok ]; then counts_bad="$counts_bad$name "; fi
  done <"$DORLEMIX_WINDOWS_RESULTS"
}
