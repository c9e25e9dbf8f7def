#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# quiet when everything is already there. Run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git python3 make
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpcre2-dev libxml2-dev libxslt1-dev nettle-dev zlib1g-dev libzip-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev duktape-dev libsecret-1-dev libpam0g-dev
  libyaml-dev rapidjson-dev
  clang libclang-rt-14-dev
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
