#!/usr/bin/env bash
# Runs the client.
#   bash scripts/run.sh          demo: starts the demo server (the test
#                                platform seeded with a demo company) on
#                                127.0.0.1:18765 and a client built for it,
#                                its box files in build/demo/home
#   bash scripts/run.sh server   the demo server alone, in the foreground
#   bash scripts/run.sh live     the client built for the configured site
#                                (CMake cache variable DORLEMIX_SITE_ADDRESS)
# Installs the Debian packages running needs and builds what is missing first.
# Environment:
#   DORLEMIX_DEMO_PORT=18800        another port for the demo server and client
#   CMAKE_BUILD_PARALLEL_LEVEL=4    at most that many build jobs at once
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode="${1:-demo}"

case "$mode" in
  demo|server|live) ;;
  *) echo "run.sh: unknown mode '$mode' (demo, server or live)" >&2; exit 2 ;;
esac

if [ "$mode" != server ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to open the window on. To check only that everything builds and starts" >&2
  echo "(a smoke run: the window opens on a virtual screen nobody sees): xvfb-run -a bash scripts/run.sh $*" >&2
  exit 1
fi

bash scripts/install-deps.sh run
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

if [ "$mode" = live ]; then
  cmake --preset live >/dev/null
  cmake --build --preset live --target dorlemix
  exec build/live/src/dorlemix
fi

# The client is built for the port: both follow DORLEMIX_DEMO_PORT when set.
port_settings=()
if [ -n "${DORLEMIX_DEMO_PORT:-}" ]; then
  case "$DORLEMIX_DEMO_PORT" in
    *[!0-9]*|'') echo "run.sh: DORLEMIX_DEMO_PORT must be a port number" >&2; exit 2 ;;
  esac
  port_settings=(-DDORLEMIX_DEMO_PORT="$DORLEMIX_DEMO_PORT"
                 -DDORLEMIX_SITE_ADDRESS="http://127.0.0.1:$DORLEMIX_DEMO_PORT")
fi
cmake --preset demo "${port_settings[@]}" >/dev/null

if [ "$mode" = server ]; then
  cmake --build --preset demo --target dorlemix_demo_server
  exec build/demo/demo/dorlemix_demo_server "${@:2}"
fi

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
