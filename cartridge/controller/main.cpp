// Eighteen corners of the interrupt controller, one a row (block.hpp): which
// sources latch a request in IF, what a byte store to IF acknowledges, what
// IME, IE and the unused I/O after WAITCNT and IME read back, and what a
// DMA 3 copy into IF and IE does. Shows each row's value on screen with the byte-store model
// rows 7 to 10 fit, and keeps the same figures in a result block in
// external work RAM. IME is 0 except from the stores of rows 11 and 12 to
// the clear right after each read-back; IE is cleared at entry and after
// row 18's copy, so no request can be taken then, and restored at the end.
// No handler is installed.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"
#include "../save/publish.hpp"
#include "../save/record.hpp"
#include "block.hpp"

namespace c = controller;

static_assert(c::rows[0].address == hw::dispstat::address && c::rows[3].address == hw::tm0cnt_h::address &&
              c::rows[4].address == hw::dma3cnt_h::address && c::rows[6].address == hw::if_lo::address &&
              c::rows[7].address == hw::if_hi::address && c::rows[10].address == hw::ime16::address &&
              c::rows[12].address == hw::ie_write::address && c::rows[13].address == hw::after_ime::address &&
              c::rows[14].address == hw::after_waitcnt::address && c::rows[16].address == hw::if_::address &&
              c::rows[17].address == hw::ie_if::address);
static_assert(c::rows[0].mask == hw::irq_vblank && c::rows[1].mask == hw::irq_hblank &&
              c::rows[2].mask == hw::irq_vcount && c::rows[0].value == hw::dispstat_vblank_irq &&
              c::rows[1].value == hw::dispstat_hblank_irq && c::rows[2].value == hw::dispstat_vcount_irq);
static_assert(c::rows[3].value == (hw::timer_enable | hw::timer_irq) && c::rows[5].value == hw::timer_enable &&
              c::rows[4].value == (hw::dma_enable | hw::dma_irq));

