#!/bin/sh
# The CMake kit as an emulator project uses it, one case a run:
#   projects_test.sh CASE PREFIX STANDIN_DIR
# PREFIX is an installed cartrun (cmake --install), STANDIN_DIR holds the
# stand-in emulator my-emulator (a headless front end on libmgba). Each case
# writes a small project against the prefix, configures it and runs its
# tests, and checks what a user would see: which tests pass, and the lines
# of the failures.
set -eu
case=$1 prefix=$2 standin=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "kit $case: $*" >&2; exit 1; }
PATH=$standin:$PATH
export PATH

# project NAME BODY: a project of the lines BODY after find_package.
project() {
    mkdir -p "$work/$1"
    cat > "$work/$1/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project($1 NONE)
enable_testing()
find_package(cartrun ${VERSION_WANTED:-} REQUIRED)
$2
EOF
}
# configure NAME: 0 or 1, the log in NAME.configure.
configure() {
    cmake -S "$work/$1" -B "$work/$1/build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/$1.configure" 2>&1
}
# check NAME: runs its tests, the log in NAME.log (ctest's exit ignored).
check() {
    ctest --test-dir "$work/$1/build" -j4 --output-on-failure > "$work/$1.log" 2>&1 || true
}
# passed NAME TEST / failed NAME TEST
passed() { grep -q "Test *#[0-9]*: $2 \.*  *Passed" "$work/$1.log" || { cat "$work/$1.log"; fail "$2 did not pass"; }; }
failed() { grep -q "Test *#[0-9]*: $2 \.*\*\*\*Failed" "$work/$1.log" || { cat "$work/$1.log"; fail "$2 did not fail"; }; }
# says FILE TEXT: TEXT is a line, or part of one, of FILE.
says() { grep -qF -- "$2" "$1" || { cat "$1"; fail "no line with: $2"; }; }
# once FILE TEXT: exactly one line of FILE holds TEXT.
once() { [ "$(grep -cF -- "$2" "$1")" -eq 1 ] || { cat "$1"; fail "not once: $2"; }; }
total() { says "$work/$1.log" "tests passed, $2 tests failed out of $3"; }

shot='my-emulator --headless --frames 10 --screenshot {output} {image}'
map='my-emulator --headless --frames 10 --dump 0x06004000:2048={output} {image}'
block='my-emulator --headless --frames 10 --dump {block_address}:{block_size}={output} {image}'
save='my-emulator --headless --frames 10 --save {output} {image}'
log='my-emulator --headless --frames 10 --log {output} {image}'

case $case in
two_calls)
    # Two calls in one folder: each its own files, the one whose command
    # writes nothing fails, the other passes; a PREFIX taken is an error.
    project two "cartrun_add_tests(PREFIX silent SCREENSHOT true {output} MAP true {output})
cartrun_add_tests(PREFIX real SCREENSHOT $shot MAP $map)"
    configure two || { cat "$work/two.configure"; fail "does not configure"; }
    check two
    for image in acknowledge forms; do
        for road in screenshot map; do
            failed two "silent.$image.$road"
            passed two "real.$image.$road"
        done
    done
    total two 4 8
    says "$work/two.log" "the emulator's command wrote no $work/two/build/cartrun/silent/forms.png: true $work/two/build/cartrun/silent/forms.png"
    [ -f "$work/two/build/cartrun/real/forms.png" ] && [ -f "$work/two/build/cartrun/real/forms.png.json" ] ||
        fail "no outputs under cartrun/real"
    [ ! -e "$work/two/build/cartrun/silent/forms.png" ] || fail "the silent call has an output"
    project again "cartrun_add_tests(PREFIX same SCREENSHOT $shot)
cartrun_add_tests(PREFIX same MAP $map)"
    ! configure again || fail "a PREFIX used twice configured"
    says "$work/again.configure" "cartrun_add_tests: PREFIX same is taken by an earlier call: give each call its own"
    ;;
