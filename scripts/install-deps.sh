#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the benchmarks and the game need.
# Does nothing when all of them are present; runs `apt-get update` only when something is missing.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  # klib
  libfmt-dev libasio-dev zlib1g-dev liblz4-dev libsnappy-dev libzstd-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev
  # text search and text handling
  libicu-dev unicode-data fzf
  # value encoding, JSON, XML, vector shapes, fonts
  nlohmann-json3-dev libpugixml-dev libcairo2-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core fonts-noto-core fonts-inter-variable
  # GPU, window shell, audio
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslang-tools
  libsdl2-dev xvfb xauth libmpg123-dev
  # UI input tests: real pointer events from the X server's test extension
  libxtst-dev
  # window tests under Xvfb: keys, clicks and the wheel made by xdotool, the clipboard read by another X client
  xdotool xclip
  # UI test harness: pinned font checksums
  nettle-dev
  # game
  libglm-dev libbullet-dev
  # benchmark peers
  libsqlite3-dev liblmdb-dev libmsgpack-cxx-dev lz4 zstd libpango1.0-dev libimgui-dev librsvg2-dev gettext
  libglu1-mesa-dev libgtk-3-dev
  # profiling the benchmarks
  linux-perf
  # fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
