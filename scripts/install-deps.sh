#!/usr/bin/env bash
# Installs the Debian packages this project needs and the machine lacks.
# Usage: install-deps.sh [run|test|bench|windows|windows-prefix]...  (default: test)
#   run   what building and running the client and the demo server needs
#   test  that, and what the test suites need besides
# windows-prefix also adds a deb-src entry for the suites of the binary
# packages when there is none: the Windows prefix is built from Debian's
# source packages.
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
# The whole client for Windows: its prefix is built from sources (Debian's
# source packages unpacked by dpkg-source; libsodium's build system made by
# autoreconf) with the host's Qt tools; the installer is made by makensis;
# the window runs on Xvfb; the demo server's gateway is a Python script.
windows_client_pkgs=("${windows_pkgs[@]}" qt6-base-dev dpkg-dev autoconf automake libtool make
  nsis python3 xvfb xauth fonts-dejavu-core)

wanted=()
for set in "${@:-test}"; do
  case "$set" in
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
    windows) wanted+=("${windows_pkgs[@]}") ;;
    windows-prefix) wanted+=("${windows_client_pkgs[@]}") ;;
    *) echo "install-deps: unknown set '$set'" >&2; exit 2 ;;
  esac
done

need_sources=0
for set in "${@:-test}"; do [ "$set" = windows-prefix ] && need_sources=1; done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
sources_missing=0
if [ "$need_sources" = 1 ] && ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sources_missing=1
fi
[ ${#missing[@]} -eq 0 ] && [ "$sources_missing" = 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$sources_missing" = 1 ]; then
  # The same suites and components as the binary entries, as sources.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    echo "Adding a deb-src entry (/etc/apt/sources.list.d/debian-src.sources)"
    sed -E 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    echo "Adding deb-src entries (/etc/apt/sources.list.d/debian-src.list)"
    sed -nE 's/^deb (.*)$/deb-src \1/p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
fi
$sudo apt-get update -qq
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
