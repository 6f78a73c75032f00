#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitized debug
# tree and runs every test suite, then cross-builds the engine, the platform
# cores and the whole client for Windows and runs their suites, the real
# window and the installer under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh test

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"

cmake --preset dev >/dev/null
# AUTOMOC under Ninja does not rescan when a merge brings new headers into an
# existing tree; dropping its stamps makes it rescan (moc itself stays incremental).
find build/dev -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build --preset dev
ctest --preset dev 2>&1 | tee build/dev/ctest.log
linux_total=$(sed -n -E 's/.* tests failed out of ([0-9]+).*/\1/p' build/dev/ctest.log | tail -1)
# ctest lists them under "The following tests did not run:", each line led
# by a tab and the right-aligned test number.
linux_skipped=$(grep -c -E '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' build/dev/ctest.log || true)

# Where threads meet (the engine on the local database's storage thread, the
# background jobs, the data layer) the suites run again under
# ThreadSanitizer; scripts/tsan.supp says what of Qt is not followed.
cmake --preset tsan >/dev/null
find build/tsan -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build --preset tsan
tsan_passed=0
# The engine's lock tests (a second opener, a second process, a writer
# killed mid-batch) involve no threads: they run in the leg above.
for suite in orlet/orlet_tests tests/tests_core tests/tests_data; do
  log="build/tsan/$(basename "$suite").log"
  TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} suppressions=$root/scripts/tsan.supp" \
    QT_QPA_PLATFORM=offscreen "build/tsan/$suite" --gtest_brief=1 --gtest_filter='-LockTest.*' 2>&1 | tee "$log"
  n=$(sed -n -E 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -1)
  tsan_passed=$(( tsan_passed + ${n:-0} ))
done
echo "ThreadSanitizer: $tsan_passed tests of the engine, core and data suites passed"

# The client's real platform: see scripts/test-windows.sh.
rm -f build/windows/test-counts
bash scripts/test-windows.sh
read -r win_passed win_skipped win_failed <build/windows/test-counts 2>/dev/null || { win_passed=0; win_skipped=0; win_failed=0; }

passed=$(( ${linux_total:-0} - ${linux_skipped:-0} + win_passed ))
echo "Total: $passed passed, $win_failed failed, $(( ${linux_skipped:-0} + win_skipped )) skipped"
