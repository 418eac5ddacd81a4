// Never touches video memory. Prints, through VisualBoyAdvance's debug-print
// call (SWI 0xFF with r0 pointing at a NUL-terminated string, shown on the
// debugger's standard output), what its debugger would show when stopped
// at this image's idle loop over the acknowledge report: the breakpoint
// line, the stop line, the tile-map and cursor dumps, "io misc". Then it
// ends emulation (SWI 0xF9). Where neither call means anything, it idles.
#include "../console/layout.hpp"

#include <stdint.h>

namespace {

char line[128];
int length;

void put(const char *text) {
    while (*text) line[length++] = *text++;
}

void put_hex(uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) line[length++] = "0123456789abcdef"[(value >> shift) & 15];
}

void print_line() {
    line[length++] = '\n';
    line[length] = 0;
    register const char *text asm("r0") = line;
    asm volatile("swi 0xFF" : : "r"(text) : "r1", "r2", "r3", "memory");
    length = 0;
}

const char *const report[] = {"if vblank acknowledge", "00000001", "00000000"};

// The tile-map entry a row of the report puts at `column`: code - 0x20.
uint16_t entry(int row, int column) {
    if (row >= 3) return 0;
    const char *text = report[row];
    for (int i = 0; i < column; ++i)
        if (!text[i]) return 0;
    return text[column] ? static_cast<uint16_t>(text[column] - console::first_code) : 0;
}

}  // namespace

int main(int, char **) {
    uint32_t idle;
    asm("ldr %0, =infin" : "=l"(idle));
    idle &= ~1u;
    put("debugger> Breakpoint 0 reached");
    print_line();
    put_hex(idle, 8);
    put("  e7fe b $");
    put_hex(idle, 8);
    print_line();
    // "mh" dumps: 16 bytes a line, 256 a command, of the whole 30 x 20 map.
    const uint32_t bytes = console::map_width * console::rows * 2;
    for (uint32_t offset = 0; offset < bytes; offset += 16) {
        if (offset % 256 == 0) put("debugger> ");
        put_hex(console::map_address + offset, 8);
        for (uint32_t i = 0; i < 16; i += 2) {
            const uint32_t index = (offset + i) / 2;
            put(" ");
            put_hex(entry(index / console::map_width, index % console::map_width), 4);
        }
        put(" ................");
        print_line();
    }
    // The cursor bytes: column 8 of row 2, after the last digit.
    put("debugger> ");
    put_hex(console::cursor_column_address, 8);
    put(" 08 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ................");
    print_line();
    const char *const misc[] = {"debugger> P1       = 03ff", "IE       = 0000", "IF       = 0000", "IME      = 0000",
                                "debugger> Are you sure you want to quit (y/n)? "};
    for (const char *text : misc) {
        put(text);
        print_line();
    }
    asm volatile("swi 0xF9" : : : "r0", "r1", "r2", "r3", "memory");
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
