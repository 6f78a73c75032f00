#!/usr/bin/env bash
# Runs the client.
#   bash scripts/run.sh        demo: starts the demo server (the test
#                              platform seeded with a demo company) on
#                              127.0.0.1:18765 and a client built for it,
#                              its box files in build/demo/home
#   bash scripts/run.sh live   the client built for the configured site
#                              (CMake cache variable DORLEMIX_SITE_ADDRESS)
# Installs the Debian packages it lacks and builds what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode="${1:-demo}"

case "$mode" in
  demo|live) ;;
  *) echo "run.sh: unknown mode '$mode' (demo or live)" >&2; exit 2 ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to open the window on; on a machine without one: xvfb-run -a bash scripts/run.sh $*" >&2
  exit 1
fi

bash scripts/install-deps.sh test
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

if [ "$mode" = live ]; then
  cmake --preset live >/dev/null
  cmake --build --preset live --target dorlemix
  exec build/live/src/dorlemix
fi

cmake --preset demo >/dev/null
cmake --build --preset demo --target dorlemix dorlemix_demo_server
port=$(sed -n 's/^DORLEMIX_DEMO_PORT:[A-Z]*=//p' build/demo/CMakeCache.txt)

build/demo/demo/dorlemix_demo_server &
server=$!
client=
# The server goes with the client; Ctrl+C or a kill ends both.
stop_all() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for _ in $(seq 100); do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run.sh: the demo server did not start" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done

mkdir -p build/demo/home
# Waited for in the background, so a signal reaches the traps at once.
build/demo/src/dorlemix &
client=$!
wait "$client"
