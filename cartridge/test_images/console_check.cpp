// Drives the console through its edge cases. Each checkpoint() stores its
// number to a word in external work RAM, where the host takes a snapshot.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"

namespace {

volatile uint32_t &checkpoint_word = *reinterpret_cast<volatile uint32_t *>(hw::ewram + 0x100);
volatile uint16_t *const map = reinterpret_cast<volatile uint16_t *>(hw::screen_block8);

void checkpoint(uint32_t n) { checkpoint_word = n; }

// Not shown, each on its own; the last ones have a printable low byte.
const int dropped[] = {0x7F, 0x80, 0xFF, 0x1F, '\t', '\r', 0, -1, -191, -246, 0x10A, 0x120, 0x141,
                       static_cast<int>(0x80000041)};

}  // namespace

int main(int, char **) {
    console::init_text();
    checkpoint(0);
    console::write("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");  // 30 characters: wraps
    checkpoint(1);
    console::putchar('\n');  // right after the wrap: skips a row
    checkpoint(2);
    console::putchar('\n');  // at column 0
    checkpoint(3);
    console::putchar('x');
    checkpoint(4);
    for (unsigned i = 0; i < sizeof dropped / sizeof dropped[0]; ++i) {
        console::putchar(dropped[i]);
        checkpoint(40 + i);
    }
    console::write("\x80\xC1\xFF\x8A\x9F\x7F\t\r\x1B");  // bytes above 0x7E and control codes
    checkpoint(5);
    console::putchar('\n');
    console::print_hex(0);
    checkpoint(20);
    console::putchar(' ');
    console::print_hex(0xFFFFFFFF);
    checkpoint(21);
    console::putchar(' ');
    console::print_hex(0x0000ABCD);
    checkpoint(22);
    console::write("");
    checkpoint(23);
    console::print_hex(0x12345678);  // digits wrap like text
    checkpoint(24);
    console::putchar('\n');
    console::print_hex(0x01234567);
    console::print_hex(0x89ABCDEF);
    checkpoint(25);
    console::putchar('\n');
    char printable[0x7F - 0x20 + 1];
    for (int c = 0x20; c <= 0x7E; ++c) printable[c - 0x20] = static_cast<char>(c);
    printable[0x7F - 0x20] = 0;
    console::write(printable);  // rows 7 to 10
    checkpoint(26);
    console::init_text();  // homes the cursor, leaves the map
    checkpoint(27);

    for (int c = 0; c < 32; ++c) map[20 * 32 + c] = '=' - 0x20;  // marker row beyond the screen
    for (int r = 0; r < 19; ++r) console::putchar('\n');
    console::write("bottom");
    checkpoint(30);
    console::putchar('\n');  // scrolls
    checkpoint(31);
    console::write("abcdefghijklmnopqrstuvwxyz4567");  // wrap on the last row scrolls too
    checkpoint(32);
    checkpoint(99);
    for (;;) {
    }
}
