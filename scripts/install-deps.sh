#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run, test and
# benchmark. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # Qt 6 and the QML modules the screens import
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-shadertools-dev qt6-qpa-plugins libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-layouts
  qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtqml
  # reads the picture swatch's one TIFF picture
  qt6-image-formats-plugins
  zlib1g-dev
  # display, fonts and screenshots for window tests
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core x11-utils imagemagick
  # servers and tools the tests and benchmarks talk to
  nginx-light curl python3 time util-linux openssl
  zip unzip p7zip-full libarchive-tools golang-1.19-src libpython3.11-testsuite
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
