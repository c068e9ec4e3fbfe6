#!/usr/bin/env bash
# Makes the Octave package archive quaverton-<version>.tar.gz, which pkg install builds and
# installs: the module (built from the copied sources by packaging/octave/Makefile) with its help
# beside it, the +quaverton package (the class with its functions in +internal, and the log
# decoder), the examples, the docs (the setup guide and the command reference, from the README)
# and the shell script quaverton-log.
# build_mex.m stays out: it builds from a source tree, which an installed package has no more of.
#
# usage: package.sh [out folder]    (default: out/ in the repository)
# The version is the project's (project VERSION in CMakeLists.txt); the date is that of the last
# commit, or today outside a git checkout. Prints the archive's full name last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/out}"

fail() { echo "package: $*" >&2; exit 1; }

version="$(sed -n 's/^project(QuavertonMex VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "no project VERSION in $root/CMakeLists.txt"
date="$(git -C "$root" log -1 --format=%cs 2>/dev/null || true)"
[ -n "$date" ] || date="$(date +%Y-%m-%d)"
help="$root/src/gateway/mex/QuavertonMex.m"
[ -f "$help" ] || fail "the module's help file $help is missing"

stage="$(mktemp -d "${TMPDIR:-/tmp}/quaverton-package-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/quaverton"
mkdir -p "$pkg/inst" "$pkg/src"

sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" \
  "$root/packaging/octave/DESCRIPTION.in" >"$pkg/DESCRIPTION"
cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/packaging/octave/INDEX" "$pkg/INDEX"

# inst/: the toolbox's M-files only (a module that build_mex left there is not shipped). The help
# file goes with the sources: the Makefile puts it beside the module, where Octave looks for it.
(cd "$root/toolbox" && find . -name '*.m' -type f ! -name QuavertonMex.m ! -name build_mex.m) |
  while read -r file; do
  mkdir -p "$pkg/inst/$(dirname "$file")"
  cp "$root/toolbox/$file" "$pkg/inst/$file"
done

cp "$root"/examples/*.m "$pkg/inst/"
mkdir -p "$pkg/inst/doc"
cp "$root/docs/setup.md" "$pkg/inst/doc/setup.md"
# The command reference is the README's section of that name.
sed -n '/^## Command reference/,/^## For developers/p' "$root/README.md" | sed '$d' \
  >"$pkg/inst/doc/commands.md"
[ -s "$pkg/inst/doc/commands.md" ] || fail "no command reference section in the README"
cp "$root/LICENSE" "$pkg/inst/doc/LICENSE"
cp "$root/scripts/quaverton-log" "$pkg/inst/quaverton-log"

# src/: the module's sources as they are in the repository, and the Makefile pkg runs.
(cd "$root/src" && find . \( -name '*.cpp' -o -name '*.h' \) -type f) | while read -r file; do
  mkdir -p "$pkg/src/$(dirname "$file")"
  cp "$root/src/$file" "$pkg/src/$file"
done
cp "$root/packaging/octave/Makefile" "$pkg/src/Makefile"
cp "$help" "$pkg/src/QuavertonMex.m"
echo QuavertonMex.mex >"$pkg/src/FILES"

mkdir -p "$out"
archive="$(cd "$out" && pwd)/quaverton-$version.tar.gz"
tar -C "$stage" -czf "$archive" quaverton
echo "$archive"