wrong_image)
    # A command that runs the forms image whatever {image} says: the tests
    # of the other image fail, naming both images.
    forms=$prefix/share/cartrun/forms.gba
    project wrong "cartrun_add_tests(PREFIX fixed IMAGES acknowledge forms controller
    SCREENSHOT my-emulator --frames 10 --screenshot {output} $forms
    MAP my-emulator --frames 10 --dump 0x06004000:2048={output} $forms
    BLOCK my-emulator --frames 10 --dump {block_address}:{block_size}={output} $forms
    SAVE my-emulator --frames 10 --save {output} $forms
    LOG my-emulator --frames 10 --log {output} $forms)"
    configure wrong || { cat "$work/wrong.configure"; fail "does not configure"; }
    check wrong
    for road in screenshot map block save log; do
        passed wrong "fixed.forms.$road"
        failed wrong "fixed.controller.$road"
    done
    failed wrong fixed.acknowledge.screenshot
    failed wrong fixed.acknowledge.map
    total wrong 7 12
    says "$work/wrong.log" "acknowledge.png: the screen shows the forms image's report, not the acknowledge image's (--image acknowledge)"
    says "$work/wrong.log" "controller.map.bin: the map shows the forms image's report, not the controller image's (--image controller)"
    says "$work/wrong.log" "controller.log: the log shows the forms image's report, not the controller image's (--image controller)"
    says "$work/wrong.log" "controller.sav: it holds the forms image's save record, not the controller image's (--image controller)"
    says "$work/wrong.log" "cartrun decode ended with 3, bad input: not what this road reads, or of another image than controller"
    ;;
keywords)
    # Unknown words are configure errors naming the word and the known ones.
    known="known: PREFIX, IMAGES, TIMEOUT, EXPECT, SCREENSHOT, MAP, BLOCK, SAVE, LOG"
    n=0
    while IFS='|' read -r body message; do
        n=$((n + 1))
        project "k$n" "$body"
        ! configure "k$n" || fail "configured: $body"
        says "$work/k$n.configure" "$message"
    done <<EOF
cartrun_add_tests(PREFIX k SCREENSHOTS $shot)|cartrun_add_tests: unknown keyword SCREENSHOTS after PREFIX ($known)
cartrun_add_tests(PREFIX k MAP $map SCREENSHOTS $shot)|cartrun_add_tests: unknown keyword SCREENSHOTS after MAP ($known)
cartrun_add_tests(PREFIX k LOGS $shot)|cartrun_add_tests: unknown keyword LOGS after PREFIX ($known)
cartrun_add_tests(my-emulator PREFIX k)|cartrun_add_tests: my-emulator before any keyword ($known)
cartrun_add_tests(PREFIX k SCREENSHOT)|cartrun_add_tests: SCREENSHOT wants the emulator's command
cartrun_add_tests(PREFIX k PREFIX j SCREENSHOT $shot)|cartrun_add_tests: PREFIX given twice
cartrun_add_tests(PREFIX k j SCREENSHOT $shot)|cartrun_add_tests: PREFIX takes one value, not also j
cartrun_add_tests(PREFIX k IMAGES form SCREENSHOT $shot)|cartrun_add_tests: no image form (known: acknowledge, forms, controller)
cartrun_add_tests(PREFIX k IMAGES acknowledge BLOCK $block)|cartrun_add_tests: BLOCK applies to none of the images acknowledge
cartrun_add_tests(PREFIX k)|cartrun_add_tests: no road given (SCREENSHOT, MAP, BLOCK, SAVE, LOG): no test to add
cartrun_add_tests(SCREENSHOT $shot)|cartrun_add_tests: PREFIX is missing
cartrun_add_tests(PREFIX a/b SCREENSHOT $shot)|cartrun_add_tests: PREFIX a/b: letters, digits, _, . and - only
cartrun_add_tests(PREFIX k TIMEOUT soon SCREENSHOT $shot)|cartrun_add_tests: TIMEOUT soon: a whole number of seconds
cartrun_add_tests(PREFIX k EXPECT CMakeLists.txt SCREENSHOT $shot)|cartrun_add_tests: EXPECT CMakeLists.txt: not a folder
EOF
    ;;
