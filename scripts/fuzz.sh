#!/usr/bin/env bash
# Fuzzes the engine's frame decoder with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang). Usage: fuzz.sh [seconds, default 60] [extra libFuzzer flags]
# New inputs go to build/fuzz/corpus; the seeds in orlet/fuzz/corpus are read only.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
bash scripts/install-deps.sh test
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DDORLEMIX_ENGINE_ONLY=ON -DDORLEMIX_BUILD_TESTS=OFF -DDORLEMIX_SANITIZE=ON -DORLET_FUZZ=ON >/dev/null
cmake --build build/fuzz --target orlet_frames_fuzzer -j8
mkdir -p build/fuzz/corpus build/fuzz/artifacts
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
build/fuzz/orlet/orlet_frames_fuzzer build/fuzz/corpus orlet/fuzz/corpus \
  -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=256 -max_len=4096 \
  -artifact_prefix=build/fuzz/artifacts/ "$@"
