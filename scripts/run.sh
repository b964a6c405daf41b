#!/usr/bin/env bash
# Builds the game and starts it: installs the Debian packages of the game that are missing (scripts/install-deps.sh),
# builds the `knockrow` program in build/ and runs it. Without a GPU driver for Vulkan the game draws with
# Mesa's software driver (lavapipe). Extra arguments go to the program. Its exit status is the program's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh game

if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -Wno-dev
fi
cmake --build build --target knockrow_game

# Without a GPU's render node there is no hardware Vulkan driver to use: draw with lavapipe by name, so that a
# hardware driver that fails to start is not tried first.
if ! compgen -G "/dev/dri/renderD*" >/dev/null; then
  export VK_ICD_FILENAMES="${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}"
fi

exec build/games/knockrow/knockrow "$@"
