#!/bin/sh
# scripts/dist on a copy of the tree: what it leaves in dist/ besides the
# images, what it refuses before installing anything, and what a signal
# leaves behind (nothing). Exits 77 (skipped) without the cross tools.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v arm-none-eabi-gcc >/dev/null || { echo "Skipped: no arm-none-eabi-gcc"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# A copy with dist/ as published and a set-up that installs nothing.
copy() {
    rm -rf "$scratch/tree" "$scratch/tmp"
    mkdir -p "$scratch/tree/scripts" "$scratch/tmp"
    cp -R "$root/cartridge" "$root/dist" "$scratch/tree/"
    cp "$root/scripts/dist" "$scratch/tree/scripts/"
    printf '#!/bin/sh\n' >"$scratch/tree/scripts/setup"
    chmod +x "$scratch/tree/scripts/setup"
}
dist() { TMPDIR="$scratch/tmp" sh "$scratch/tree/scripts/dist" "$@" >"$scratch/out" 2>&1; }
left() { [ -z "$(ls -A "$scratch/tmp")" ] || fail "$1: left in TMPDIR: $(ls -A "$scratch/tmp")"; }

# Files of the user's, a folder, and an image dropped from the list.
copy
d=$scratch/tree/dist
echo mine >"$d/NOTES.txt"
mkdir "$d/drafts"
echo old >"$d/old.gba"
echo "$(sha256sum <"$d/old.gba" | cut -d' ' -f1)  old.gba" >>"$d/SHA256SUMS"
code=0; dist || code=$?
[ $code -eq 0 ] || fail "with other files in dist/: exit $code: $(cat "$scratch/out")"
[ "$(cat "$d/NOTES.txt" 2>/dev/null)" = mine ] || fail "NOTES.txt was removed or changed"
[ -d "$d/drafts" ] || fail "the folder drafts/ was removed"
[ ! -e "$d/old.gba" ] || fail "old.gba, dropped from the list, is still there"
(cd "$d" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match the images"
listed=$(echo $(sed 's/^[0-9a-f]*  //' "$d/SHA256SUMS"))
files=$(echo $(sed 's/#.*//' "$d/FILES"))
[ "$listed" = "$files" ] || fail "SHA256SUMS lists '$listed', FILES '$files'"
left "other files"

# A folder where an image goes: refused before anything is installed.
copy
set -- $files
echo stale >"$d/$1"
cp "$d/SHA256SUMS" "$scratch/sums"
rm "$d/$2" && mkdir "$d/$2"
code=0; dist || code=$?
[ $code -eq 1 ] || fail "a folder in place of $2: exit $code"
grep -q "$2 is not a file: nothing installed" "$scratch/out" || fail "no reason given: $(cat "$scratch/out")"
[ "$(cat "$d/$1")" = stale ] || fail "$1 was installed before the refusal"
cmp -s "$d/SHA256SUMS" "$scratch/sums" || fail "SHA256SUMS was rewritten before the refusal"
left "folder in place of an image"

# A signal to the whole run while it builds, as from the terminal.
for signal in INT:130 TERM:143 HUP:129; do
    copy
    rm -f "$scratch/group"
    # (A job started with & ignores SIGINT unless told otherwise.)
    env --default-signal=INT setsid -w sh -c 'echo $$ >"$1/group"; TMPDIR="$1/tmp" exec sh "$1/tree/scripts/dist" "$1/out_dir" >"$1/out" 2>&1' \
        sh "$scratch" &
    started=$!
    tries=0
    until [ -n "$(ls -A "$scratch/tmp")" ] || [ $tries -ge 500 ]; do sleep 0.01; tries=$((tries + 1)); done
    sleep 0.3
    kill -"${signal%:*}" "-$(cat "$scratch/group")" 2>/dev/null || fail "${signal%:*}: the run ended before the signal"
    code=0; wait $started || code=$?
    [ $code -eq "${signal#*:}" ] || fail "${signal%:*}: exit $code, not ${signal#*:}"
    left "${signal%:*}"
done

[ $status -ne 0 ] || echo "scripts/dist: other files kept, refusals before installing, nothing left on a signal"
exit $status
