#!/usr/bin/env bash
# The test command: installs what is missing, builds the sanitized debug
# tree and runs every test suite, then cross-builds the engine and the
# platform cores for Windows and runs their suites under Wine.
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
ctest --preset dev

# The client's real platform: see scripts/test-windows.sh.
bash scripts/test-windows.sh