namespace {

volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(c::block_address);

uint16_t dma_unit;           // the latching DMA 3 copies it onto itself
const uint16_t ones = 0xFFFF;  // row 15's DMA source
uint32_t ie_word;            // row 16's DMA source

void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

// An ARM load from `address`; the word at [$+8] is the opcode the CPU has
// prefetched when the load reads, and what unused memory returns.
extern "C" uint32_t arm_load(uintptr_t address);
asm(".section .text.arm_load,\"ax\",%progbits\n"
    ".arm\n"
    ".align 2\n"
    ".global arm_load\n"
    ".type arm_load, %function\n"
    "arm_load:\n"
    "    ldr r0, [r0]\n"
    "    bx lr\n"
    "    mov r1, r1\n"  // [$+8]: c::prefetched_opcode, never run
    ".size arm_load, . - arm_load\n"
    ".thumb\n");

// Reads IF until every bit of `wanted` is set, at most `limit` times.
void wait_for(uint32_t wanted, uint32_t limit) {
    for (uint32_t n = limit; n != 0 && (hw::if_::read() & wanted) != wanted; --n) {
    }
}

void start_timer(uint16_t control) {
    hw::tm0cnt_l::write(c::timer_reload);
    hw::tm0cnt_h::write(control);
}

// One 16-bit unit copied onto itself ends at once.
void start_dma(uint16_t control) {
    hw::dma3sad::write(reinterpret_cast<uintptr_t>(&dma_unit));
    hw::dma3dad::write(reinterpret_cast<uintptr_t>(&dma_unit));
    hw::dma3cnt_l::write(1);
    hw::dma3cnt_h::write(control);
}

void stop_sources() {
    hw::dispstat::write(0);
    hw::tm0cnt_h::write(0);
    hw::dma3cnt_h::write(0);
}

// A latch row: starts its source, waits for its request, stops every
// source and returns IF's bit for it.
uint32_t latch_row(const c::Row &row, uint32_t &value) {
    value = row.value;
    if (row.address == hw::dispstat::address) {
        if (row.mask == hw::irq_vcount) {  // two lines on from the one being drawn
            uint32_t line = hw::vcount::read() + 2;
            if (line >= hw::lines_per_frame) line -= hw::lines_per_frame;
            value |= line << 8;
        }
        hw::dispstat::write(static_cast<uint16_t>(value));
        wait_for(row.mask, c::display_poll_limit);
    } else if (row.address == hw::tm0cnt_h::address) {
        start_timer(static_cast<uint16_t>(value));
        wait_for(row.mask, c::poll_limit);
    } else {
        start_dma(static_cast<uint16_t>(value));
        wait_for(row.mask, c::poll_limit);
    }
    stop_sources();
    return hw::if_::read() & row.mask;
}

// Latches the requests a store row needs (timer 0 and DMA 3 with their
// request bits set), stops every source and returns IF.
uint32_t latch(uint16_t needs) {
    if (needs & hw::irq_timer0) start_timer(hw::timer_enable | hw::timer_irq);
    if (needs & hw::irq_dma3) start_dma(hw::dma_enable | hw::dma_irq);
    wait_for(needs, c::poll_limit);
    stop_sources();
    return hw::if_::read();
}

// Stores `value` of `width` bytes at `at` and reads the halfword at `from`
// as the very next data access: all operands are in registers before the
// store, so nothing can come between.
uint32_t store_then_read(uint32_t width, uintptr_t at, uint32_t value, uintptr_t from) {
    uint32_t read;
    if (width == 1) {
        asm volatile("strb %[value], [%[at]]\n\tldrh %[read], [%[from]]"
                     : [read] "=&l"(read)
                     : [value] "l"(value), [at] "l"(at), [from] "l"(from)
                     : "memory");
    } else {
        asm volatile("strh %[value], [%[at]]\n\tldrh %[read], [%[from]]"
                     : [read] "=&l"(read)
                     : [value] "l"(value), [at] "l"(at), [from] "l"(from)
                     : "memory");
    }
    return read;
}

// The same with a 32-bit read: IE in the low half, IF in the high half.
uint32_t store_then_read_word(uintptr_t at, uint32_t value, uintptr_t from) {
    uint32_t read;
    asm volatile("strh %[value], [%[at]]\n\tldr %[read], [%[from]]"
                 : [read] "=&l"(read)
                 : [value] "l"(value), [at] "l"(at), [from] "l"(from)
                 : "memory");
    return read;
}

// A DMA row: one unit of `width` bytes from `source` to the row's address,
// no request at its end; started by the store to the control register, and
// read back as the CPU's next data access.
uint32_t dma_row(const c::Row &row, const void *source) {
    hw::dma3sad::write(reinterpret_cast<uintptr_t>(source));
    hw::dma3dad::write(row.address);
    hw::dma3cnt_l::write(1);
    if (row.width == 2) return store_then_read(2, hw::dma3cnt_h::address, hw::dma_enable, hw::if_::address);
    return store_then_read_word(hw::dma3cnt_h::address, hw::dma_enable | hw::dma_32bit, hw::ie_if::address);
}

// The screen's lines are built in internal work RAM, where fetches cost no
// wait states, like the console that draws them.
#define IWRAM_THUMB __attribute__((section(".iwram.controller"), target("thumb"), noinline))

IWRAM_THUMB void hex(char *out, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        uint32_t d = v & 15;
        out[i] = static_cast<char>(d <= 9 ? d + '0' : d - 10 + 'A');
        v >>= 4;
    }
}

// Where a report line goes: the screen, or the debug log. `line` has no
// newline.
using Emit = void (*)(const char *line);

// The report fills all 20 lines: a new line ends each line but the last,
// which would scroll the title away.
bool screen_started;
IWRAM_THUMB void to_screen(const char *line) {
    if (screen_started) console::putchar('\n');
    screen_started = true;
    console::write(line);
}

// The label, padded, then "before" (blank for none) and the value read.
IWRAM_THUMB void print_row(Emit emit, const char *label, uint32_t before, uint32_t value, int digits) {
    char line[c::value_column + 9];
    int n = 0;
    for (; label[n] != 0; ++n) line[n] = label[n];
    for (; n < c::value_column; ++n) line[n] = ' ';
    if (before != c::none) hex(line + c::before_column, before, 4);
    hex(line + c::value_column, value, digits);
    line[c::value_column + digits] = 0;
    emit(line);
}

IWRAM_THUMB int append(char *line, int n, const char *text) {
    for (; *text != 0; ++text) line[n++] = *text;
    return n;
}

