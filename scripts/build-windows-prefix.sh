#!/usr/bin/env bash
# Builds the libraries the Windows client links against, from their sources,
# with Debian's MinGW-w64, into one prefix: qtbase 6.4.2 (Core, Gui, Widgets,
# Network with Schannel TLS, Test, the Windows platform plugin), Qt SVG 6.4.2,
# QCoro 0.8.0 (Core, Network; static), libsodium 1.0.18 and libcurl 7.88.1 (Schannel).
#
# The prefix lives outside the checkout, in the cache folder
#   ${DORLEMIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorlemix-windows}
# under a name made of the sources' checksums, this script, the toolchain
# file and the compiler's version: a second run with the same inputs builds
# nothing. The first run takes several minutes and ~1.5 GB of scratch space
# (freed at the end; the prefix itself is ~90 MB).
#
# Where the sources come from:
# - qtbase, libsodium, curl: Debian's source packages qt6-base, libsodium and
#   curl (`apt-get source --download-only`, which needs a deb-src entry for
#   the suites of the binary packages); fetched into <cache>/sources when
#   missing.
# - Qt SVG and QCoro: qtsvg-6.4.2.tar.xz and qcoro-0.8.0.tar.xz in the shared
#   third-party folder (DORLEMIX_THIRD_PARTY, default ../shared/third_party
#   beside the checkout).
#
# Prints the prefix's path as its last line. Usage:
#   build-windows-prefix.sh [--print]   (--print: only say where it is or would be)
# Parallel jobs: DORLEMIX_JOBS (default 8).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
script="$root/scripts/build-windows-prefix.sh"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${DORLEMIX_JOBS:-8}"
cache="${DORLEMIX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorlemix-windows}"
sources="$cache/sources"
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix

fail() { echo "build-windows-prefix: $*" >&2; exit 1; }

command -v "$cxx" >/dev/null || fail "no $cxx: install g++-mingw-w64-x86-64-posix (bash scripts/install-deps.sh windows-prefix)"
for tool in cmake ninja autoreconf make; do
  command -v "$tool" >/dev/null || fail "no $tool: bash scripts/install-deps.sh windows-prefix installs what the prefix build needs"
done
[ -x /usr/lib/qt6/libexec/moc ] || fail "the host's Qt 6.4.2 tools are missing (package qt6-base-dev)"

third_party="${DORLEMIX_THIRD_PARTY:-}"
if [ -z "$third_party" ]; then
  for candidate in "$root/../shared/third_party" "$root/../../shared/third_party"; do
    if [ -f "$candidate/qcoro-0.8.0.tar.xz" ]; then third_party="$(cd "$candidate" && pwd)"; break; fi
  done
fi
qtsvg_tar="${third_party:-../shared/third_party}/qtsvg-6.4.2.tar.xz"
qcoro_tar="${third_party:-../shared/third_party}/qcoro-0.8.0.tar.xz"
for tarball in "$qtsvg_tar" "$qcoro_tar"; do
  [ -f "$tarball" ] || fail "missing $(basename "$tarball"): it comes from the shared third-party folder (../shared/third_party beside the checkout, or set DORLEMIX_THIRD_PARTY to the folder holding it)"
done
if [ -f "$third_party/SHA256SUMS" ]; then
  (cd "$third_party" && sha256sum --quiet -c SHA256SUMS) || fail "the files in $third_party do not match their SHA256SUMS"
fi

