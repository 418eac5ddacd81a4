// Leaves a complete forms result block in external work RAM whose row 1
// differs from the hardware (IF still 0x0808 after the store), then draws
// the acknowledge report as the hardware shows it: a screen and a memory
// that tell different stories. With OTHER_ROADS the block goes to save RAM
// and its lines to the debug log, as the forms image sends them, and work
// RAM is cleared again: only the save record and the log tell the forms
// image's story.
#include "../console/text.hpp"
#include "../forms/block.hpp"
#include "../hardware/gba.hpp"
#ifdef OTHER_ROADS
#include "../save/publish.hpp"
#include "../save/record.hpp"
#endif
#include "forms_rows.hpp"

namespace {

using forms_rows::block;
using forms_rows::put;

#ifdef OTHER_ROADS

// The forms image's lines for the block as written.
void log_rows() {
    results::log_open();
    results::log(forms::title);
    results::log(forms::header);
    char line[forms::after_column + 5];
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const uint32_t at = forms::rows_offset + n * forms::row_size;
        forms_rows::row_line(line, n, block[(at + forms::before_field) / 4], block[(at + forms::after_field) / 4]);
        results::log(line);
    }
}
#endif

}  // namespace

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
    forms_rows::put_header();
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        forms_rows::put_row(n, n == 0 ? forms::requests : forms::after(forms::rows[n].after, forms::requests));
    }
    put(forms::complete_offset, forms::complete);
#ifdef OTHER_ROADS
    results::save(save::image_forms, block, forms::block_size);
    log_rows();
    for (uint32_t at = 0; at < forms::block_size; at += 4) put(at, 0);
#endif
    console::write("if vblank acknowledge\n");
    console::print_hex(1);
    console::putchar(0x0A);
    console::print_hex(0);
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
