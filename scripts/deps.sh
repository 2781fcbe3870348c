#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs them when run as root,
# otherwise names the apt-get line to run and stops.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libfmt-dev nlohmann-json3-dev zlib1g-dev libglm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  librecast-dev libcurl4-openssl-dev libstb-dev
  libcli11-dev
  libssl-dev libcpp-httplib-dev
  libsdl2-dev libepoxy-dev libimgui-dev fonts-dejavu-core xvfb xauth libgl1-mesa-dri libglx-mesa0
  libcpp-httplib-dev libssl-dev openssl
)
# The fuzz build runs where clang is installed, and needs libFuzzer's runtime then.
if command -v clang++-14 >/dev/null 2>&1; then packages+=(libclang-rt-14-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
