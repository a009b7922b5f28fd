#!/usr/bin/env bash
# Builds the two distribution files into dist/, on Debian 12 as root, installing what it needs:
#   dist/kestrand_<version>_amd64.deb               the Debian package, made by Debian's own
#       tools from debian/ (debhelper, dpkg-buildpackage; dpkg-shlibdeps computes its Depends)
#       and checked with lintian, desktop-file-validate and appstreamcli;
#   dist/kestrand-<version>-linux-x86_64.tar.gz     the portable archive: one folder with the
#       package's three programs, the read-me and the clip, which keeps its data beside them.
# The version is the top entry of debian/changelog. The build runs on a copy of the sources in
# build-deb/, where dpkg-buildpackage leaves its other files (the .changes, the .buildinfo, the
# debug symbols' package) and lintian's full report (lintian.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Debian's packaging tools and the checkers, then the build dependencies that debian/control
# names.
bash scripts/setup.sh --only dpkg-dev lintian desktop-file-utils appstream
if ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "package: installing the build dependencies of debian/control"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get build-dep -y --no-install-recommends ./
fi

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
cpu=$(dpkg-architecture -qDEB_HOST_GNU_CPU)
work="$root/build-deb"
source="$work/kestrand-$version"
deb="kestrand_${version}_${arch}.deb"
archive="kestrand-$version-linux-$cpu.tar.gz"

# A copy of the sources without the build folders and anything git ignores.
rm -rf "$work"
mkdir -p "$source"
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./dist --exclude=./.cache \
  --exclude=./compile_commands.json -cf - . | tar -C "$source" -xf -

echo "package: dpkg-buildpackage of kestrand $version (log: build-deb/build.log)"
if ! (cd "$source" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "package: dpkg-buildpackage failed (log: build-deb/build.log)" >&2
  exit 1
fi

# lintian: no error may be left; the warnings and notes are listed.
lintian_status=0
lintian --display-info --fail-on error "$work/$deb" >"$work/lintian.txt" 2>&1 ||
  lintian_status=$?
echo "package: lintian on $deb:"
sed 's/^/  /' "$work/lintian.txt"
if [ "$lintian_status" -ne 0 ]; then
  echo "package: lintian reports errors (build-deb/lintian.txt)" >&2
  exit 1
fi

# The menu entries and the metainfo, as the package installs them.
unpacked="$work/unpacked"
dpkg-deb -x "$work/$deb" "$unpacked"
for entry in "$unpacked"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry"
done
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

# The portable archive: the package's programs and files, without the mark of an installed
# program folder, and the licence.
portable="$work/portable/kestrand-$version"
mkdir -p "$portable"
for file in kestrand quandrel options information.txt findfile.avi; do
  cp -p "$unpacked/usr/lib/kestrand/$file" "$portable/$file"
done
install -m 0644 LICENSE "$portable/LICENSE"
mkdir -p dist
rm -f "dist/$deb" "dist/$archive"
tar -C "$work/portable" --owner=0 --group=0 --numeric-owner --sort=name \
  -czf "dist/$archive" "kestrand-$version"
cp "$work/$deb" "dist/$deb"

echo "package: Depends: $(dpkg-deb -f "dist/$deb" Depends)"
echo "package: made dist/$deb and dist/$archive"
