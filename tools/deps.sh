#!/usr/bin/env bash
# Installs the Debian packages tamber needs to build, run and test.
# Quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  liblua5.2-dev libbullet-dev libqhull-dev libtet1.5-dev librecast-dev libtinyxml-dev
  libsdl2-dev libglew-dev libgl-dev libgl1-mesa-dri libglu1-mesa xvfb xauth xdotool
  libopenal-dev libopenal1 libvorbis-dev libogg-dev
  libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core fonts-liberation
  assimp-testmodels assimp-utils libassimp-dev unzip
  openarena-data openarena-081-maps openarena-085-data openarena-088-data
  openarena-081-textures openarena-081-players openarena-081-players-mature openarena-081-misc
  sound-theme-freedesktop libalut-dev
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
