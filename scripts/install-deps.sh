#!/usr/bin/env bash
# Installs the Debian packages the launcher needs. Quiet and quick when
# everything is already there.
#   install-deps.sh        everything: build, run, test and benchmark (test.sh)
#   install-deps.sh --run  only what building and running the launcher with its
#                          demo package server needs (run.sh)
set -euo pipefail

run_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config zlib1g-dev
  # Qt 6 and the QML modules the screens import
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-qpa-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-layouts
  qml6-module-qtqml-workerscript qml6-module-qtqml
  # rendering and fonts
  libgl1-mesa-dri fonts-dejavu-core
  # the demo package server
  nginx-light
)
test_packages=(
  # the fuzzer's clang and the formatting check
  clang libclang-rt-14-dev clang-format
  # Qt Quick Test and the further Qt modules of the test machines
  qml6-module-qttest qt6-shadertools-dev libqt6svg6
  # reads the picture swatch's one TIFF picture
  qt6-image-formats-plugins
  # display and screenshots for window tests
  xvfb xauth x11-utils imagemagick
  # tools the tests and benchmarks talk to or compare with
  curl python3 time util-linux openssl
  zip unzip p7zip-full libarchive-tools golang-1.19-src libpython3.11-testsuite
  # the task library's tests under memcheck
  valgrind
  # a file system that cannot lock files, mounted through FUSE
  libfuse3-dev fuse3
)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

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
