#!/usr/bin/env bash
# The real window of the Windows client under Wine against the demo server on
# 127.0.0.1: sign in, home filled, restart into the session, a sale made
# while the platform is away and sent by the background synchronisation when
# it is back, the sale as the platform kept it after another restart; then
# the box files in the documents folder of the prefix and no token in clear.
# Each step is one run of windows_client_smoke.exe in a fresh Wine prefix,
# on its own Xvfb display.
#
# The client of the test build is compiled for http://127.0.0.1:18790: a
# gateway (scripts/demo-gateway.py) listens there and passes requests on to
# the demo server, which listens on a free port. Stopping the gateway takes
# the platform away; the demo server keeps its state.
#
# Usage: windows-smoke.sh <build tree of preset windows-test>
# (DORLEMIX_WINDOWS_PREFIX set, as scripts/test-windows.sh does).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Wine takes only an absolute prefix path.
cbuild=$(cd "$1" && pwd)
: "${DORLEMIX_WINDOWS_PREFIX:?DORLEMIX_WINDOWS_PREFIX must name the Windows prefix}"
export DORLEMIX_WINDOWS_RESULTS_KEPT="${DORLEMIX_WINDOWS_RESULTS_KEPT:-}"
source "$root/scripts/windows-lib.sh"

site_port=$(sed -n 's|^DORLEMIX_SITE_ADDRESS:STRING=http://127.0.0.1:\([0-9]*\)$|\1|p' "$cbuild/CMakeCache.txt")
[ -n "$site_port" ] || { echo "windows-smoke: the build's site address is not http://127.0.0.1:<port>" >&2; exit 1; }
# The client's site address is built in, so two runs on one machine (two
# clones, or the suite run twice at once) would fight for the gateway's
# port: they take turns instead.
exec 8>"${TMPDIR:-/tmp}/dorlemix-windows-smoke-$site_port.lock"
if ! flock -w 1800 8; then
  echo "windows-smoke: another smoke run held port $site_port for 30 minutes" >&2
  exit 1
fi
work="$cbuild/smoke"
rm -rf "$work"
mkdir -p "$work/control"

