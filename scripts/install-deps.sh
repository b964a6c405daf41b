#!/usr/bin/env bash
# Installs the Debian 12 packages of the named groups (default: game):
#   game   building and running the game
#   test   building and running the tests (scripts/test.sh)
#   bench  Google Benchmark, the benchmarks' peers (what they compare with) and perf (the build leaves out a
#          benchmark whose peers are missing and says so when it configures)
#   fuzz   the libFuzzer runtime of the fuzz targets
# Does nothing when all of them are present; runs `apt-get update` only when something is missing.
set -euo pipefail

game=(
  build-essential cmake ninja-build pkg-config
  # klib: formats, compression, images, Unicode
  libfmt-dev zlib1g-dev liblz4-dev libsnappy-dev libzstd-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev libicu-dev unicode-data
  # the database's JSON rows; the toolkit's icons, fonts and text
  nlohmann-json3-dev libpugixml-dev libcairo2-dev libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core fonts-noto-core
  # GPU, window shell, audio
  libvulkan-dev mesa-vulkan-drivers glslang-tools libsdl2-dev libmpg123-dev
  # the game's maths and physics
  libglm-dev libbullet-dev
)
test=(
  libgtest-dev libgmock-dev
  # faster builds: the compiler cache and a faster linker
  ccache mold
  # GPU tests fail on any message of the validation layer
  vulkan-validationlayers
  # window tests under Xvfb: real pointer events from the X server's test extension, keys and clicks made by
  # xdotool, the clipboard read by another X client, the screen read back over XCB
  xvfb xauth libxtst-dev xdotool xclip
  # the UI harness's pinned font checksums and fonts; the icon test compares with another SVG renderer
  nettle-dev fonts-inter-variable librsvg2-dev
)
bench=(
  libbenchmark-dev
  # klib: the runtime against asio, the value encoding against msgpack; the codecs' command-line tools
  libasio-dev libmsgpack-cxx-dev lz4 zstd
  # kdb and the game's stores against SQLite and LMDB; the scene search against fzf
  libsqlite3-dev liblmdb-dev fzf
  # the toolkit against Pango, Dear ImGui, librsvg, GLU's tessellator, GTK 3's boxes and gettext
  libpango1.0-dev libimgui-dev librsvg2-dev libglu1-mesa-dev libgtk-3-dev gettext
  # profiling the benchmarks
  linux-perf
)
fuzz=(
  # the fuzz targets are compiled by g++ and linked with clang's libFuzzer runtime
  clang libclang-rt-14-dev
)

[ $# -eq 0 ] && set -- game
packages=()
for group in "$@"; do
  case $group in
    game) packages+=("${game[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    *)
      echo "install-deps.sh: unknown group '$group' (game, test, bench, fuzz)" >&2
      exit 2
      ;;
  esac
done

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