brackets)
    # Words that hold brackets of every length and line breaks reach the
    # command as they were given, one argument each; none runs as CMake.
    project words 'set(evil "a]=]b]==]\nfile(WRITE \${CMAKE_CURRENT_LIST_DIR}/injected yes)\n#]===] ]====]")
cartrun_add_tests(PREFIX w IMAGES acknowledge
    SCREENSHOT sh -c "printf %s \"\$1\" > \"\$3.word\"; printf %s \"\$2\" > \"\$3.word2\"; exec my-emulator --frames 10 --screenshot \"\$3\" \"\$4\""
        sh "${evil}" "\nafter a line break" {output} {image})'
    configure words || { cat "$work/words.configure"; fail "does not configure"; }
    check words
    passed words w.acknowledge.screenshot
    printf 'a]=]b]==]\nfile(WRITE ${CMAKE_CURRENT_LIST_DIR}/injected yes)\n#]===] ]====]' > "$work/want"
    cmp "$work/want" "$work/words/build/cartrun/w/acknowledge.png.word" || fail "the word arrived changed"
    printf '\nafter a line break' > "$work/want2"
    cmp "$work/want2" "$work/words/build/cartrun/w/acknowledge.png.word2" || fail "the line break was lost"
    [ -z "$(find "$work" -name injected)" ] || fail "a word ran as CMake code"
    ;;
messages)
    # Failures name the exit code's meaning and show the command as words,
    # each line once.
    project msg 'cartrun_add_tests(PREFIX m IMAGES acknowledge forms
    SCREENSHOT sh -c "exit 2" {output}
    MAP my-emulator --frames 1 --dump 0x06004000:2048={output} {image}
    BLOCK my-emulator --frames 10 --dump 0x02000014:{block_size}={output} {image}
    SAVE sh -c ": > \"\$1\"" sh {output})'
    configure msg || { cat "$work/msg.configure"; fail "does not configure"; }
    check msg
    total msg 6 6
    out=$work/msg/build/cartrun/m
    once "$work/msg.log" "the emulator's command ended with status 2: sh -c 'exit 2' $out/forms.png"
    once "$work/msg.log" "cartrun decode ended with 2, no report: a blank screen, or one still being drawn (take it later); its JSON: $out/forms.map.bin.json"
    once "$work/msg.log" "forms.block.bin: looks like a dump from 0x02000014"
    once "$work/msg.log" "cartrun decode ended with 3, bad input: not what this road reads, or of another image than forms; its JSON: $out/forms.block.bin.json"
    once "$work/msg.log" "the emulator's command wrote nothing to $out/forms.sav: sh -c ': > \"\$1\"' sh $out/forms.sav"
    ! grep -q ';-c;' "$work/msg.log" || fail "a command shown as a list"
    ;;
every_road)
    # Every image on every road with the stand-in: the block address and
    # size are each image's, so the controller's block is read and its
    # rows judged (libmgba differs on rows 7 and 8), not refused.
    project all "cartrun_add_tests(PREFIX all IMAGES acknowledge forms controller
    SCREENSHOT $shot MAP $map BLOCK $block SAVE $save LOG $log)"
    configure all || { cat "$work/all.configure"; fail "does not configure"; }
    check all
    for test in acknowledge.screenshot acknowledge.map forms.screenshot forms.map forms.block forms.save forms.log; do
        passed all "all.$test"
    done
    for road in screenshot map block save log; do failed all "all.controller.$road"; done
    total all 5 12
    [ "$(grep -c 'cartrun decode ended with 1, the report differs from the hardware' "$work/all.log")" -eq 5 ] ||
        { cat "$work/all.log"; fail "the controller's tests did not fail as differing"; }
    says "$work/all.log" "verdict: rows 7, 8 and 16 differ from the hardware (row 7: read 0x0000, documented 0x0800)"
    ;;
