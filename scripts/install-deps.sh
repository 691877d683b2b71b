#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. A package already present costs
# nothing; the package lists are refreshed only when an install fails with the lists at hand.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
packages=(
  build-essential cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpugixml-dev libxlsxwriter-dev unzip
  qt6-base-dev libqscintilla2-qt6-dev nlohmann-json3-dev fonts-dejavu-core
  qt6-image-formats-plugins libqt6svg6
  clang libclang-rt-14-dev
  locales
  curl python3 openssl
  libssl-dev libgnutls28-dev libnss3-dev libnspr4-dev
  libcurl4-openssl-dev
  chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Try with the package lists the machine has; refresh them when that fails.
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# A locale with a decimal comma, so the tests can show that numbers never follow the host's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not make the de_DE.UTF-8 locale"
fi
