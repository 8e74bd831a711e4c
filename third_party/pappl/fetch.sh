#!/usr/bin/env bash
# fetch.sh DIR: puts PAPPL's pinned upstream tarball into DIR, checked
# against the pinned SHA-256. It comes from the Debian archive this machine's
# apt already uses, through apt's source download in a private apt
# configuration (the machine's own apt setup is not touched).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pin() { sed -n "s/^$1=//p" "$here/pin"; }
tarball=$(pin tarball) sum=$(pin sha256)
dest=$1
mkdir -p "$dest"

checked() { [ -f "$1" ] && echo "$sum  $1" | sha256sum --quiet -c - 2>/dev/null; }
checked "$dest/$tarball" && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{lists/partial,archives/partial,parts,dl}

# The machine's Debian entries, as deb-src (security suites carry no PAPPL).
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS=""; ORS="\n\n" } /Types:[^\n]*deb/ && !/-security/' "$f" |
    sed 's/^Types:.*/Types: deb-src/' >"$work/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb[[:space:]]' "$f" | grep -v -- '-security' | sed 's/^deb /deb-src /' >"$work/parts/$(basename "$f").list" || true
done

apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work" -o "Dir::Cache::Archives=$work/archives"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -o Acquire::Retries=3)
apt-get "${apt_private[@]}" -qq update
# Only the upstream tarball is wanted: the Debian packaging of the same
# upload may be gone from the archive, and its failure is not ours.
(cd "$work/dl" && apt-get "${apt_private[@]}" -qq source --download-only pappl >/dev/null 2>&1) || true
if ! checked "$work/dl/$tarball"; then
  echo "fetch.sh: could not fetch $tarball with the pinned SHA-256 $sum" >&2
  exit 1
fi
mv "$work/dl/$tarball" "$dest/$tarball"
