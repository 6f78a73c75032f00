#!/usr/bin/env bash
# The Windows leg of the test command: cross-builds the storage engine and the
# plain C++ platform cores with MinGW-w64 (preset "windows") and runs their
# test programs under Wine in a throw-away prefix inside the build tree.
#
# Where the cross compiler and Wine cannot be installed (no root, no sudo, no
# package source) the leg is skipped with a message; on CI (CI set) or with
# DORLEMIX_REQUIRE_WINDOWS=1 that is a failure instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows

required=0
if [ -n "${CI:-}" ] || [ "${DORLEMIX_REQUIRE_WINDOWS:-0}" = 1 ]; then required=1; fi

if ! bash scripts/install-deps.sh windows; then
  if [ "$required" = 1 ]; then
    echo "Windows leg: FAILED: MinGW-w64 and Wine could not be installed" >&2
    exit 1
  fi
  echo "Windows leg: SKIPPED: MinGW-w64 and Wine could not be installed (install g++-mingw-w64-x86-64-posix and wine64 to run it)"
  exit 0
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset windows >/dev/null
cmake --build --preset windows

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo true)"
# The prefix's server is ours alone: stop it whatever happens below.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

# The client's users run a Russian Windows: scripts/wine-run.sh gives every
# program the Russian locale (ANSI code page 1251, Russian system texts).
wine() { bash "$root/scripts/wine-run.sh" "$@"; }

# The first start builds the prefix (several seconds); do it once, quietly.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Windows leg: creating the Wine prefix $WINEPREFIX"
  wine wineboot --init >"$build/wineboot.log" 2>&1 || {
    cat "$build/wineboot.log" >&2
    echo "Windows leg: FAILED: Wine could not create its prefix" >&2
    exit 1
  }
  "$wineserver" -w || true
fi

mapfile -t programs < <(find "$build" -name '*_tests.exe' -not -path '*/wineprefix/*' -not -path '*/googletest/*' | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "Windows leg: FAILED: no test programs were built" >&2
  exit 1
fi

total=0 passed=0 skipped=0 failed=0 bad=()
mkdir -p "$build/test-logs"
for exe in "${programs[@]}"; do
  name=$(basename "$exe" .exe)
  log="$build/test-logs/$name.log"
  echo "== $name (Wine)"
  rc=0
  # A hung program must not hang CI; the engine's suites take seconds.
  (cd "$build" && timeout 600 bash "$root/scripts/wine-run.sh" "$exe" --gtest_color=no) \
    >"$log" 2>&1 || rc=$?
  tr -d '\r' <"$log" >"$log.txt" && mv "$log.txt" "$log"
  # Passing cases are noise here; failures, skips with their reasons and the
  # summary are what a reader needs.
  grep -v -E '^\[ (RUN|      OK) ' "$log" || true
  ran=$(sed -n -E 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -1)
  ok=$(sed -n -E 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -1)
  sk=$(sed -n -E 's/^\[  SKIPPED \] ([0-9]+) tests?, listed below:.*/\1/p' "$log" | tail -1)
  fl=$(sed -n -E 's/^ *([0-9]+) FAILED TESTS?.*/\1/p' "$log" | tail -1)
  if [ -z "$ran" ]; then
    echo "$name: no GoogleTest summary (exit code $rc): the program did not finish" >&2
    bad+=("$name")
    continue
  fi
  total=$((total + ran)); passed=$((passed + ${ok:-0})); skipped=$((skipped + ${sk:-0})); failed=$((failed + ${fl:-0}))
  if [ "$rc" -ne 0 ] || [ "${fl:-0}" -ne 0 ]; then bad+=("$name"); fi
done

echo "Windows leg (MinGW-w64 + Wine): $total tests ran in ${#programs[@]} programs: $passed passed, $skipped skipped, $failed failed"
echo "$passed $skipped $failed" >"$build/test-counts"
if [ ${#bad[@]} -ne 0 ]; then
  echo "Windows leg: FAILED: ${bad[*]}" >&2
  exit 1
fi
