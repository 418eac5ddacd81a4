// The VisualBoyAdvance core: the debugger driver's output parser on a
// captured transcript, live runs of the cartridge image through the driver,
// and `cartrun run --core vba`.
#include "symbols.hpp"
#include "sandbox.hpp"
#include "judge/forms.hpp"
#include "judge/verdict.hpp"
#include "text/lines.hpp"
#include "input/screen_text.hpp"
#include "controller/block.hpp"
#include "cores/vba.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The .gba is what the emulator runs, while the .elf beside it is read for the address of the
// symbol infin, the idle loop at which a finished report stops. The two must come from the same
// build, or the breakpoint would lie at the wrong place.
const std::string ack_image = tool::image_path("acknowledge.gba");
const std::string ack_elf = tool::image_path("acknowledge.elf");
const std::string forms_image = tool::image_path("forms.gba");
const std::string forms_elf = tool::image_path("forms.elf");

// Standard output of vba -d on the cartridge image for the commands of
// cartrun::vba::script(0x080001c4, true, token), up to the first reads.
// Trimmed: the start-up register dump is left out; the dispatch block's
// dump (recorded before it was read) is a blank one.
const std::string token = "cartrun-00112233445566778899aabbccddeeff";

// The debugger's "mb" dump of 256 bytes of zeros at `address`, as it shows
// work RAM no image wrote.
std::string blank_dump(uint32_t address) {
    // The prompt comes once, before the first line, because the debugger prints it per command and
    // one "mb" gives 16 lines of 16 bytes. For 0x02000300 the lines run from 02000300 to 020003f0,
    // which fits the gap left in the transcript below.
    std::string text = "debugger> ";
    for (uint32_t line = 0; line < 16; ++line)
        text += cartrun::vba::address_text(address + 16 * line) +
                " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................\n";
    return text;
}

// The order matters to the parser: the stop line of the breakpoint, the answer to the token, then
// the reads. Five halfword dumps of 256 bytes cover the map, 0x500 bytes or 20 rows of 32 two-byte
// entries, so one map row takes four dump lines. Work RAM is dumped as bytes and the display
// registers as halfwords. The tests find their places by searching this text, so a changed spacing
// or digit here can break their edits.
const std::string transcript = R"vba(debugger> Added THUMB breakpoint at 080001c4
debugger> Breakpoint 0 reached
R00=080001c5 R04=00000000 R08=00000000 R12=06004000
R01=00000002 R05=0800034c R09=00000000 R13=03007ef8
R02=0600408e R06=00000000 R10=00000000 R14=08000341
R03=00000008 R07=00000000 R11=00000000 R15=080001c6
CPSR=6000003f (.ZC...T Mode: 1f)
080001c4  e7fe b $080001c4
debugger> Unrecognized command cartrun-00112233445566778899aabbccddeeff. Type h for help.
debugger> 06004000 0049 0046 0000 0056 0042 004c 0041 004e I.F...V.B.L.A.N.
06004010 004b 0000 0041 0043 004b 004e 004f 0057 K...A.C.K.N.O.W.
06004020 004c 0045 0044 0047 0045 0000 0000 0000 L.E.D.G.E.......
06004030 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004040 0010 0010 0010 0010 0010 0010 0010 0011 ................
06004050 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004060 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004070 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004080 0010 0010 0010 0010 0010 0010 0010 0010 ................
06004090 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060040f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> 06004100 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004110 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004120 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004130 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004140 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004150 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004160 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004170 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004180 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004190 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060041f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> 06004200 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004210 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004220 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004230 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004240 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004250 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004260 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004270 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004280 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004290 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060042f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> 06004300 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004310 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004320 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004330 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004340 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004350 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004360 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004370 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004380 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004390 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060043f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> 06004400 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004410 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004420 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004430 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004440 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004450 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004460 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004470 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004480 0000 0000 0000 0000 0000 0000 0000 0000 ................
06004490 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
060044f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> 02000000 08 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000010 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000020 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000030 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000040 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000050 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000060 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000070 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000080 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000090 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000a0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000b0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000d0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020000f0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
debugger> 02000100 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000110 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000120 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000130 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000140 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000150 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000160 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000170 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000180 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000190 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001a0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001b0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001d0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020001f0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
debugger> 02000200 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000210 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000220 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000230 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000240 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000250 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000260 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000270 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000280 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
02000290 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002a0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002b0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002d0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
020002f0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................
)vba" + blank_dump(0x02000300) + R"vba(debugger> 04000000 0100 0000 0009 00a1 0800 0000 0000 0000 ................
04000010 0000 0000 0000 0000 0000 0000 0000 0000 ................
04000020 0100 0000 0000 0100 0000 0000 0000 0000 ................
04000030 0100 0000 0000 0100 0000 0000 0000 0000 ................
04000040 0000 0000 0000 0000 0000 0000 0000 0000 ................
04000050 0000 0000 0000 0000 0000 0000 0000 0000 ................
04000060 0000 0000 0000 0000 0000 0000 0000 0000 ................
04000070 0000 0000 0000 0000 0000 0000 0000 0000 ................
04000080 0000 000e 0000 0000 0200 0000 0000 0000 ................
04000090 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000a0 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000b0 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000c0 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000d0 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000e0 0000 0000 0000 0000 0000 0000 0000 0000 ................
040000f0 0000 0000 0000 0000 0000 0000 0000 0000 ................
debugger> P1       = 03ff
IE       = 0000
IF       = 0000
IME      = 0000
debugger> Are you sure you want to quit (y/n)? )vba";

