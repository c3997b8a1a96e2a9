#!/usr/bin/env bash
# Installs the Debian packages the project needs; skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  libusb-1.0-0-dev libudev-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libumockdev-dev umockdev
  stm32flash util-linux iproute2
)
# `deps.sh clang`: also clang, for the clang preset; `deps.sh fuzz`: clang and
# its libFuzzer, for the fuzz preset.
case "${1:-}" in
  clang) packages+=(clang) ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "deps: all packages present"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "deps: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
