#!/usr/bin/env bash
# The benchmark command: an optimised build, then every benchmark once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset release >/dev/null
cmake --build --preset release
for b in build/release/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
