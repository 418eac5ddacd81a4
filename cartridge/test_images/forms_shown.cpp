// Shows a forms report with the hardware's figures (no store is made),
// keeps the same in its result block and save record, then sends its lines
// through the debug print, as the forms image does; one road changed a way
// each:
//   NO_SAVE       save RAM is never written;
//   FORCED_BLANK  then the display is blanked (DISPCNT bit 7);
//   BG0_OFF       then background 0, the report's, is turned off;
//   FLOODS        the lines are sent again and again, for ever (with
//                 LONG_LINES, after the report, a line of 255 characters
//                 for ever).
#include "../console/text.hpp"
#include "../forms/block.hpp"
#include "../hardware/gba.hpp"
#include "../save/publish.hpp"
#include "../save/record.hpp"
#include "forms_rows.hpp"

namespace {

using forms_rows::block;

char lines[forms::row_count][forms::after_column + 5];
#ifdef LONG_LINES
char long_line[256];
#endif

void send_lines() {
    results::log(forms::title);
    results::log(forms::header);
    for (uint32_t n = 0; n < forms::row_count; ++n) results::log(lines[n]);
}

// Mode 0 as the console sets it, with bit 7 (forced blank) or without bit
// 8 (background 0).
constexpr uint16_t forced_blank = 0x0180;
constexpr uint16_t background_off = 0x0000;

}  // namespace

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
    forms_rows::put_header();
    console::write(forms::title);
    console::putchar('\n');
    console::write(forms::header);
    console::putchar('\n');
    for (uint32_t n = 0; n < forms::row_count; ++n) {
        const uint32_t after = forms::after(forms::rows[n].after, forms::requests);
        forms_rows::put_row(n, after);
        forms_rows::row_line(lines[n], n, forms::requests, after);
        console::write(lines[n]);
        console::putchar('\n');
    }
    forms_rows::put(forms::complete_offset, forms::complete);
#ifndef NO_SAVE
    results::save(save::image_forms, block, forms::block_size);
#endif
    results::log_open();
#ifdef FLOODS
    for (;;) {
        send_lines();
#ifdef LONG_LINES
        for (uint32_t n = 0; n < sizeof long_line - 1; ++n) long_line[n] = static_cast<char>('a' + (n & 15));
        for (;;) results::log(long_line);
#endif
    }
#endif
    send_lines();
#if defined(FORCED_BLANK)
    hw::dispcnt::write(forced_blank);
#elif defined(BG0_OFF)
    hw::dispcnt::write(background_off);
#endif
    asm volatile("infin: b infin");
    __builtin_unreachable();
}
