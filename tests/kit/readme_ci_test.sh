#!/bin/sh
# Runs every command of the README's section "Use it in your emulator's CI"
# as written, in a copy of the repository SOURCE: the package lines with
# stand-ins for id, sudo and apt-get (as root, then as a user), the build of
# cartrun alone, the shell step (its outputs in their folder, none in the
# checkout) and the install, then the CMake project with the stand-in
# emulator my-emulator (in STANDIN_DIR, a front end on libmgba): its tests
# pass, and fail when the emulator stops too early. Last, the installed
# prefix moved elsewhere with the copy and its build gone: its compare runs
# every core as the project's own build CARTRUN does.
#   readme_ci_test.sh SOURCE STANDIN_DIR CARTRUN
set -eu
src=$1 standin=$2 built=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme_ci: $*" >&2; exit 1; }

# The section's code blocks, one file each: 1.sh, 2.sh, ..., N.cmake.
awk -v dir="$work" '
    /^## / { on = ($0 == "## Use it in your emulator'"'"'s CI") }
    on && /^```[a-z]+$/ { n++; file = dir "/" n "." substr($0, 4); next }
    on && /^```$/ { file = ""; next }
    file != "" { print > file }
' "$src/README.md"
[ "$(ls "$work" | tr '\n' ' ')" = "1.sh 2.sh 3.sh 4.sh 5.cmake 6.sh " ] ||
    fail "expected six code blocks (four sh, one cmake, one sh), found: $(ls "$work" | tr '\n' ' ')"

# 1: packages, through sudo only when not root.
mkdir "$work/fake"
cat > "$work/fake/id" <<'SH'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
SH
cat > "$work/fake/sudo" <<'SH'
#!/bin/sh
echo "sudo $*" >> "$CALLS"
exec "$@"
SH
cat > "$work/fake/apt-get" <<'SH'
#!/bin/sh
echo "apt-get $*" >> "$CALLS"
SH
chmod +x "$work/fake/id" "$work/fake/sudo" "$work/fake/apt-get"
for uid in 0 1000; do
    CALLS=$work/calls.$uid FAKE_UID=$uid PATH=$work/fake:$PATH sh -eu "$work/1.sh"
done
packages=$(sed -n 's/^apt-get install -y //p' "$work/calls.0")
[ -n "$packages" ] || fail "no apt-get install line"
want_root="apt-get update
apt-get install -y $packages"
want_user="sudo apt-get update
apt-get update
sudo apt-get install -y $packages
apt-get install -y $packages"
[ "$(cat "$work/calls.0")" = "$want_root" ] || fail "as root: $(cat "$work/calls.0")"
[ "$(cat "$work/calls.1000")" = "$want_user" ] || fail "as a user: $(cat "$work/calls.1000")"
for p in $packages; do
    dpkg-query -W "$p" >/dev/null 2>&1 || fail "no Debian package $p installed here"
done

# 2: cartrun alone, in a copy of the repository without any build.
mkdir "$work/repo"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - . | tar -C "$work/repo" -xf -
# The JavaScript cores' packages, as npm ci leaves them in a checkout.
cp -a "$src/host/cartrun/cores/node/node_modules" "$work/repo/host/cartrun/cores/node/"
cd "$work/repo"
sh -eu "$work/2.sh" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build of cartrun failed"; }
[ -x build/cartrun ] || fail "no build/cartrun"
! grep -qi gtest build/CMakeCache.txt || fail "the configuration looked for GoogleTest"
[ ! -e build/cartridge ] || fail "the configuration set up the cross build"

# 3: the shell step, its emulator the stand-in; it leaves the checkout as
# it was but for its output folder.
listing() { find . -path ./build -prune -o -path ./cartrun-out -prune -o -print | sort; }
listing > "$work/before"
PATH=$standin:$PATH sh -eu "$work/3.sh" > "$work/step.log" 2>&1 ||
    { cat "$work/step.log"; fail "the shell step failed"; }
[ "$(grep -c '^verdict: ' "$work/step.log")" -eq 5 ] || { cat "$work/step.log"; fail "not five verdicts in the log"; }
grep -q '"exit_code":0' cartrun-out/forms.json || fail "forms.json: $(cat cartrun-out/forms.json)"
listing | diff "$work/before" - || fail "the shell step wrote into the checkout"
rm -rf cartrun-out

