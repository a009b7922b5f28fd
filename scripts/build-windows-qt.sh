#!/usr/bin/env bash
# Builds the Qt that the Windows build of the programs links with: qtbase from Debian's own
# source package (the version of the Linux Qt, with Debian's patches), cross-built with
# mingw-w64 (posix threads) for 64-bit Windows, with the Linux Qt's tools as its host tools.
# Only what the suite uses: Core, Gui, Widgets, PrintSupport and Test, the windows and the
# offscreen platform plugins, the Windows style; no OpenGL, network, SQL, D-Bus or XML module.
#
# Usage: scripts/build-windows-qt.sh [--prefix DIR] [--jobs N]   build it, unless up to date
#        scripts/build-windows-qt.sh --check [--prefix DIR]      print DIR if it is up to date
#
# It is installed into a cache outside the clone (by default ~/.cache/kestrand/qt-6.4.2-mingw,
# with the Qt version of the Linux Qt) and built once: the cache holds the key of its inputs
# (source version, configure options, toolchain, host Qt, this script), and while they are the
# same a second run does nothing. A build that fails or is interrupted leaves no cache behind.
# It takes a while (see README, "For developers"); the log goes to DIR.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

prefix=
jobs=$(nproc)
check=false
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$(realpath -m "$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --check) check=true; shift ;;
    *) echo "build-windows-qt.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

host_qt_package=qt6-base-dev-tools
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools cmake ninja-build dpkg-dev xz-utils)

package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

# The source is the Debian package of the host Qt's own version: the host tools (moc, rcc, uic)
# must be of exactly the Qt that they generate code for.
source_version=$(package_version $host_qt_package)
upstream_version=${source_version%%+*}
[ -n "$prefix" ] || prefix=$HOME/.cache/kestrand/qt-${upstream_version:-unknown}-mingw
key_file=$prefix/kestrand-qt-key.txt

configure_options=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_pkg_config=OFF
  # Modules: what the programs and their tests link.
  -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_printsupport=ON -DFEATURE_testlib=ON
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_concurrent=OFF
  # Widgets draw with the raster engine: no OpenGL or Vulkan. (Direct2D stays: Qt 6.4 builds
  # its DirectWrite font engine only with it, which the windows platform and printing link.)
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
  # Qt's own copies of the libraries it needs (Debian has none built for Windows).
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_system_libb2=OFF
  -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  # The offscreen platform (the window tests) draws text with FreeType.
  -DFEATURE_freetype=ON
  # Debian's source leaves out the Wintab headers (their licence forbids changes), which the
  # windows platform's tablet support needs; a pen still works as a mouse.
  -DFEATURE_tabletevent=OFF
  # Host tools come from the Linux Qt; none is built for Windows.
  -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF -DFEATURE_qmake=OFF
)

# What the build is made from; a cache made from anything else is stale.
inputs_key() {
  {
    echo "source qt6-base $source_version"
    printf '%s\n' "${configure_options[@]}"
    x86_64-w64-mingw32-g++-posix --version | head -1
    for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
      qt6-base-dev qt6-base-dev-tools cmake ninja-build; do
      echo "$p $(package_version $p)"
    done
    sha256sum <"$root/scripts/build-windows-qt.sh"
  } | sha256sum | cut -d' ' -f1
}

up_to_date() {
  [ -n "$source_version" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null &&
    [ -f "$key_file" ] && [ "$(cat "$key_file")" = "$(inputs_key)" ]
}

if $check; then
  up_to_date && echo "$prefix"
  exit $?
fi

bash "$root/scripts/setup.sh" --only "${packages[@]}"
source_version=$(package_version $host_qt_package)
upstream_version=${source_version%%+*}
if up_to_date; then
  echo "build-windows-qt: $prefix is up to date (Qt $source_version for mingw-w64)"
  exit 0
fi

# apt-get source needs a deb-src entry for the suite of the installed Qt; it gets a file of its
# own, beside the machine's sources.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -qx "Version: $source_version"; then
  if [ "$(id -u)" != 0 ]; then
    echo "build-windows-qt: apt has no source of qt6-base $source_version; as root, add a" \
      "deb-src entry for Debian 12 (bookworm) and run apt-get update, or run this as root" >&2
    exit 1
  fi
  echo "build-windows-qt: adding /etc/apt/sources.list.d/kestrand-deb-src.sources"
  cat >/etc/apt/sources.list.d/kestrand-deb-src.sources <<'EOF'
# Debian's sources, for apt-get source qt6-base (kestrand's scripts/build-windows-qt.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update >/dev/null
fi

work=$prefix.build
log=$prefix.log
rm -rf "$work" "$prefix" "$prefix.new"
mkdir -p "$work"
trap 'rm -rf "$prefix.new"' EXIT
echo "build-windows-qt: building Qt $source_version for mingw-w64 into $prefix ($jobs jobs)," \
  "log in $log"
start=$(date +%s)
# Each step's failure ends the build: errexit does not act inside a function whose status is
# tested, so every step says so itself.
build_steps() {
  cd "$work" || return 1
  apt-get source "qt6-base=$source_version" || return 1
  local source_dir
  source_dir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
  [ -n "$source_dir" ] || return 1
  # The toolchain lives in the installed Qt, where Qt's own qt.toolchain.cmake loads it.
  local toolchain=$prefix/lib/cmake/Qt6/kestrand-mingw-w64.cmake
  cat >"$work/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  cmake -S "$source_dir" -B "$work/build" "${configure_options[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" || return 1
  cmake --build "$work/build" --parallel "$jobs" || return 1
  cmake --install "$work/build" --prefix "$prefix.new" || return 1
  cp "$work/toolchain.cmake" "$prefix.new/lib/cmake/Qt6/kestrand-mingw-w64.cmake" || return 1
  sed -i "s|$work/toolchain.cmake|$toolchain|g" "$prefix.new/lib/cmake/Qt6/qt.toolchain.cmake" ||
    return 1
  # Qt's licences, for the notice that goes with the programs.
  cp -r "$source_dir/LICENSES" "$prefix.new/LICENSES" || return 1
  cp "$source_dir/debian/copyright" "$prefix.new/LICENSES/debian-copyright" || return 1
  echo "qt6-base $source_version (Debian's source package, with Debian's patches)" \
    >"$prefix.new/kestrand-qt-source.txt"
}
if ! build_steps >"$log" 2>&1; then
  echo "build-windows-qt: the build failed (its folder stays: $work); the end of $log:" >&2
  tail -30 "$log" >&2
  exit 1
fi
end=$(date +%s)
echo "built in $((end - start)) s with $jobs jobs on $(nproc) cores" \
  >"$prefix.new/kestrand-qt-build-time.txt"
inputs_key >"$prefix.new/kestrand-qt-key.txt"
mv "$prefix.new" "$prefix"
rm -rf "$work"
echo "build-windows-qt: done in $((end - start)) s: $prefix"
