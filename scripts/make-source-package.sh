#!/usr/bin/env bash
# make-source-package.sh [--orig-only] [--pappl-cache DIR] [OUT]
# Makes the Debian source package of this tree in OUT (default: the tree's
# parent folder), for dpkg-source's format 3.0 (quilt) with a component:
#   raster2jbig_UP.orig.tar.gz        the files git knows (tracked, or new
#                                     and not ignored), debian/ left out
#   raster2jbig_UP.orig-pappl.tar.gz  PAPPL's pinned upstream tarball as it
#                                     is (third_party/pappl/fetch.sh checks
#                                     its SHA-256), under the component's name
#   raster2jbig_VERSION.debian.tar.xz and raster2jbig_VERSION.dsc (dpkg-source -b)
# UP is the upstream part of debian/changelog's version and must be the
# project's version in CMakeLists.txt. The orig tarball is the same bytes
# for the same files (sorted, owner 0, the changelog's date), so making it
# again does not upset a .dsc made before. --orig-only stops after the two
# orig tarballs. The PAPPL tarball is kept in DIR (default
# ~/.cache/raster2jbig) so that it is fetched once.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
orig_only="" out="" cache=${XDG_CACHE_HOME:-$HOME/.cache}/raster2jbig
while [ $# -gt 0 ]; do
  case $1 in
    --orig-only) orig_only=1 ;;
    --pappl-cache) cache=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "make-source-package.sh: unknown option $1" >&2; exit 2 ;;
    *) out=$1 ;;
  esac
  shift
done
out=${out:-$src/..}
mkdir -p "$out"
out=$(cd "$out" && pwd)
die() { echo "make-source-package.sh: $*" >&2; exit 1; }

changelog=$src/debian/changelog
name=$(dpkg-parsechangelog -l "$changelog" -S Source)
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
stamp=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
upstream=${version#*:}
upstream=${upstream%-*}
[ "$upstream" != "${version#*:}" ] || die "$version is a native version: the component needs a Debian revision (-1)"
project=$(sed -n 's/^project([a-z0-9]* VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$upstream" = "$project" ] || die "debian/changelog says $upstream, CMakeLists.txt says $project"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree=$stage/$name-$upstream
mkdir -p "$tree"

# The tree's files: what git knows, or, without git, everything but the
# build trees and what a package build leaves.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard
else
  (cd "$src" && find . \( -path './build*' -o -path './obj-*' -o -path ./pappl -o -path ./.git \) -prune -o \
    \( -type f -o -type l \) -printf '%P\0')
fi | grep -zv -e '^pappl/' >"$stage/files"
# Files deleted but not yet committed are left out (--ignore-failed-read).
tar -C "$src" --null -T "$stage/files" --ignore-failed-read -cf - 2>/dev/null | tar -C "$tree" -xf -
orig=$out/${name}_$upstream.orig.tar.gz
tar -C "$stage" --exclude="$name-$upstream/debian" --sort=name --mtime="@$stamp" --owner=0 --group=0 \
  --numeric-owner --mode=go-w -cf - "$name-$upstream" | gzip -9n >"$orig"

"$src/third_party/pappl/fetch.sh" "$cache"
tarball=$(sed -n 's/^tarball=//p' "$src/third_party/pappl/pin")
component=$out/${name}_$upstream.orig-pappl.tar.gz
cp "$cache/$tarball" "$component"
echo "made $orig"
echo "made $component (PAPPL's $tarball)"
[ -n "$orig_only" ] && exit 0

# dpkg-source -b compares the tree with its orig tarballs: PAPPL unpacked
# where the source package will unpack it, the tarballs beside the tree.
mkdir "$tree/pappl"
tar -xzf "$component" -C "$tree/pappl" --strip-components=1
ln -s "$orig" "$component" "$stage/"
(cd "$stage" && dpkg-source -b "$name-$upstream") >"$stage/dpkg-source.log" 2>&1 ||
  { cat "$stage/dpkg-source.log" >&2; die "dpkg-source -b failed"; }
dsc=${name}_${version#*:}.dsc
debian_tar=$(sed -n "s/^ [0-9a-f]\{64\} [0-9]* \(${name}_.*\.debian\.tar\.[a-z]*\)$/\1/p" "$stage/$dsc" | head -1)
[ -n "$debian_tar" ] || die "no debian tarball in $dsc"
mv "$stage/$dsc" "$stage/$debian_tar" "$out/"
echo "made $out/$debian_tar"
echo "made $out/$dsc"
