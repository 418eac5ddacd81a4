// Latches two requests in IF, one in each byte, and acknowledges them in
// eight forms of store, one form a row; shows IF before each store and
// right after it, and keeps the same figures in a result block in external
// work RAM (block.hpp). Interrupts stay master-disabled throughout.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"
#include "../save/publish.hpp"
#include "../save/record.hpp"
#include "block.hpp"

static_assert(forms::rows[0].address == hw::if_::address && forms::rows[4].address == hw::if_lo::address &&
              forms::rows[5].address == hw::if_hi::address && forms::rows[6].address == hw::ie_if::address);

namespace {

volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(forms::block_address);

uint16_t dma_unit;  // the DMA 3 transfer copies it onto itself

void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

// Timer 0 from a reload of 0xFFFF overflows at its first tick, and a DMA 3
// transfer of one unit ends at once: each latches its request. IF is read
// at most poll_limit times for both, then both sources are stopped.
uint32_t latch() {
    hw::tm0cnt_l::write(0xFFFF);
    hw::tm0cnt_h::write(hw::timer_enable | hw::timer_irq);
    hw::dma3sad::write(reinterpret_cast<uintptr_t>(&dma_unit));
    hw::dma3dad::write(reinterpret_cast<uintptr_t>(&dma_unit));
    hw::dma3cnt_l::write(1);
    hw::dma3cnt_h::write(hw::dma_enable | hw::dma_irq);  // 16-bit units, start at once
    for (uint32_t n = forms::poll_limit; n != 0 && (hw::if_::read() & forms::requests) != forms::requests; --n) {
    }
    hw::tm0cnt_h::write(0);
    hw::dma3cnt_h::write(0);
    return hw::if_::read();
}

// Stores `value` of `width` bytes at `at` and reads IF back as the very next
// data access: all operands are in registers before the store, so nothing
// can come between.
uint32_t store_and_read_back(uint32_t width, uintptr_t at, uint32_t value) {
    uint32_t after;
    const uintptr_t flags = hw::if_::address;
    if (width == 1) {
        asm volatile("strb %[value], [%[at]]\n\tldrh %[after], [%[flags]]"
                     : [after] "=&l"(after)
                     : [value] "l"(value), [at] "l"(at), [flags] "l"(flags)
                     : "memory");
    } else if (width == 2) {
        asm volatile("strh %[value], [%[at]]\n\tldrh %[after], [%[flags]]"
                     : [after] "=&l"(after)
                     : [value] "l"(value), [at] "l"(at), [flags] "l"(flags)
                     : "memory");
    } else {
        asm volatile("str %[value], [%[at]]\n\tldrh %[after], [%[flags]]"
                     : [after] "=&l"(after)
                     : [value] "l"(value), [at] "l"(at), [flags] "l"(flags)
                     : "memory");
    }
    return after;
}

// The screen's lines are built in internal work RAM, where fetches cost no
// wait states, like the console that draws them.
#define IWRAM_THUMB __attribute__((section(".iwram.forms"), target("thumb"), noinline))

void hex4(char *out, uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        uint32_t d = v & 15;
        out[i] = static_cast<char>(d <= 9 ? d + '0' : d - 10 + 'A');
        v >>= 4;
    }
}

// The label, padded, then "before" and "after" as four digits each.
IWRAM_THUMB void row_line(char (&line)[forms::after_column + 5], const char *label, uint32_t before,
                          uint32_t after) {
    int n = 0;
    for (; label[n] != 0; ++n) line[n] = label[n];
    for (; n < forms::after_column; ++n) line[n] = ' ';
    hex4(line + forms::before_column, before);
    hex4(line + forms::after_column, after);
    line[forms::after_column + 4] = 0;
}

}  // namespace

int main(int, char **) {
    hw::ime::write(0);  // bit 0 clear: master disable
    console::init_text();
    const uint32_t ie = hw::ie::read();
    put(forms::magic_offset, forms::magic);
    put(forms::version_offset, forms::version);
    put(forms::count_offset, forms::row_count);

    uint16_t before[forms::row_count], after[forms::row_count];
    for (uint32_t i = 0; i < forms::row_count; ++i) {
        const forms::Row &row = forms::rows[i];
        uint32_t b = latch();
        uint32_t value = forms::value(row.value, b, ie);
        uint32_t a = store_and_read_back(row.width, row.address, value);
        hw::if_::write(0xFFFF);  // everything acknowledged before the next row
        const uint32_t at = forms::rows_offset + i * forms::row_size;
        put(at + forms::width_field, row.width);
        put(at + forms::address_field, row.address);
        put(at + forms::value_field, value);
        put(at + forms::before_field, b);
        put(at + forms::after_field, a);
        before[i] = static_cast<uint16_t>(b);
        after[i] = static_cast<uint16_t>(a);
    }

    console::write(forms::title);
    console::putchar('\n');
    console::write(forms::header);
    console::putchar('\n');
    char line[forms::after_column + 5];
    for (uint32_t i = 0; i < forms::row_count; ++i) {
        row_line(line, forms::rows[i].label, before[i], after[i]);
        console::write(line);
        console::putchar('\n');
    }
    put(forms::complete_offset, forms::complete);

    // Screen and block complete: the same figures to save RAM and the debug log.
    results::save(save::image_forms, block, forms::block_size);
    results::log_open();
    results::log(forms::title);
    results::log(forms::header);
    for (uint32_t i = 0; i < forms::row_count; ++i) {
        row_line(line, forms::rows[i].label, before[i], after[i]);
        results::log(line);
    }
    asm volatile("infin: b infin");  // idle with the report on screen
    __builtin_unreachable();
}
