#!/usr/bin/env bash
# Builds the Windows client on this Debian machine: the Windows prefix (Qt,
# QCoro, libsodium, libcurl from sources; cached, see
# scripts/build-windows-prefix.sh), then dorlemix.exe (preset
# "windows-client"), its deploy folder build/windows-client/deploy and its
# installer build/windows-client/dorlemix-<version>-setup.exe.
#
#   DORLEMIX_UPDATE_PUBLISHER="<signer's name>" bash scripts/build-windows.sh
#
# DORLEMIX_UPDATE_PUBLISHER (required): the subject name of the certificate
# that signs the installers; the self-update starts no installer signed by
# another. Other settings of the build (DORLEMIX_SITE_ADDRESS, ...) are
# passed the same way when set in the environment.
# With DORLEMIX_SIGNING_CERT and DORLEMIX_SIGNING_KEY (PEM files) the
# installer is signed with osslsigncode.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh test windows windows-prefix
prefix=$(bash scripts/build-windows-prefix.sh | tail -1)
export DORLEMIX_WINDOWS_PREFIX="$prefix"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

settings=()
for var in DORLEMIX_UPDATE_PUBLISHER DORLEMIX_SITE_ADDRESS DORLEMIX_API_ADDRESS \
           DORLEMIX_DRY_CLEANING_FIRM_ADDRESS DORLEMIX_DRY_CLEANING_FIRM_PHONE DORLEMIX_CARPET_FIRM_PHONE; do
  if [ -n "${!var:-}" ]; then settings+=("-D$var=${!var}"); fi
done
cmake --preset windows-client "${settings[@]}" >/dev/null
cmake --build --preset windows-client -j "${DORLEMIX_JOBS:-8}" --target dorlemix_deploy dorlemix_installer

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-client/CMakeCache.txt)
installer="build/windows-client/dorlemix-$version-setup.exe"
if [ -n "${DORLEMIX_SIGNING_CERT:-}" ] && [ -n "${DORLEMIX_SIGNING_KEY:-}" ]; then
  osslsigncode sign -certs "$DORLEMIX_SIGNING_CERT" -key "$DORLEMIX_SIGNING_KEY" -h sha256 \
    -in "$installer" -out "$installer.signed" >/dev/null
  mv "$installer.signed" "$installer"
  echo "Signed: $installer"
fi
echo "Deploy folder: build/windows-client/deploy"
echo "Installer: $installer"