// "model " and its name, or "no model" and the values of rows 7 to 10.
IWRAM_THUMB void print_model(Emit emit, c::Model model, const uint32_t after[4]) {
    char line[32];
    int n = 0;
    if (model != c::Model::none) {
        n = append(line, append(line, 0, c::model_prefix), c::model_name(model));
    } else {
        n = append(line, 0, c::no_model);
        for (int i = 0; i < 4; ++i, n += 5) {
            line[n] = ' ';
            hex(line + n + 1, after[i], 4);
        }
    }
    line[n] = 0;
    emit(line);
}

// The whole report, a line at a time.
IWRAM_THUMB void print_report(Emit emit, const uint32_t before[], const uint32_t after[], c::Model model,
                              const uint32_t model_after[4]) {
    emit(c::title);
    for (uint32_t i = 0; i < c::row_count; ++i)
        print_row(emit, c::rows[i].label, before[i], after[i], c::rows[i].read * 2);
    print_model(emit, model, model_after);
}

}  // namespace

int main(int, char **) {
    hw::ime::write(0);  // bit 0 clear: master disable
    console::init_text();
    const uint32_t ie_at_entry = hw::ie::read();
    hw::ie_write::write(0);
    put(c::magic_offset, c::magic);
    put(c::version_offset, c::version);
    put(c::count_offset, c::row_count);
    hw::if_::write(0xFFFF);

    // Row 1 waits for a vertical blank, which may be most of a frame away:
    // it runs last, so that the other rows run while that frame is drawn.
    uint32_t before[c::row_count], after[c::row_count];
    for (uint32_t k = 1; k <= c::row_count; ++k) {
        const uint32_t i = k == c::row_count ? 0 : k;
        const c::Row &row = c::rows[i];
        uint32_t value = row.value, b = c::none, a;
        switch (row.group) {
        case c::Group::latch: a = latch_row(row, value); break;
        case c::Group::byte:
            b = latch(row.needs);
            a = store_then_read(1, row.address, value, hw::if_::address);
            break;
        case c::Group::read:
            if (row.width == 0) {
                value = *reinterpret_cast<const uint32_t *>(reinterpret_cast<uintptr_t>(&arm_load) + 8);
                a = arm_load(row.address);
            } else {
                a = store_then_read(row.width, row.address, value, row.address & ~1u);
                // A halfword clears all of IME: one core keeps the high byte
                // of 0xFFFF after a byte store of 0.
                if (row.address == hw::ime16::address) hw::ime16::write(0);
                if (row.address == hw::ie_write::address) hw::ie_write::write(0);  // IE as the rows have it
            }
            break;
        case c::Group::dma:
        default:
            b = latch(row.needs);
            if (row.width == 4) value |= hw::ie::read(), ie_word = value;
            a = dma_row(row, row.width == 2 ? static_cast<const void *>(&ones) : &ie_word);
            if (row.width == 4) hw::ie_write::write(0);
            break;
        }
        hw::if_::write(0xFFFF);  // everything acknowledged before the next row
        const uint32_t at = c::rows_offset + i * c::row_size;
        put(at + c::group_field, static_cast<uint32_t>(row.group));
        put(at + c::width_field, row.width);
        put(at + c::address_field, row.address);
        put(at + c::value_field, value);
        put(at + c::before_field, b);
        put(at + c::after_field, a);
        before[i] = b;
        after[i] = a;
    }
    hw::ie_write::write(static_cast<uint16_t>(ie_at_entry));

    uint32_t model_before[4], model_after[4];
    for (int i = 0; i < 4; ++i) {
        model_before[i] = before[c::model_rows[i] - 1];
        model_after[i] = after[c::model_rows[i] - 1];
    }
    const c::Model model = c::fit(model_before, model_after);

    print_report(to_screen, before, after, model, model_after);
    put(c::model_offset, static_cast<uint32_t>(model));
    put(c::complete_offset, c::complete);

    // The report and the block are complete: the same to save RAM and the debug log.
    results::save(save::image_controller, block, c::block_size);
    results::log_open();
    print_report(results::log, before, after, model, model_after);
    asm volatile("infin: b infin");  // idle with the report on screen
    __builtin_unreachable();
}