# 4: the install.
sh -eu "$work/4.sh" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the install failed"; }
for f in bin/cartrun share/cartrun/acknowledge.gba share/cartrun/forms.gba share/cartrun/controller.gba \
         share/cartrun/boot.bin share/cartrun/node/driver.js share/cartrun/node/node_modules/gbajs/package.json \
         share/doc/cartrun/USAGE lib/cmake/cartrun/cartrunConfigVersion.cmake; do
    [ -f "cartrun-prefix/$f" ] || fail "not installed: $f"
done

# 5: the CMake project against the installed prefix.
mkdir "$work/project"
cp "$work/5.cmake" "$work/project/CMakeLists.txt"
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/repo/cartrun-prefix" \
    > "$work/project.log" 2>&1 || { cat "$work/project.log"; fail "the project does not configure"; }
cd "$work/project/build"
# Without pins, the controller's five tests fail on libmgba (rows 7 and 8).
PATH=$standin:$PATH ctest > "$work/ctest.log" 2>&1 && { cat "$work/ctest.log"; fail "the controller's tests passed"; }
grep -q '^58% tests passed, 5 tests failed out of 12$' "$work/ctest.log" || { cat "$work/ctest.log"; fail "not five failures of twelve"; }
for t in acknowledge.screenshot acknowledge.map forms.screenshot forms.map forms.block forms.save forms.log; do
    grep -q "gba_if\.$t .* Passed" "$work/ctest.log" || fail "gba_if.$t did not pass"
done
[ "$(grep -c 'gba_if\.controller\.[a-z]* .*\*\*\*Failed' "$work/ctest.log")" -eq 5 ] || fail "not the controller's five"
[ "$(grep -c '^verdict: ' Testing/Temporary/LastTest.log)" -eq 12 ] || fail "the verdicts are not in the test log"
# 6.sh pins them, from the project's folder: then all pass.
(cd "$work/project" && sh -eu "$work/6.sh") || fail "the pinning step failed"
PATH=$standin:$PATH ctest > "$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; fail "its tests failed once pinned"; }
grep -q '^100% tests passed, 0 tests failed out of 12$' "$work/ctest.log" || { cat "$work/ctest.log"; fail "not twelve tests"; }
# An emulator that stops at frame 1 shows no report: every test fails.
STANDIN_FRAMES=1 PATH=$standin:$PATH ctest > "$work/early.log" 2>&1 && fail "an emulator stopped early passed"
grep -q '^0% tests passed, 12 tests failed out of 12$' "$work/early.log" || { cat "$work/early.log"; fail "not twelve failures"; }

# Last, the prefix moved, the checkout and its build gone: the installed
# cartrun finds its boot ROM (MAME, ares, gbajs and IodineGBA need one) and
# the node cores in its own prefix, and every core stands as it does for
# the project's build.
cd "$work"
mv "$work/repo/cartrun-prefix" "$work/moved"
rm -rf "$work/repo" "$work/project"
stands() {
    "$1" compare "$2" --json --timeout 120 > "$work/compare.json" || true
    tr '{' '\n' < "$work/compare.json" |
        sed -n 's/^"core":"\([^"]*\)".*"against_hardware":"\([^"]*\)".*/\1: \2/p'
}
# A core that fails only under load (a deadline) is run once more, said.
for try in 1 2; do
    stands "$work/moved/bin/cartrun" "$work/moved/share/cartrun/acknowledge.gba" > "$work/installed"
    cp "$work/compare.json" "$work/installed.json"
    stands "$built" "$work/moved/share/cartrun/acknowledge.gba" > "$work/built"
    if diff "$work/built" "$work/installed" > "$work/stands.diff"; then
        break
    fi
    [ "$try" -eq 2 ] || echo "readme_ci: compare once more, the cores stood otherwise: $(cat "$work/stands.diff" "$work/installed")"
done
[ "$(wc -l < "$work/built")" -ge 7 ] || { cat "$work/built"; fail "not every core in compare's JSON"; }
diff "$work/built" "$work/installed" || fail "the installed cartrun's cores stand otherwise"
! grep -q ': not installed$' "$work/installed" || {
    cat "$work/installed.json"; fail "a core did not run from the installed prefix"; }
echo "readme_ci: every command of the section ran as written"