// A map row as text: entry + 0x20 is the character; trailing blanks cut.
std::string row_text(const std::vector<uint16_t> &map, int row) {
    // The map is 32 entries wide but 30 columns are taken, so the stride is map_columns and not
    // 30. Entry 0x0049 becomes 0x69, the letter i. at() throws if the parser returned a map that
    // is too short, instead of reading past its end.
    std::string text;
    for (int column = 0; column < 30; ++column)
        text += static_cast<char>(map.at(row * cartrun::vba::map_columns + column) + 0x20);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is the
    // empty string the tests compare with.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Cuts from the first match of `start` through the newline, leaving alone whatever stands before
// the match on its line. Dropping "02000000 " therefore leaves its "debugger> " in front of the
// 02000010 line. The line must end in a newline, as the tail is taken from one character past it.
// A start that is not found gives the text back unchanged.
std::string without_line(const std::string &text, const std::string &start) {
    size_t at = text.find(start);
    if (at == std::string::npos) return text;
    size_t end = text.find('\n', at);
    return text.substr(0, at) + text.substr(end + 1);
}

// Decodes the unedited transcript, which is the baseline for the edited ones further down: a
// failure here usually explains failures there.
TEST(VbaParse, DecodesCapturedTranscript) {
    cartrun::vba::Result r = cartrun::vba::parse_output(transcript, token);
    ASSERT_EQ(r.status, cartrun::vba::Result::Status::ok) << r.message;
    EXPECT_EQ(r.stop_address, 0x080001c4u);
    // Later lines index the map directly, so its size has to be asserted first: five dumps of 128
    // entries make 640.
    ASSERT_EQ(r.map.size(), 32u * 20u);
    EXPECT_EQ(r.map[0], 0x0049);
    // Row 1 starts at entry 32, so this is its eighth column, the last halfword of the line at
    // 06004040. 0x0011 + 0x20 is the character 1, the end of "00000001".
    EXPECT_EQ(r.map[32 + 7], 0x0011);
    EXPECT_EQ(row_text(r.map, 0), "if vblank acknowledge");
    EXPECT_EQ(row_text(r.map, 1), "00000001");
    EXPECT_EQ(row_text(r.map, 2), "00000000");
    for (int row = 3; row < 20; ++row) EXPECT_EQ(row_text(r.map, row), "") << "row " << row;
    // The cursor is two bytes at 0x02000000, the column first and then the row: 08 02.
    EXPECT_EQ(r.cursor_column, 8);
    EXPECT_EQ(r.cursor_row, 2);
    EXPECT_EQ(r.ie, 0x0000);
    EXPECT_EQ(r.if_, 0x0000);
    EXPECT_EQ(r.ime, 0x0000);
    EXPECT_EQ(r.dispcnt, 0x0100);
    // The blocks come back at their full size even when the image wrote neither, so a block of
    // zeros means "not written" and differs from a failed read, which gives a status other than
    // ok.
    EXPECT_EQ(r.block, std::vector<uint8_t>(forms::block_size, 0));
    EXPECT_EQ(r.controller_block, std::vector<uint8_t>(controller::block_size, 0));
}

// Gives each field a value that differs from the baseline, so a parser that mixed up two
// registers, or returned defaults, would be caught. Every edit replaces text of equal length,
// which keeps the dump's columns in place.
TEST(VbaParse, ReadsRegisterValuesAndLaterDumps) {
    std::string text = transcript;
    // find gives npos when the pattern is gone, and replace then throws out_of_range, so a
    // transcript that was changed without these edits fails loudly here. The count 15 covers the
    // name, the padding, the equals sign and four digits.
    text.replace(text.find("IE       = 0000"), 15, "IE       = 0001");
    text.replace(text.find("IF       = 0000"), 15, "IF       = 2001");
    text.replace(text.find("IME      = 0000"), 15, "IME      = 0001");
    text.replace(text.find("02000000 08 02"), 14, "02000000 1d 13");
    text.replace(text.find("020000b0 00"), 11, "020000b0 5a");  // in the forms block
    text.replace(text.find("02000290 00 00 00 00"), 20, "02000290 00 00 00 a5");
    text.replace(text.find("04000000 0100"), 13, "04000000 0180");
    cartrun::vba::Result r = cartrun::vba::parse_output(text, token);
    ASSERT_EQ(r.status, cartrun::vba::Result::Status::ok) << r.message;
    // The forms block starts at 0x02000010, so the byte edited at 0x020000b0 is at offset 0xA0.
    EXPECT_EQ(r.block.at(0xA0), 0x5a);
    // The fourth byte of the line at 02000290 is address 0x02000293, and the controller block
    // starts at 0x02000100, which makes the offset 0x193. The byte lies in the third work RAM
    // dump, so this also shows that a block is joined across two dumps.
    EXPECT_EQ(r.controller_block.at(0x193), 0xa5);
    EXPECT_EQ(r.dispcnt, 0x0180);
    EXPECT_EQ(r.ie, 0x0001);
    EXPECT_EQ(r.if_, 0x2001);
    EXPECT_EQ(r.ime, 0x0001);
    // 0x1d and 0x13 are column 29 and row 19, the last cell of the 30 by 20 screen.
    EXPECT_EQ(r.cursor_column, 0x1d);
    EXPECT_EQ(r.cursor_row, 0x13);
}

// What the image prints (SWI 0xFF) comes before the debugger's answer to
// the token, and before the debugger's own output of the breakpoint.
struct Forgery {
    const char *name;
    std::string text;
    // The token handed to the parser, which need not be the one that occurs in the text.
    std::string token;
    cartrun::vba::Result::Status status;
    const char *message;  // part of the message, or the first row when ok
};

// The transcript with the dump line of `address` showing zeros.
std::string zero_line(std::string text, const std::string &address) {
    // Finds the address with a space after it, so that it matches a dump line. What is written
    // back is in the halfword layout, so this serves the map dumps and not the byte dumps of work
    // RAM. The newline and any prompt before the address stay.
    size_t at = text.find(address + " ");
    return text.replace(at, text.find('\n', at) - at,
                        address + " 0000 0000 0000 0000 0000 0000 0000 0000 ................");
}

// Builds the cases from one pattern: take a piece out of the debugger's part of the transcript
// and, in the cases named "only_printed", put the same piece in front, where the image could have
// printed it. The parser must then report the piece as missing and name the first address or
// register it lacks.
std::vector<Forgery> forgeries() {
    // An image can print this line as well as the debugger can, so it must not count as proof of a
    // stop. The cases below use it as a printed lure.
    const std::string announced = "Breakpoint 0 reached\n";
    // Without the line that answers the token, the rest of the report is complete and still has to
    // be refused.
    const std::string forged = without_line(transcript, "debugger> Unrecognized");  // the whole report, printed
    std::string blank = transcript;
    // These five lines hold all the text on the screen: the 21 characters of row 0 take three
    // lines of eight entries, and rows 1 and 2 start at 06004040 and 06004080. Zeroing them gives
    // a screen that reads as blank, with the answer to the token still in place.
    for (const char *line : {"06004000", "06004010", "06004020", "06004040", "06004080"}) blank = zero_line(blank, line);
    std::string unannounced = transcript;
    unannounced.erase(unannounced.find(announced), announced.size());
    using Status = cartrun::vba::Result::Status;
    return {
        {"printed_transcript_then_ended", forged, token, Status::no_breakpoint, "did not answer"},
        {"nothing", "", token, Status::no_breakpoint, "did not answer"},
        {"answer_to_another_token", transcript, "cartrun-ffeeddccbbaa99887766554433221100", Status::no_breakpoint,
         "did not answer"},
        {"no_token", transcript, "", Status::no_breakpoint, "did not answer"},
        // As after the debugger's key: the stop line before the answer counts.
        {"no_announcement", unannounced, token, Status::ok, "if vblank acknowledge"},
        {"stop_line_only_printed", announced + "080001c4  e7fe b $080001c4\n" + without_line(transcript, "080001c4  "),
         token, Status::failed, "no stop address"},
        {"map_line_only_printed",
         announced + "06004140 0001 0001 0001 0001 0001 0001 0001 0001 ................\n" +
             without_line(transcript, "06004140 "),
         token, Status::failed, "no tile map entry at 0x06004140"},
        {"registers_only_printed", announced + "IF       = 0000\n" + without_line(transcript, "IF       ="), token,
         Status::failed, "no IF register"},
        {"cursor_only_printed",
         announced + "02000000 08 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................\n" +
             without_line(transcript, "02000000 "),
         token, Status::failed, "no byte at 0x02000000"},
        {"map_line_missing", without_line(transcript, "06004140 "), token, Status::failed,
         "no tile map entry at 0x06004140"},
        {"register_missing", without_line(transcript, "IF       ="), token, Status::failed, "no IF register"},
        {"display_only_printed",
         announced + "04000000 0100 0000 0009 00a1 0800 0000 0000 0000 ................\n" +
             without_line(transcript, "debugger> 04000000 "),
         token, Status::failed, "no DISPCNT at 0x04000000"},
        {"block_line_missing", without_line(transcript, "02000150 "), token, Status::failed,
         "no byte at 0x02000150"},
        {"report_printed_over_a_blank_screen", forged + blank, token, Status::ok, ""},
        {"other_stop_printed_first", announced + "08000100  e7fe b $08000100\n" + transcript, token, Status::ok,
         "if vblank acknowledge"},
    };
}

TEST(VbaParse, OnlyWhatTheDebuggerSaysAfterTheBreakpointCounts) {
    for (const Forgery &f : forgeries()) {
        SCOPED_TRACE(f.name);
        cartrun::vba::Result r = cartrun::vba::parse_output(f.text, f.token);
        EXPECT_EQ(r.status, f.status) << r.message;
        // With the wrong status the message and the map mean something else, so the checks below
        // would add noise to the failure already recorded.
        if (r.status != f.status) continue;
        if (f.status != cartrun::vba::Result::Status::ok) {
            EXPECT_NE(r.message.find(f.message), std::string::npos) << r.message;
            continue;
        }
        // Holds for each ok case, also the one in which a stop at 08000100 was printed first.
        EXPECT_EQ(r.stop_address, 0x080001c4u);
        // For an ok case the message field holds the expected first row, and the empty string
        // stands for the blank screen.
        EXPECT_EQ(row_text(r.map, 0), f.message);
    }
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    // Unlike the edits in ReadsRegisterValuesAndLaterDumps this does not throw when `from` is
    // absent but returns the text as it was. A pattern must therefore be kept in step with the
    // transcript, or its case quietly turns into the unedited one.
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The recorded transcript as a run of script() goes on after its reads:
// the second answer, the breakpoint deleted and the instructions run (the
// image printing `meanwhile`), the third answer and `later`, the reads
// again.
const std::string quit = "debugger> Are you sure you want to quit (y/n)? ";
// Must equal the transcript's line to the character, prompt and newline included, because
// first_reads searches for it to find where the reads begin.
const std::string answer = "debugger> Unrecognized command " + token + ". Type h for help.\n";

// The part of the transcript between the answer and the quit prompt: it starts with the prompt of
// the dump at 06004000 and ends after the IME line. Being whole lines, it can be edited and put
// back as a second round.
std::string first_reads() {
    const size_t from = transcript.find(answer) + answer.size();
    return transcript.substr(from, transcript.find(quit) - from);
}

// The second answer closes the first reads and the third opens the later ones, so `meanwhile`
// falls between them, where the image's own printing belongs to neither round. The second stop has
// no "Breakpoint 0 reached", since the breakpoint is gone by then and the run ends because its
// count of steps is used up.
std::string two_rounds(const std::string &meanwhile, const std::string &later) {
    return transcript.substr(0, transcript.find(quit)) + answer +
           "debugger> Deleting breakpoint 0 (1)\ndebugger> Continuing after breakpoint\n" + meanwhile +
           "CPSR=6000003f (.ZC...T Mode: 1f)\n080001c4  e7fe b $080001c4\n" + answer + later + quit;
}

TEST(VbaParse, TheReadsAfterTheStepsAreHeldAgainstTheFirst) {
    const std::string reads = first_reads();
    // Turns the first digit of row 1 from 0 into 1, so a single changed cell is enough to count as
    // movement.
    const std::string moved_map = replaced(reads, "06004040 0010", "06004040 0011");
    const std::string moved_cursor = replaced(reads, "02000000 08 02", "02000000 09 02");
    // The first byte of the dispatch block. The screen and the cursor stay the same here, so a
    // comparison that left this block out would call the run unchanged.
    const std::string moved_block = replaced(reads, "02000300 00", "02000300 44");
    struct Case {
        const char *name;
        std::string text;
        bool unchanged;
        const char *later_message;  // part of it, when not read again
    } cases[] = {
        {"the_same", two_rounds("", reads), true, ""},
        {"map_moved", two_rounds("", moved_map), false, ""},
        {"cursor_moved", two_rounds("", moved_cursor), false, ""},
        {"dispatch_block_moved", two_rounds("", moved_block), false, ""},
        // What the image prints while the steps run is neither round's.
        {"image_prints_other_reads_meanwhile", two_rounds(moved_map + moved_block, reads), true, ""},
        {"no_third_answer", transcript.substr(0, transcript.find(quit)) + answer + moved_map + quit, false,
         "did not answer after its 4000000 instructions"},
        {"later_reads_cut", two_rounds("", without_line(reads, "06004140 ")), false,
         "no tile map entry at 0x06004140 after 4000000 instructions"},
        {"image_prints_the_missing_line_meanwhile", two_rounds(reads, without_line(reads, "06004140 ")), false,
         "no tile map entry at 0x06004140 after 4000000 instructions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const cartrun::vba::Result r = cartrun::vba::parse_output(c.text, token);
        // A later round that is missing or cut does not spoil the first: the status stays ok, and
        // the trouble is told by unchanged_later and later_message alone.
        ASSERT_EQ(r.status, cartrun::vba::Result::Status::ok) << r.message;
        // The first reads are the ones reported, whatever came later.
        EXPECT_EQ(row_text(r.map, 1), "00000001");
        EXPECT_EQ(r.cursor_column, 8);
        // Stays 0 also in the case whose later reads show 0x44 at this byte.
        EXPECT_EQ(r.dispatch_block.at(0), 0);
        EXPECT_EQ(r.unchanged_later, c.unchanged);
        // Searching for an empty string succeeds on every message, so this line proves nothing for
        // the cases that expect none. The check below covers those.
        EXPECT_NE(r.later_message.find(c.later_message), std::string::npos) << r.later_message;
        if (c.later_message[0] == 0) {
            EXPECT_EQ(r.later_message, "");
        }
    }
}

// A fake vba that plays the debugger with the recorded transcript: the run
// takes it only when the debugger stopped at the breakpoint it was given
// and answered the run's own token.
struct Stop {
    const char *name;
    bool at_idle_loop;  // the transcript's stop line, else 080001c4
    bool answers;       // with the token it was sent, else the recorded one
    bool settled;
    std::string (*note)(uint32_t idle);  // the outcome's, given the idle loop's address
};

// GoogleTest finds this function by the type of its argument and uses it to show the parameter.
// Without it the struct would be printed as raw bytes, pointers included, which tell a reader
// nothing.
void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

// Each row but the first breaks one condition. "elsewhere" answers the right token from the wrong
// address, and "answers_another_token" is at the right address with an answer that was recorded
// earlier. The second is reported as an exit without a breakpoint, because without the answer a
// stop does not count.
const Stop stops[] = {
    {"at_the_idle_loop", true, true, true,
     [](uint32_t idle) { return "stopped at the idle loop at " + cartrun::hex(idle, 8); }},
    {"elsewhere", false, true, false,
     [](uint32_t idle) {
         // address_text gives eight digits without a prefix, the form the debugger uses, so the 0x
         // is added here.
         return "vba stopped at 0x080001c4 instead of the breakpoint at 0x" + cartrun::vba::address_text(idle);
     }},
    {"answers_another_token", true, false, false,
     [](uint32_t) { return std::string("vba exited (status 0) without reaching the breakpoint: "); }},
};

class VbaStop : public testing::TestWithParam<Stop> {};

TEST_P(VbaStop, OnlyTheBreakpointGivenIsTaken) {
    const Stop &c = GetParam();
    const std::optional<uint32_t> idle = elf::address(ack_elf, "infin");
    ASSERT_TRUE(idle.has_value());
    // The "elsewhere" case relies on the recorded stop being a wrong address. If the image were
    // rebuilt so that its idle loop fell on 080001c4, the case would pass for a good stop, so the
    // test fails here with the reason instead.
    ASSERT_NE(*idle & ~1u, 0x080001c4u) << "the recorded stop is the idle loop: no other address to try";
    std::string text = transcript;
    // The two spaces before e7fe pick the stop line, so the address in the "Added THUMB
    // breakpoint" line and the one after the $ stay as recorded. Bit 0 of the symbol marks Thumb
    // code and is not part of the address the debugger prints, so it is cleared: 080001c5 would
    // become 080001c4.
    if (c.at_idle_loop) text = replaced(text, "080001c4  e7fe", cartrun::vba::address_text(*idle & ~1u) + "  e7fe");
    tool::Sandbox box;
    tool::write(box.path("transcript"), text);
    // The token is the third line of the commands on its input.
    box.program("vba", c.answers ? "read breakpoint; read go; read token; sed \"s/" + token + "/$token/\" @transcript"
                                 : std::string("cat @transcript"));
    cartrun::RunOptions options;
    options.elf = ack_elf;
    // The fake plays its text and exits at once, so the limit matters only if the run hangs.
    options.timeout_seconds = 5;
    const cartrun::Outcome o = cartrun::vba::core.run(ack_image, options);
    EXPECT_EQ(o.settled(), c.settled) << o.note;
    EXPECT_EQ(o.note, c.note(*idle & ~1u));
    if (c.settled) {
        EXPECT_EQ(screen::trim(o.rows), (std::vector<std::string>{"if vblank acknowledge", "00000001", "00000000"}));
        ASSERT_TRUE(o.machine.has_value());
        EXPECT_EQ(o.machine->cursor_column, 8);
        EXPECT_EQ(o.machine->cursor_row, 2);
    }
    box.expect_nothing_left();
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fakes, VbaStop, testing::ValuesIn(stops),
                         [](const auto &info) { return std::string(info.param.name); });

// A fake vba that stops only on the debugger's key (the fake xdotool's
// press), short of the idle loop, and plays the recorded transcript with
// `later` as the reads after the steps: a report of a run that did not
// settle when they read the same, none when the screen moved on.
TEST(VbaKey, AStopOnTheKeyIsAReportOnlyWhenNothingMovedOn) {
    // Both cases stop at the same place with the same first reads and differ only in the second
    // round, which alone decides whether the rows are shown.
    const std::string reads = first_reads();
    const struct {
        const char *name;
        std::string later;
        std::string note_end;
        bool rows;
    } cases[] = {
        {"the_same", reads, ", its screen and result blocks the same 4000000 instructions later", true},
        {"moved_on", replaced(reads, "06004040 0010", "06004040 0011"),
         ", still running: its screen or result blocks changed in the next 4000000 instructions", false},
    };
    const std::optional<uint32_t> idle = elf::address(ack_elf, "infin");
    ASSERT_TRUE(idle.has_value());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tool::Sandbox box;
        // The fake vba replays both rounds in one go. Its sed replaces the recorded token once a
        // line, which is enough, since each of the three answers stands on a line of its own.
        tool::write(box.path("transcript"), two_rounds("", c.later));
        // Stands in for the X server the key press needs: it prints a display number and then
        // stays alive. With exec the sleep takes over the shell's process, so ending that process
        // leaves no child behind.
        box.program("Xvfb", "echo 99; exec sleep 1000");
        // The file it creates is what the fake vba waits for, so the transcript appears only after
        // the key has been pressed.
        box.program("xdotool", "touch @pressed");
        box.program("vba", "read breakpoint; read go; read token\n"
                           "while [ ! -e @pressed ]; do sleep 0.05; done\n"
                           "sed \"s/" + token + "/$token/\" @transcript");
        cartrun::RunOptions options;
        options.elf = ack_elf;
        options.timeout_seconds = 4;
        const cartrun::Outcome o = cartrun::vba::core.run(ack_image, options);
        // Both cases end with this status: a stop on the key short of the idle loop is not a
        // settled run, even when nothing moved afterwards.
        EXPECT_EQ(o.status, cartrun::RunStatus::did_not_settle) << o.note;
        EXPECT_EQ(o.note, "VisualBoyAdvance did not reach the idle loop at " + cartrun::hex(*idle & ~1u, 8) +
                              ": stopped with its debugger key at 0x080001C4" + c.note_end);
        // rows are kept when the later reads were the same and dropped when they differed, because
        // a screen caught halfway through a change would show something the image never finished.
        EXPECT_EQ(screen::trim(o.rows).empty(), !c.rows);
        // Not settled: whatever it shows, the acknowledge image is no report.
        const cartrun::Verdict v = cartrun::judge(o);
        // The first case does show the complete acknowledge report, and the judge still has to
        // refuse it because the run did not settle.
        EXPECT_EQ(v.exit_code, cartrun::exit_no_report) << v.text;
        EXPECT_EQ(v.text, "no report: " + o.note);
        box.expect_nothing_left();
    }
}

// The number is the word after "version". Text without it gives an empty string, which
// vba_installed below takes to mean that the emulator is missing or does not start.
TEST(VbaParse, Version) {
    EXPECT_EQ(cartrun::vba::parse_version("VisualBoyAdvance version 1.8.0 [SDL]\nSearching for file"),
              "1.8.0");
    EXPECT_EQ(cartrun::vba::parse_version("Searching for file VisualBoyAdvance.cfg\n"), "");
}

TEST(VbaScript, BreakpointCommandAndDumps) {
    std::string thumb = cartrun::vba::script(0x080001c4, true, token);
    // rfind with position 0 is a test for a prefix. The token follows directly on the "c" that
    // runs the image, so the debugger can answer it only once it has stopped and reads commands
    // again.
    EXPECT_EQ(thumb.rfind("bt 080001c4\nc\n" + token + "\nmh 06004000\n", 0), 0u) << thumb;
    // The last of the five map dumps: 06004400 plus 0x100 bytes ends row 19, the bottom of the
    // screen.
    EXPECT_NE(thumb.find("mh 06004400\n"), std::string::npos);
    // Four byte dumps cover the cursor and the three result blocks, then come the display
    // registers and the interrupt registers. The parser tests above depend on this set: a read
    // dropped here would turn a live run into a "no byte at" failure.
    const std::string reads_end = "mb 02000000\nmb 02000100\nmb 02000200\nmb 02000300\nmh 04000000\nio misc\n";
    const size_t first = thumb.find(reads_end);
    ASSERT_NE(first, std::string::npos) << thumb;
    // The reads, the token, the breakpoint deleted, the steps, the token and the same reads again.
    const std::string reads = thumb.substr(thumb.find("mh 06004000\n"), first + reads_end.size() - thumb.find("mh 06004000\n"));
    // The breakpoint has to be deleted before the steps, as one on the idle loop would stop them
    // at its next pass. The reads are repeated word for word so that the two rounds can be
    // compared, and the final y answers the question that q raises.
    EXPECT_EQ(thumb.substr(first + reads_end.size()),
              token + "\nbd 0\nn " + std::to_string(cartrun::vba::settle_steps) + "\n" + token + "\n" + reads + "q\ny\n");
    // false selects the ARM form of the breakpoint command, "ba" in place of "bt".
    EXPECT_EQ(cartrun::vba::script(0x08000100, false, token).rfind("ba 08000100\n", 0), 0u);
}

// ---- live runs ----

bool vba_installed(std::string &why) {
    // version gives an empty string for a program that cannot be started, so one call covers both
    // reasons. `why` is written only when the result is false.
    if (cartrun::vba::version("vba").empty()) {
        why = "vba (VisualBoyAdvance) is not installed or does not start";
        return false;
    }
    return true;
}

TEST(VbaLive, ReportOnScreen) {
    std::string why;
    if (!vba_installed(why)) GTEST_SKIP() << why;
    auto infin = elf::address(ack_elf, "infin");
    ASSERT_TRUE(infin.has_value()) << "no symbol infin in " << ack_elf;
    cartrun::vba::Options options;
    // The symbol's value is passed on with its Thumb bit, while the stop address comes back
    // without it, hence the mask in the comparison below.
    options.breakpoint = *infin;
    options.thumb = true;
    options.time_limit_seconds = 60;
    cartrun::vba::Result r = cartrun::vba::run_debugger(ack_image, options);
    // The emulator's own output goes into the message, because a live failure may come from its
    // surroundings, such as the display, and not from the parser.
    ASSERT_EQ(r.status, cartrun::vba::Result::Status::ok)
        << r.message << "\n--- stdout\n" << r.output << "\n--- stderr\n" << r.errors;
    EXPECT_EQ(r.stop_address, *infin & ~1u);
    EXPECT_FALSE(r.version.empty());
    // Guards the row_text calls, which would throw on a shorter map and hide the real difference.
    ASSERT_EQ(r.map.size(), 32u * 20u);
    EXPECT_EQ(row_text(r.map, 0), "if vblank acknowledge");
    EXPECT_EQ(row_text(r.map, 1), "00000001");
    EXPECT_EQ(row_text(r.map, 2), "00000000");
    EXPECT_EQ(r.cursor_column, 8);
    EXPECT_EQ(r.cursor_row, 2);
}

TEST(VbaLive, UnreachedBreakpointIsKilledAndReaped) {
    std::string why;
    if (!vba_installed(why)) GTEST_SKIP() << why;
    struct stat st;
    // The size is needed to place the breakpoint past the image. It is raised by 0x1000 and then
    // rounded down to a multiple of 0x1000, which is always beyond the end: 0x1234 gives 0x2000,
    // and an exact 0x2000 gives 0x3000.
    ASSERT_EQ(stat(ack_image.c_str(), &st), 0) << ack_image;
    const std::optional<uint32_t> infin = elf::address(ack_elf, "infin");
    ASSERT_TRUE(infin.has_value());
    // Past the end of the image, where no code is.
    uint32_t beyond = 0x08000000u + ((static_cast<uint32_t>(st.st_size) + 0x1000u) & ~0xfffu);
    // Without the debugger's key (pressed past the time limit) it is killed
    // at the limit; with it, it stops where the image idles.
    for (const double key_at : {2.0, 0.5}) {
        SCOPED_TRACE(key_at);
        cartrun::vba::Options options;
        options.breakpoint = beyond;
        options.thumb = true;
        options.time_limit_seconds = 3;
        // A fraction of the time limit, not seconds: 2.0 would press the key at 6 s, after the
        // kill at 3 s, and 0.5 presses it at 1.5 s.
        options.key_at = key_at;
        cartrun::vba::Result r = cartrun::vba::run_debugger(ack_image, options);
        if (key_at > 1) {
            EXPECT_EQ(r.status, cartrun::vba::Result::Status::no_breakpoint) << r.message;
            EXPECT_NE(r.message.find("did not reach"), std::string::npos) << r.message;
            EXPECT_NE(r.message.find("within 3 s"), std::string::npos) << r.message;
            // Negative means that the key was not pressed.
            EXPECT_LT(r.key_after, 0);
        } else {
            // no_key is added to the failure text, as it can tell why the key had no effect.
            EXPECT_EQ(r.status, cartrun::vba::Result::Status::interrupted) << r.message << r.no_key;
            // The breakpoint was never reached, but the image had finished long before the key and
            // was spinning in its own idle loop, so that is where the key finds it.
            EXPECT_EQ(r.stop_address, *infin & ~1u);
            EXPECT_TRUE(r.unchanged_later) << r.later_message;
            EXPECT_EQ(row_text(r.map, 0), "if vblank acknowledge");
            // Half of the 3 s limit: the key may come later than asked, never earlier.
            EXPECT_GE(r.key_after, 1.5);
        }
        // The loop below compares with this pid, so it has to be a real one, or the last two
        // checks would pass without testing anything.
        ASSERT_GT(r.pid, 0);
        for (const tool::ProcessInfo &p : tool::processes()) {
            // A child that was killed but not waited for is still listed with this process as its
            // parent, so this catches a missing reap. The group check below finds helpers the
            // emulator started, which would have another parent.
            EXPECT_NE(p.ppid, static_cast<int>(getpid()))
                << "child process left: " << p.pid << " " << p.name;
            EXPECT_NE(p.pgrp, r.pid) << "emulator group member left: " << p.pid << " " << p.name;
            EXPECT_NE(p.pid, r.pid) << "emulator process left: " << p.name;
        }
    }
}

TEST(VbaLive, OutputCapStopsTheRun) {
    std::string why;
    if (!vba_installed(why)) GTEST_SKIP() << why;
    auto infin = elf::address(ack_elf, "infin");
    ASSERT_TRUE(infin.has_value());
    cartrun::vba::Options options;
    options.breakpoint = *infin;
    // 64 bytes is far less than the register dump at the first stop, so the cap is certain to be
    // hit.
    options.output_cap = 64;
    cartrun::vba::Result r = cartrun::vba::run_debugger(ack_image, options);
    EXPECT_EQ(r.status, cartrun::vba::Result::Status::failed) << r.message;
    EXPECT_NE(r.message.find("more than 64 bytes"), std::string::npos) << r.message;
    // The cap counts both streams together, and what was collected is cut to it and not merely
    // reported as too long.
    EXPECT_LE(r.output.size() + r.errors.size(), 64u);
}

TEST(VbaLive, MissingExecutableIsNotInstalled) {
    cartrun::vba::Options options;
    options.executable = "/nonexistent/vba";
    options.breakpoint = 0x08000100;
    cartrun::vba::Result r = cartrun::vba::run_debugger(ack_image, options);
    // A status of its own, so a caller can tell a missing emulator from one that ran and failed.
    // The breakpoint's value plays no part, since nothing is started.
    EXPECT_EQ(r.status, cartrun::vba::Result::Status::not_installed) << r.message;
    EXPECT_EQ(cartrun::vba::version("/nonexistent/vba"), "");
}

// ---- cartrun run --core vba ----

using tool::cartrun;
using tool::lines;

std::string image(const std::string &name) { return tool::image_path(name); }

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body and before any work. `why` lives only inside the if, so the macro does not clash with a
// variable of the test.
#define REQUIRE_VBA() \
    if (std::string why; !vba_installed(why)) GTEST_SKIP() << why

const std::vector<std::string> report = {"if vblank acknowledge", "00000001", "00000000"};

TEST(VbaCore, ShowsTheReportAndCursor) {
    REQUIRE_VBA();
    // The idle loop from the ELF, and from where a libmgba run settles.
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--elf", image("acknowledge.elf")}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"run", "--core", "vba", image("acknowledge.gba")};
        args.insert(args.end(), extra.begin(), extra.end());
        // This calls the function tool::cartrun named by the using declaration above. A name
        // followed by :: is looked up among namespaces and types only, so cartrun::vba and the
        // like still mean the namespace.
        tool::Result r = cartrun(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<std::string> out = lines(r.out);
        // Three rows of the screen, one line not checked here, then the stop, the cursor with its
        // registers, and the verdict. The indices below depend on this count, hence the assertion.
        ASSERT_EQ(out.size(), 7u) << r.out;
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 3), report);
        // Only the start of the address is compared, because the rest moves whenever the image is
        // rebuilt.
        EXPECT_EQ(out[4].rfind("stopped at the idle loop at 0x080", 0), 0u) << out[4];
        EXPECT_EQ(out[5], "cursor column 8, row 2; IE 0000 IF 0000 IME 0000");
        EXPECT_EQ(out[6], "verdict: matches hardware: IF read back as 0x0000, the acknowledge cleared the request");
    }
    // Also covers the spelling of the option with an equals sign, which the runs above do not use.
    tool::Result json = cartrun({"run", "--core=vba", image("acknowledge.gba"), "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("\"source\":\"vba\""), std::string::npos) << json.out;
    // The expected version ties this test to VisualBoyAdvance 1.8.0: another release needs a new
    // value here.
    EXPECT_NE(json.out.find("\"core_version\":\"1.8.0\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"cursor\":[8,2]"), std::string::npos) << json.out;
}