expect)
    # EXPECT pins a known fault: the same result passes, any change fails
    # either way, and a command that writes nothing fails whatever the pin.
    pins=$work/pins  # made by the first pin
    project pin "cartrun_add_tests(PREFIX p IMAGES forms controller EXPECT $pins BLOCK $block MAP $map)"
    configure pin || { cat "$work/pin.configure"; fail "does not configure"; }
    check pin
    passed pin p.forms.block
    failed pin p.controller.block
    failed pin p.controller.map
    # Pinned as the failures say, with the file cartrun recorded.
    sed -n 's/^ *to pin it as a known fault: //p' "$work/pin.log" > "$work/pin.sh"
    [ "$(wc -l < "$work/pin.sh")" -eq 2 ] || { cat "$work/pin.log"; fail "not two lines saying how to pin"; }
    sh -eu "$work/pin.sh"
    [ -f "$pins/controller/block.json" ] && [ -f "$pins/controller/map.json" ] || fail "nothing pinned"
    check pin
    total pin 0 4
    says "$work/pin/build/Testing/Temporary/LastTest.log" "held against $pins/controller/block.json: the same as recorded"
    # Another fault on the same road: a byte of row 1 read otherwise.
    export STANDIN_POKE=0x02000120=0x03
    check pin
    unset STANDIN_POKE
    failed pin p.controller.block
    passed pin p.controller.map
    says "$work/pin.log" "cartrun decode ended with 1, the result differs from the one recorded in $pins/controller/block.json"
    says "$work/pin.log" "row 1 \`latch vblank\` value: 0x0003, recorded 0x0001"
    # A fault that went away: forms' block pinned from a run that read row
    # 1 wrong, then the run is right again.
    export STANDIN_POKE=0x0200002C=0x08
    check pin
    unset STANDIN_POKE
    failed pin p.forms.block
    sed -n 's/^ *to pin it as a known fault: //p' "$work/pin.log" | sh -eu
    check pin
    failed pin p.forms.block
    says "$work/pin.log" "now matches the hardware: record the new result"
    rm "$pins/forms/block.json"
    # Pinned, but the command wrote nothing, or the pin is of no report.
    project empty "cartrun_add_tests(PREFIX e IMAGES controller EXPECT $pins
    BLOCK sh -c \": > \\\"\\\$1\\\"\" sh {output} MAP $map)"
    configure empty || { cat "$work/empty.configure"; fail "does not configure"; }
    cp "$work/pin/build/cartrun/p/results/controller/map.json" "$work/saved.json"
    export STANDIN_FRAMES=1
    check pin
    unset STANDIN_FRAMES
    cp "$work/pin/build/cartrun/p/results/controller/map.json" "$pins/controller/map.json"
    check empty
    total empty 2 2
    says "$work/empty.log" "the emulator's command wrote nothing to $work/empty/build/cartrun/e/controller.block.bin"
    says "$work/empty.log" "$pins/controller/map.json records no report (exit 2): pin a result that shows one"
    ;;
version)
    # The package's version is cartrun's: find_package(cartrun 1.0) finds
    # it, a later major version does not.
    out=$("$prefix/bin/cartrun" --version)
    version=${out#cartrun }
    major=${version%%.*}
    VERSION_WANTED=$major.0
    project ok "message(STATUS \"found cartrun \${cartrun_VERSION}\")"
    configure ok || { cat "$work/ok.configure"; fail "find_package(cartrun $major.0) failed"; }
    says "$work/ok.configure" "found cartrun $version"
    VERSION_WANTED=$((major + 1)).0
    project later ""
    ! configure later || fail "find_package(cartrun $((major + 1)).0) found $version"
    says "$work/later.configure" "$version"
    ;;
*) fail "no such case" ;;
esac
echo "kit $case: as a user would see it"
