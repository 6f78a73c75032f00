#!/usr/bin/env bash
# Installs the Debian packages this project needs and the machine lacks.
# Usage: install-deps.sh [run|test|bench|windows]...  (default: test)
#   run   what building and running the client and the demo server needs
#   test  that, and what the test suites need besides
set -euo pipefail

# fonts-symbola draws the signs DejaVu lacks, such as the hourglass of a sale
# waiting to be sent.
run_pkgs=(g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev qt6-httpserver-dev
  libsodium-dev libcurl4-openssl-dev zlib1g-dev
  fonts-dejavu-core fonts-symbola)
test_pkgs=("${run_pkgs[@]}" clang libgtest-dev libgmock-dev xvfb xauth)
bench_pkgs=(libbenchmark-dev libleveldb-dev liblmdb-dev libsqlite3-dev libsimdjson-dev)
# The cross build also compiles GoogleTest from the sources in
# /usr/src/googletest (package googletest); the Russian locale Wine runs in is
# compiled from the sources of package locales; the code-signature tests sign
# their samples with osslsigncode and throw-away certificates from openssl.
windows_pkgs=(g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build locales osslsigncode openssl)

wanted=()
for set in "${@:-test}"; do
  case "$set" in
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
    windows) wanted+=("${windows_pkgs[@]}") ;;
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