// VisualBoyAdvance never wakes from the halt with the CPU's I bit set: the
// run is stopped with the debugger's key, and shows the rows before it on
// every road it has (screen, result block, save).
TEST(VbaCore, DispatchStoppedInItsRowShowsTheRowsBefore) {
    REQUIRE_VBA();
    tool::Sandbox box;
    tool::Result r = cartrun({"run", "--core", "vba", image("dispatch.gba"), "--elf", image("dispatch.elf"),
                              "--timeout", "8"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::vector<std::string> out = lines(r.out);
    // The title, the 19 rows and at least one line more. It protects the indexing below, which
    // goes up to out[17].
    ASSERT_GT(out.size(), 20u) << r.out;
    EXPECT_EQ(out[0], dispatch::title);
    constexpr int stopped = 17;
    for (int n = 1; n < stopped; ++n) {
        const std::string label = dispatch::rows[n - 1].label;
        EXPECT_EQ(out[n].rfind(label, 0), 0u) << out[n];
        // A line longer than a_column holds something past its label, which means that the row was
        // finished.
        EXPECT_GT(out[n].size(), size_t(dispatch::a_column)) << "row " << n << " has no value: " << out[n];
    }
    // The whole line equals the label: the image had drawn the name of the row before the halt and
    // no value after it.
    EXPECT_EQ(out[stopped], dispatch::rows[stopped - 1].label);
    const std::string verdict = "verdict: stopped in row 17 (halt i set), rows 18 to 19 not reached;";
    EXPECT_EQ(out.back().rfind(verdict, 0), 0u) << out.back();
    // The verdict has to carry the run's note as well, so a reader learns that the image hung and
    // was not simply cut short.
    EXPECT_NE(out.back().find("(VisualBoyAdvance did not reach the idle loop at 0x"), std::string::npos) << out.back();
    EXPECT_NE(out.back().find(": stopped with its debugger key at 0x"), std::string::npos) << out.back();
    for (const char *road : {"result block", "save record"})
        EXPECT_NE(r.out.find(std::string("\n") + road + ": stopped in row 17, the same as the screen\n"),
                  std::string::npos)
            << road << "\n" << r.out;
    box.expect_nothing_left();
}

TEST(VbaCore, ImageThatNeverSettlesIsNoReportAndLeavesNoEmulator) {
    REQUIRE_VBA();
    // Stopping at an idle loop the image never reaches: the emulator is killed.
    tool::Sandbox box;
    const std::string own = box.path("never_reports.gba");
    tool::write(own, tool::read(image("never_reports.gba")));
    tool::Result r = cartrun({"run", "--core", "vba", own, "--elf", image("never_reports.elf"), "--timeout", "3"});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    // Stopped with the debugger's key where it spins: still no report.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nverdict: no report: VisualBoyAdvance did not reach the idle "
                                                    "loop at 0x[0-9A-F]{8}: stopped with its debugger key at "
                                                    "0x[0-9A-F]{8}, its screen and result blocks the same")))
        << r.out;
    box.expect_nothing_left();
    // Without the ELF there is no idle loop to stop at.
    tool::Result guess = cartrun({"run", "--core", "vba", image("never_reports.gba")});
    // Without --elf the address comes from a libmgba run, which must settle first. This image
    // never does, so the run ends with its own message before vba has a place to stop.
    EXPECT_EQ(guess.code, 2) << guess.out << guess.err;
    EXPECT_EQ(lines(guess.out).back(),
              "verdict: no report: no idle loop to stop at: the libmgba run did not settle within 300 frames");
}