# Debian's source packages: the .dsc names the upstream version and the
# checksums of every tarball, so it is what the cache is keyed on.
mkdir -p "$sources"
# None there yet is an empty answer, not a failure (the pipeline fails
# with ls under pipefail).
find_dsc() { ls "$sources"/"$1"_"$2"*.dsc 2>/dev/null | sort -V | tail -1 || true; }
declare -A dsc
for spec in qt6-base:6.4.2 libsodium:1.0.18 curl:7.88.1; do
  pkg=${spec%%:*} version=${spec#*:}
  file=$(find_dsc "$pkg" "$version")
  if [ -z "$file" ]; then
    if [ "${1:-}" != --print ]; then
      echo "build-windows-prefix: fetching Debian's source package $pkg ($version) into $sources"
      (cd "$sources" && apt-get source --download-only -qq "$pkg" >/dev/null 2>&1) || true
      file=$(find_dsc "$pkg" "$version")
    fi
    [ -n "$file" ] || fail "missing the source of $pkg $version: it comes from Debian's source package $pkg (apt-get source --download-only $pkg in $sources; needs a deb-src entry for the suites of the binary packages, which bash scripts/install-deps.sh windows-prefix adds)"
  fi
  dsc[$pkg]=$file
done

key=$( {
  sha256sum "$script" "$toolchain" | cut -d' ' -f1
  cat "${dsc[qt6-base]}" "${dsc[libsodium]}" "${dsc[curl]}"
  sha256sum "$qtsvg_tar" "$qcoro_tar" | cut -d' ' -f1
  "$cxx" --version | head -1
  x86_64-w64-mingw32-ld --version | head -1
  /usr/lib/qt6/libexec/moc --version
} | sha256sum | cut -c1-16)
prefix="$cache/prefix-$key"

if [ "${1:-}" = --print ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
work="$cache/build-$key"
rm -rf "$prefix" "$work"
mkdir -p "$work"
log="$work/log"
echo "build-windows-prefix: building the Windows prefix into $prefix (log: $log; several minutes the first time)"

step() {
  local name=$1; shift
  local t0=$(date +%s)
  if ! "$@" >>"$log" 2>&1; then
    tail -40 "$log" >&2
    fail "$name failed (full log: $log)"
  fi
  echo "build-windows-prefix: $name done in $(( $(date +%s) - t0 )) s"
}

extract_dsc() { (cd "$work" && dpkg-source --no-check -x "$1" "$2"); }
extract_tar() { mkdir -p "$work/$2" && tar -xf "$1" -C "$work/$2" --strip-components=1; }
step "unpacking the sources" bash -c "
  set -e
  $(declare -f extract_dsc extract_tar)
  work='$work'
  extract_dsc '${dsc[qt6-base]}' qtbase
  extract_dsc '${dsc[libsodium]}' libsodium
  extract_dsc '${dsc[curl]}' curl
  extract_tar '$qtsvg_tar' qtsvg
  extract_tar '$qcoro_tar' qcoro"

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDORLEMIX_WINDOWS_PREFIX="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

# qtbase: only what the client uses. Debian's source drops the Wintab
# headers, hence no tablet events; with OpenGL off the dynamic-GL loader
# must be off too. Every third-party library is Qt's bundled copy; TLS is
# the system's (Schannel), never OpenSSL.
step "qtbase (configure)" nice cmake -S "$work/qtbase" -B "$work/qtbase-build" "${cross[@]}" \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
  -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_sql=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
step "qtbase (build)" nice cmake --build "$work/qtbase-build" -j "$jobs"
step "qtbase (install)" cmake --install "$work/qtbase-build"

step "Qt SVG (configure)" nice cmake -S "$work/qtsvg" -B "$work/qtsvg-build" "${cross[@]}" \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
step "Qt SVG (build)" nice cmake --build "$work/qtsvg-build" -j "$jobs"
step "Qt SVG (install)" cmake --install "$work/qtsvg-build"

# QCoro as static libraries: its DLLs do not export the awaiter classes
# nested in its exported ones (QCoroTimer's among them), which the client's
# coroutines instantiate from the headers.
step "QCoro (configure)" nice cmake -S "$work/qcoro" -B "$work/qcoro-build" "${cross[@]}" \
  -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
  -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF
step "QCoro (build)" nice cmake --build "$work/qcoro-build" -j "$jobs"
step "QCoro (install)" cmake --install "$work/qcoro-build"

# Debian's libsodium tarball carries no configure script.
step "libsodium" bash -c "
  set -e
  cd '$work/libsodium'
  [ -x configure ] || autoreconf -fi
  nice ./configure --host=$triplet CC=$cc --prefix='$prefix' --disable-static --enable-shared
  nice make -j$jobs
  make install"

step "libcurl (configure)" nice cmake -S "$work/curl" -B "$work/curl-build" "${cross[@]}" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON
step "libcurl (build)" nice cmake --build "$work/curl-build" -j "$jobs"
step "libcurl (install)" cmake --install "$work/curl-build"

rm -rf "$work"
echo "built in $(( $(date +%s) - started )) s with -j$jobs" >"$prefix/.complete"
echo "build-windows-prefix: the prefix took $(( $(date +%s) - started )) s; $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
