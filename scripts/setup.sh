#!/usr/bin/env bash
# Installs what the build and the tests need, on Debian 12, only when something is missing.
# Usage: scripts/setup.sh [extra packages...]
#        scripts/setup.sh --only packages...   (those packages alone)
set -euo pipefail

packages=(
  cmake ninja-build g++ libgtest-dev pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev libcups2-dev libglib2.0-dev
  poppler-utils fonts-dejavu-core
  # The windows on a private display, read over the accessibility bus (tests/desktop/).
  xvfb dbus at-spi2-core openbox x11-utils libatspi2.0-dev
  "$@"
)
if [ "${1:-}" = --only ]; then
  shift
  packages=()
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
