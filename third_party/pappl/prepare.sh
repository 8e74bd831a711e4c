#!/usr/bin/env bash
# prepare.sh OUT CACHE [UNPACKED]: makes OUT a patched PAPPL source tree.
# The source is UNPACKED when given and present (the Debian source package
# carries PAPPL's tarball as a component, unpacked beside the project),
# else the pinned tarball, fetched into CACHE when it is not there yet.
# The series in patches/ is applied in its order; a patch that does not
# apply stops the build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 cache=$2 unpacked=${3:-}
tarball=$(sed -n 's/^tarball=//p' "$here/pin")
rm -rf "$out"
mkdir -p "$out"
if [ -n "$unpacked" ] && [ -f "$unpacked/configure" ]; then
  cp -a "$unpacked/." "$out/"
else
  "$here/fetch.sh" "$cache"
  tar -xzf "$cache/$tarball" -C "$out" --strip-components=1
fi
while read -r name; do
  case $name in ''|'#'*) continue ;; esac
  patch -d "$out" -p1 --batch --forward --quiet <"$here/patches/$name" ||
    { echo "prepare.sh: $name does not apply" >&2; exit 1; }
done <"$here/patches/series"
