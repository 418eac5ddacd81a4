#!/bin/sh
# docs/cartrun.md, the cartrun reference, against `cartrun --help`, which is
# made from the option table the parser reads: every command and option the
# help names is in the reference, and the reference names no option the
# help does not know (a CMake command's options aside).
#   reference_doc_test.sh CARTRUN DOC
set -eu
cartrun=$1 doc=$2
help=$("$cartrun" --help)
fail=0
options() { grep -o -- '--[a-z][a-z-]*[a-z]' | sort -u; }
for o in $(printf '%s\n' "$help" | options); do
    grep -q -- "\`$o\b" "$doc" || grep -q -- "$o\b" "$doc" || { echo "reference: $o is in --help, not in $doc"; fail=1; }
done
for o in $(sed 's/cmake --[a-z-]*//g' "$doc" | options); do
    printf '%s\n' "$help" | grep -q -- "$o\b" || { echo "reference: $doc names $o, which --help does not know"; fail=1; }
done
for c in $(printf '%s\n' "$help" | sed -n 's/^\([a-z][a-z]*\)  *[A-Z].*/\1/p'); do
    grep -q "\`cartrun $c" "$doc" || { echo "reference: the command $c is not in $doc"; fail=1; }
done
[ "$fail" -eq 0 ] || exit 1
echo "reference: every command and option of --help, and no other"