TEST(VbaCore, AReportPrintedByTheImageIsNoReport) {
    REQUIRE_VBA();
    // The image prints the debugger's transcript of the acknowledge report
    // at its idle loop (SWI 0xFF), then ends emulation (SWI 0xF9).
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{"--elf", image("forged_debugger.elf")}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"run", "--core", "vba", image("forged_debugger.gba")};
        args.insert(args.end(), extra.begin(), extra.end());
        // With the ELF and without it, so both ways of finding the idle loop are held to the same
        // answer.
        tool::Result r = cartrun(args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        ASSERT_FALSE(lines(r.out).empty()) << r.err;
        // The printed transcript describes a full report, yet none of it may reach the rows: the
        // image cannot know the token of this run, so nothing it prints counts as the debugger's
        // answer.
        EXPECT_EQ(lines(r.out).front(), "(blank screen)") << r.out;
        // Status 0 because the image ended the emulation itself and vba left in the normal way.
        // The exit must not be taken for success.
        EXPECT_EQ(lines(r.out).back(), "verdict: no report: vba exited (status 0) without reaching the breakpoint: Shutting down");
    }
}

// There is no REQUIRE_VBA here, so these refusals have to come out the same whether or not the
// emulator is installed.
TEST(VbaCore, BadArguments) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"run", "--core", "vba", image("acknowledge.gba"), "--png", "/tmp/x.png"}, "gives no pixels"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--elf", image("acknowledge.gba")}, "not a 32-bit"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--elf", image("startup_check.elf")}, "no idle loop symbol"},
        {{"run", image("acknowledge.gba"), "--elf", image("acknowledge.elf")}, "--elf does not apply to core mgba"},
        {{"run", "--core", "vba", image("acknowledge.gba"), "--timeout", "0"}, "--timeout wants seconds"},
        {{"run", "--core", "ares", image("acknowledge.gba"), "--frames", "10"}, "--frames does not apply to core ares"},
        {{"compare", image("acknowledge.gba"), "--png", "/tmp/x.png"}, "does not apply to compare"},
    };
    for (const auto &c : cases) {
        tool::Result r = cartrun(c.args);
        // 3 is the code for wrong arguments, apart from the 1 and 2 that tell about a run, so a
        // script can tell a typing mistake from a bad result.
        EXPECT_EQ(r.code, 3) << c.message << ": " << r.out;
        // One line of error and, below, nothing on standard output: the arguments are refused
        // before any report is begun.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