# The demo server of the Linux build.
server_bin="$root/build/dev/demo/dorlemix_demo_server"
if [ ! -x "$server_bin" ] || [ -n "$(find "$root/tests/support" "$root/demo" -newer "$server_bin" -print -quit)" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target dorlemix_demo_server
fi

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$wineserver" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

wait_for_line() { # file pattern seconds
  local i
  for i in $(seq $(( $3 * 10 ))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

"$server_bin" --port 0 --fresh --state "$work/platform-state.json" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for_line "$work/server.log" '^Вход: ' 30 || { cat "$work/server.log" >&2; echo "windows-smoke: the demo server did not start" >&2; exit 1; }
upstream=$(sed -n 's|^Демо-сервер: http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/server.log")
email=$(sed -n 's|^Вход: \(.*\) / пароль .*|\1|p' "$work/server.log")
password=$(sed -n 's|^Вход: .* / пароль \(.*\)$|\1|p' "$work/server.log")

gateway=""
gateway_up() {
  python3 "$root/scripts/demo-gateway.py" --listen "$site_port" --upstream "$upstream" \
    --updates "$work/updates" >>"$work/gateway.log" 2>&1 &
  gateway=$!
  pids+=("$gateway")
  wait_for_line "$work/gateway.log" "listening on 127.0.0.1:$site_port" 20 ||
    { cat "$work/gateway.log" >&2; echo "windows-smoke: the gateway could not listen on port $site_port" >&2; exit 1; }
}
gateway_down() {
  [ -n "$gateway" ] && kill "$gateway" 2>/dev/null && wait "$gateway" 2>/dev/null || true
  gateway=""
  : >"$work/gateway.log"
}
mkdir -p "$work/updates"
gateway_up

# A display of our own for the window.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "windows-smoke: Xvfb did not start" >&2; exit 1; }
export DORLEMIX_WINE_DISPLAY=":$(head -1 "$work/display")"

wine_prefix_start "$cbuild/wineprefix-smoke" fresh
trap cleanup EXIT
wine_runtime_env "$DORLEMIX_WINDOWS_PREFIX" "$cbuild"
export QT_QPA_PLATFORM=windows
export DORLEMIX_SMOKE_EMAIL="$email" DORLEMIX_SMOKE_PASSWORD="$password"
export DORLEMIX_SMOKE_CONTROL
DORLEMIX_SMOKE_CONTROL=$(windows_path "$work/control")

smoke_exe="$cbuild/tests/windows_client_smoke.exe"
failed=0
for step in SignsInAndTheHomeFills RestartsIntoTheSessionSellsOfflineAndSynchronisesInTheBackground \
            AfterARestartTheHistoryHoldsTheSaleAsThePlatformKeptIt; do
  rm -f "$work/control/request" "$work/control/state"
  (cd "$cbuild" && run_gtest_program "$smoke_exe" "$cbuild/test-logs" --gtest_filter="ClientSmokeTest.$step") &
  runner=$!
  # Answers the program's requests to take the platform away and back.
  while kill -0 "$runner" 2>/dev/null; do
    if [ -s "$work/control/request" ]; then
      want=$(tr -d '\r\n ' <"$work/control/request")
      rm -f "$work/control/request"
      case "$want" in
        offline) gateway_down ;;
        online) [ -n "$gateway" ] || gateway_up ;;
      esac
      printf '%s' "$want" >"$work/control/state"
    fi
    sleep 0.2
  done
  wait "$runner" || failed=1
  mv "$cbuild/test-logs/windows_client_smoke.log" "$cbuild/test-logs/windows_client_smoke.$step.log" 2>/dev/null || true
  [ -n "$gateway" ] || gateway_up
  [ "$failed" = 0 ] || break
done

# HTTPS through the system's TLS: two gateways with throw-away certificates
# for 127.0.0.1, the first of which the case makes a trusted root.
tls_gateway() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -addext "basicConstraints=critical,CA:TRUE" \
    -keyout "$work/tls/$1.key" -out "$work/tls/$1.pem" 2>/dev/null
  python3 "$root/scripts/demo-gateway.py" --listen 0 --upstream "$upstream" \
    --cert "$work/tls/$1.pem" --key "$work/tls/$1.key" >"$work/tls/$1.log" 2>&1 &
  pids+=($!)
  wait_for_line "$work/tls/$1.log" 'listening on' 20 || { cat "$work/tls/$1.log" >&2; return 1; }
  tls_address="https://127.0.0.1:$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/tls/$1.log")"
}
if [ "$failed" = 0 ]; then
  mkdir -p "$work/tls"
  tls_gateway trusted
  DORLEMIX_SMOKE_TLS_TRUSTED=$tls_address
  tls_gateway untrusted
  DORLEMIX_SMOKE_TLS_UNTRUSTED=$tls_address
  openssl x509 -in "$work/tls/trusted.pem" -outform DER -out "$work/tls/trusted.der"
  DORLEMIX_SMOKE_TLS_ROOT=$(windows_path "$work/tls/trusted.der")
  export DORLEMIX_SMOKE_TLS_TRUSTED DORLEMIX_SMOKE_TLS_UNTRUSTED DORLEMIX_SMOKE_TLS_ROOT
  # A Windows with no program for .html files.
  for key in 'HKCR\.html' 'HKCR\.htm' 'HKCR\htmlfile' 'HKLM\Software\Classes\.html' 'HKLM\Software\Classes\htmlfile'; do
    wine reg delete "$key" /f >/dev/null 2>&1 || true
  done
  "$wineserver" -w || true
  export DORLEMIX_SMOKE_NO_HTML_HANDLER=1
  (cd "$cbuild" && run_gtest_program "$smoke_exe" "$cbuild/test-logs" --gtest_filter='WindowsTls.*:WindowsPrinting.*') || failed=1
  mv "$cbuild/test-logs/windows_client_smoke.log" "$cbuild/test-logs/windows_client_smoke.tls_printing.log" 2>/dev/null || true
fi

