#!/usr/bin/env bash
# Builds the two distribution files into dist/, on Debian 12, installing what it needs (as root,
# or through sudo):
#   dist/kestrand_<version>_amd64.deb               the Debian package, made by Debian's own
#       tools from debian/ (debhelper, dpkg-buildpackage; dpkg-shlibdeps computes its Depends)
#       and checked with lintian, desktop-file-validate and appstreamcli;
#   dist/kestrand-<version>-linux-x86_64.tar.gz     the portable archive: one folder with the
#       package's three programs, the read-me, the clip and the licence, which keeps its data
#       beside them; the same sources give the same bytes (names sorted, owners and times fixed
#       to the changelog entry's date, gzip without a name or a time).
# The version is the top entry of debian/changelog, which must be released: an entry marked
# UNRELEASED (as dch makes one) is refused. The build runs on a copy of the sources in
# build-deb/, where dpkg-buildpackage leaves its other files (the .changes, the .buildinfo, the
# debug symbols' package) and lintian's full report (lintian.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

heading=$(head -n 1 debian/changelog)
if [[ $heading =~ ^kestrand\ \(([^\)]+)\)\ UNRELEASED\; ]]; then
  cat >&2 <<EOF
package: the top entry of debian/changelog, kestrand ${BASH_REMATCH[1]}, is marked UNRELEASED: it is
a version still being written, and no package is made of it. Release it first: dch --release
(Debian's devscripts) marks it released, or write its line "kestrand (${BASH_REMATCH[1]}) unstable;
urgency=medium" by hand. scripts/new-version.sh writes new entries released.
EOF
  exit 1
fi

# Debian's packaging tools and the checkers, then the build dependencies that debian/control
# names.
bash scripts/setup.sh --only dpkg-dev lintian desktop-file-utils appstream --build-deps

version=$(dpkg-parsechangelog -S Version)
# The date of the entry, for every time stamp of what is made (dpkg-buildpackage takes it from
# the changelog by itself).
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
export SOURCE_DATE_EPOCH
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
# The metainfo, pedantic notes included: each note must be one of those explained here.
#   cid-contains-uppercase-letter: the ID io.github.kestrand.Kestrand keeps its capital, as
#   the menu entries' names do (io.github.kestrand.Kestrand.desktop); users' autostart copies
#   name that file, so it is not renamed.
explained_notes=(cid-contains-uppercase-letter)
metainfo=("$unpacked"/usr/share/metainfo/*.metainfo.xml)
appstream_status=0
appstreamcli validate --pedantic --explain --no-net "${metainfo[@]}" >"$work/appstream.txt" 2>&1 ||
  appstream_status=$?
echo "package: appstreamcli validate --pedantic:"
sed 's/^/  /' "$work/appstream.txt"
unexplained=$(awk '/^[EWIP]: / { print $3 }' "$work/appstream.txt" |
  grep -vxF -f <(printf '%s\n' "${explained_notes[@]}") || true)
if [ "$appstream_status" -ne 0 ] || [ -n "$unexplained" ]; then
  echo "package: the metainfo has notes not explained in scripts/package.sh: ${unexplained:-"(errors)"}" >&2
  exit 1
fi
if grep -q ' cid-contains-uppercase-letter ' "$work/appstream.txt"; then
  echo "package: the note cid-contains-uppercase-letter is kept: the ID is also the name of" \
    "the menu entries, which autostart copies of them use"
fi

# The portable archive: the package's programs and files, without the mark of an installed
# program folder, and the licence.
portable="$work/portable/kestrand-$version"
install -d -m 0755 "$portable"
for file in kestrand quandrel options information.txt findfile.avi; do
  cp -p "$unpacked/usr/lib/kestrand/$file" "$portable/$file"
done
install -m 0644 LICENSE "$portable/LICENSE"
mkdir -p dist
rm -f "dist/$deb" "dist/$archive"
tar -C "$work/portable" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "kestrand-$version" | gzip -9 -n >"dist/$archive"
cp "$work/$deb" "dist/$deb"

echo "package: Depends: $(dpkg-deb -f "dist/$deb" Depends)"
echo "package: made dist/$deb and dist/$archive"
