#!/usr/bin/env bash
# Installs what the build and the tests need, on Debian 12, only when something is missing.
# Usage: scripts/setup.sh [extra packages...]
#        scripts/setup.sh --only packages...   (those packages alone)
#        scripts/setup.sh --only packages... --build-deps
#            (and then the build dependencies that debian/control names)
# As root it runs apt-get itself; an ordinary user's installs go through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ libgtest-dev pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev libcups2-dev libglib2.0-dev
  poppler-utils fonts-dejavu-core
  # The windows on a private display, read over the accessibility bus (tests/desktop/); Xvfb
  # is also run.sh's virtual display.
  xvfb dbus at-spi2-core openbox x11-utils libatspi2.0-dev
  # Starting a version: Debian's reading of the changelog, the metainfo's validator.
  dpkg-dev appstream
  # The media a user syncs to, as image files and a local network folder (tests/media/).
  exfat-fuse exfatprogs dosfstools fusefat ntfs-3g sshfs openssh-server openssh-client fuse3
  rsync strace
  # A user's steps with the mouse and the keyboard on that display (tests/smoke/).
  xdotool imagemagick
)
if [ "${1:-}" = --only ]; then
  shift
  packages=()
fi
build_deps=false
for p in "$@"; do
  if [ "$p" = --build-deps ]; then
    build_deps=true
  else
    packages+=("$p")
  fi
done

# apt-get as root: itself for root, else through sudo; the package lists are brought up to
# date before the first install.
updated=false
apt_get() {
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: installing needs root, and there is no sudo: run this as root" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  if ! $updated; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    updated=true
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

if $build_deps && ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "setup: installing the build dependencies of debian/control"
  apt_get build-dep -y --no-install-recommends ./
fi
