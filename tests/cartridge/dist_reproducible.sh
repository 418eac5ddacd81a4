#!/bin/sh
# Builds the released images afresh from the source tree and checks them
# byte for byte against dist/ and its SHA256SUMS. Exits 77 (skipped) when
# the installed cross tools are not the ones dist/TOOLCHAIN records.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$root/dist
export LC_ALL=C

[ -f "$dist/TOOLCHAIN" ] || { echo "no dist/TOOLCHAIN" >&2; exit 1; }
installed=$( (arm-none-eabi-gcc --version || echo "no arm-none-eabi-gcc") 2>/dev/null | head -n 1
             (arm-none-eabi-ld --version || echo "no arm-none-eabi-ld") 2>/dev/null | head -n 1)
recorded=$(cat "$dist/TOOLCHAIN")
if [ "$installed" != "$recorded" ]; then
    echo "Skipped: the installed cross tools are not the ones that made dist/"
    echo "$recorded" | sed 's/^/  made with: /'
    echo "$installed" | sed 's/^/  installed: /'
    exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/dist" "$tmp"

files=$(echo $(sed 's/#.*//' "$dist/FILES"))
status=0
for f in $files; do
    if ! cmp -s "$dist/$f" "$tmp/$f"; then
        echo "dist/$f: not what the build makes now ($(sha256sum <"$tmp/$f" | cut -d' ' -f1))"
        status=1
    fi
done
listed=$(echo $(sed 's/^[0-9a-f]*  //' "$dist/SHA256SUMS"))
if [ "$listed" != "$files" ]; then
    echo "dist/SHA256SUMS lists '$listed', dist/FILES '$files'"
    status=1
fi
(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) || status=1
while read -r sum f; do
    if ! grep -q "(../dist/$f) | \`$sum\`" "$root/docs/images.md"; then
        echo "docs/images.md does not print dist/$f's SHA-256 $sum"
        status=1
    fi
done <"$dist/SHA256SUMS"
for p in "$dist"/*; do
    case " FILES SHA256SUMS TOOLCHAIN $files " in
        *" ${p##*/} "*) ;;
        *) echo "dist/${p##*/} is not in dist/FILES"; status=1 ;;
    esac
done
[ $status -ne 0 ] || echo "reproduced byte for byte: $files"
exit $status
