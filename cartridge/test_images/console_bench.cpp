// Calls the console once for each figure the host measures.
#include "../console/text.hpp"

int main(int, char **) {
    console::init_text();
    console::write("The quick brown fox jumps ove");  // 29 characters on a fresh row
    for (int r = 0; r < 19; ++r) console::putchar('\n');
    console::putchar('\n');  // from row 19: scrolls
    for (;;) {
    }
}