# --- the installer, signed with a throw-away certificate in the name this
# build pins, then the self-update to the next version's installer.
check() { # condition text
  if ! eval "$1"; then echo "windows-smoke: installer: $2" >&2; failed=1; fi
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dorlemix'
installed_version() {
  wine reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p'
}
sign_as() { # common name, input, output
  local key="$work/sign/$(echo "$1" | md5sum | cut -c1-8)"
  [ -f "$key.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -days 30 -utf8 -subj "/CN=$1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$key.key" -out "$key.pem" 2>/dev/null
  rm -f "$3"
  osslsigncode sign -certs "$key.pem" -key "$key.key" -h sha256 -in "$2" -out "$3" >/dev/null
}
if [ "$failed" = 0 ]; then
  cmake --build "$cbuild" --target dorlemix_installer dorlemix_installer_next
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cbuild/CMakeCache.txt")
  next=$(ls "$cbuild"/dorlemix-*-setup.exe | sed -n 's/.*dorlemix-\(.*\)-setup\.exe$/\1/p' | grep -vx "$version" | sort -V | tail -1)
  publisher=$(sed -n 's/^DORLEMIX_UPDATE_PUBLISHER:STRING=//p' "$cbuild/CMakeCache.txt")
  mkdir -p "$work/sign"
  sign_as "$publisher" "$cbuild/dorlemix-$version-setup.exe" "$work/sign/dorlemix-$version-setup.exe"
  wine "$work/sign/dorlemix-$version-setup.exe" /S
  timeout 120 "$wineserver" -w || true
  user_dir=$(wine_user_dir)
  install_dir="$user_dir/AppData/Local/Programs/Dorlemix"
  start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Дорлемикс.lnk"
  check '[ -f "$install_dir/dorlemix.exe" ] && [ -f "$install_dir/uninstall.exe" ]' "nothing installed in $install_dir"
  check '[ -f "$start_menu" ]' "no Start-menu entry $start_menu"
  check '[ "$(installed_version)" = "$version" ]' "the installed version reads '$(installed_version)', not $version"
  # The installed program runs from its folder alone: no DLL is missing.
  (cd "$install_dir" && env -u WINEPATH -u QT_PLUGIN_PATH bash "$root/scripts/wine-run.sh" "$install_dir/dorlemix.exe" \
      >"$work/installed-run.log" 2>&1; true) 2>/dev/null &
  runner=$!
  sleep 10
  check 'kill -0 "$runner" 2>/dev/null' "the installed program ended at once: $(tr -d '\r' <"$work/installed-run.log" | tail -5)"
  "$wineserver" -k >/dev/null 2>&1 || true
  wait "$runner" 2>/dev/null || true

  # The update: the next version's installer in the publisher's name, and
  # three that must be refused.
  sign_as "$publisher" "$cbuild/dorlemix-$next-setup.exe" "$work/updates/dorlemix-$next-setup.exe"
  sign_as "Посторонний издатель" "$cbuild/dorlemix-$next-setup.exe" "$work/updates/other-setup.exe"
  sign_as "$publisher" "$cbuild/dorlemix-$next-setup.exe" "$work/updates/tampered-setup.exe"
  printf '\xcc' | dd of="$work/updates/tampered-setup.exe" bs=1 seek=1040 conv=notrunc status=none
  cp "$cbuild/dorlemix-$next-setup.exe" "$work/updates/unsigned-setup.exe"
  printf '{"version": "%s", "url": "http://127.0.0.1:%s/updates/dorlemix-%s-setup.exe", "description": "Следующая версия"}' \
    "$next" "$site_port" "$next" >"$work/updates/version.json"
  (cd "$cbuild" && DORLEMIX_SMOKE_UPDATE=1 run_gtest_program "$smoke_exe" "$cbuild/test-logs" --gtest_filter='WindowsUpdate.*') || failed=1
  mv "$cbuild/test-logs/windows_client_smoke.log" "$cbuild/test-logs/windows_client_smoke.update.log" 2>/dev/null || true
  # The started installer outlives the program that started it.
  timeout 180 "$wineserver" -w || true
  check '[ "$(tr -d "\r\n" <"$install_dir/version.txt")" = "$next" ]' "the update did not put $next in place ($(cat "$install_dir/version.txt" 2>/dev/null))"
  check '[ "$(installed_version)" = "$next" ]' "after the update the installed version reads '$(installed_version)'"
  wine "$install_dir/uninstall.exe" /S
  timeout 120 "$wineserver" -w || true
  check '[ ! -e "$install_dir/dorlemix.exe" ] && [ ! -e "$start_menu" ] && [ -z "$(installed_version)" ]' "the uninstaller left the program behind"
  [ "$failed" = 0 ] && echo "windows-smoke: installer $version installed, updated itself to $next, uninstalled"
fi

# The box files stayed inside the prefix, in the user's documents folder.
if [ "$failed" = 0 ]; then
  user_dir=$(wine_user_dir)
  documents="$user_dir/Documents"
  if [ -L "$documents" ] || [ -z "$(find "$documents" -type f -print -quit 2>/dev/null)" ]; then
    echo "windows-smoke: no box files in the prefix's documents folder $documents" >&2
    failed=1
  else
    echo "windows-smoke: box files in $documents: $(find "$documents" -type f | wc -l) files, $(du -sh "$documents" | cut -f1)"
  fi
fi
wine_prefix_stop
exit "$failed"
