#!/usr/bin/env bash
# The Windows leg of the test command, in two parts, each under Wine in a
# throw-away prefix inside its build tree:
#  1. the storage engine and the plain C++ platform cores, cross-built with
#     MinGW-w64 (preset "windows") and linked statically;
#  2. the whole client (preset "windows-test") against the Windows prefix of
#     scripts/build-windows-prefix.sh (built once, then taken from its cache):
#     the client's suites that do not need the fake platform (it runs on Qt
#     HTTP Server, which the prefix lacks), then the real window against the
#     demo server on 127.0.0.1 (scripts/windows-smoke.sh).
#
# Where the cross compiler and Wine cannot be installed (no root, no sudo, no
# package source) the leg is skipped with a message; on CI (CI set) or with
# DORLEMIX_REQUIRE_WINDOWS=1 that is a failure instead. Likewise when the
# prefix cannot be built (no source packages): part 2 alone is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows

required=0
if [ -n "${CI:-}" ] || [ "${DORLEMIX_REQUIRE_WINDOWS:-0}" = 1 ]; then required=1; fi

skip_or_fail() { # message
  if [ "$required" = 1 ]; then
    echo "Windows leg: FAILED: $1" >&2
    exit 1
  fi
  echo "Windows leg: SKIPPED: $1"
}

if ! bash scripts/install-deps.sh windows; then
  skip_or_fail "MinGW-w64 and Wine could not be installed (install g++-mingw-w64-x86-64-posix and wine64 to run it)"
  exit 0
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
source "$root/scripts/windows-lib.sh"

# --- 1. the engine and the platform cores
cmake --preset windows >/dev/null
cmake --build --preset windows

wine_prefix_start "$build/wineprefix" keep
mapfile -t programs < <(find "$build" -name '*_tests.exe' -not -path '*/wineprefix/*' -not -path '*/googletest/*' | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "Windows leg: FAILED: no test programs were built" >&2
  exit 1
fi
for exe in "${programs[@]}"; do
  (cd "$build" && run_gtest_program "$exe" "$build/test-logs") || true
done
wine_prefix_stop

# --- 2. the whole client
client_leg() {
  if ! bash scripts/install-deps.sh windows-prefix; then
    skip_or_fail "the packages the Windows prefix needs could not be installed"
    return 0
  fi
  local prefix
  if ! prefix=$(bash scripts/build-windows-prefix.sh | tail -1) || [ ! -f "$prefix/.complete" ]; then
    skip_or_fail "the Windows prefix (Qt, QCoro, libsodium, libcurl) could not be built; see the message above"
    return 0
  fi
  export DORLEMIX_WINDOWS_PREFIX="$prefix"
  local cbuild=$root/build/windows-test
  cmake --preset windows-test >/dev/null
  find "$cbuild" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  cmake --build --preset windows-test -j "${DORLEMIX_JOBS:-8}"

  # A fresh device: a new prefix, whose user folders are real folders in it.
  wine_prefix_start "$cbuild/wineprefix" fresh
  wine_runtime_env "$prefix" "$cbuild"
  mapfile -t suites < <(find "$cbuild/tests" -maxdepth 1 -name 'tests_*.exe' | sort)
  # Cases whose check is Linux's own: the private print folder's POSIX mode
  # bits (on Windows the folder lies in the user's own profile, and Qt
  # reports no group or other rights there).
  local linux_only='PrintDocumentTest.WithoutAFolderTheDocumentGoesToAPrivateFolderOfTheTemporaryFolder'
  for exe in "${suites[@]}"; do
    (cd "$cbuild" && QT_QPA_PLATFORM=offscreen run_gtest_program "$exe" "$cbuild/test-logs" \
       --gtest_filter="-$linux_only") || true
  done
  wine_prefix_stop
  bash "$root/scripts/windows-smoke.sh" "$cbuild" || smoke_failed=1
}
smoke_failed=0
client_leg

read_counts
echo "Windows leg (MinGW-w64 + Wine): $counts_total tests ran in $counts_programs programs: $counts_passed passed, $counts_skipped skipped, $counts_failed failed"
echo "$counts_passed $counts_skipped $counts_failed" >"$build/test-counts"
if [ -n "$counts_bad" ] || [ "$smoke_failed" = 1 ]; then
  echo "Windows leg: FAILED: ${counts_bad}$([ "$smoke_failed" = 1 ] && echo ' the smoke run of the client')" >&2
  exit 1
fi
