// Interrupts taken, one question a row (block.hpp): what the handler sees
// at entry, enabling with a request pending, re-entry, IntrWait and
// VBlankIntrWait, the latency to the handler, the keypad's AND case with no
// button selected, and Halt and HALTCNT's wake rules. The handler is the
// image's own (probe.s, on_irq), called by the boot ROM's vector. Each
// row's label is on screen before the row runs, and its values in the
// block, the save record and the debug log as soon as it ends, so a core
// that stops in a row still shows every row before it. Every wait but a
// halt's is bounded.
#include "../console/text.hpp"
#include "../hardware/gba.hpp"
#include "../save/publish.hpp"
#include "../save/record.hpp"
#include "block.hpp"

namespace d = dispatch;

static_assert(d::vblank == hw::irq_vblank && d::hblank == hw::irq_hblank && d::vcount == hw::irq_vcount &&
              d::timer0 == hw::irq_timer0 && d::dma3 == hw::irq_dma3 && d::keypad == hw::irq_keypad);

// What irq_entry saw at an entry (probe.s fills it in this order).
struct Entry {
    uint32_t timer, r4, sp, lr, cpsr, spsr, if_, flag;
};

extern "C" {
Entry entry;
void irq_entry();
void on_irq(const Entry *seen);
void store_then_count(volatile uint16_t *at, uint32_t value);
void msr_then_count(volatile uint16_t *at, uint32_t value);
uint32_t halt_then_count();
void wait_entry(volatile uint32_t *entries, uint32_t limit);
}

namespace {

volatile uint32_t *const block = reinterpret_cast<volatile uint32_t *>(d::block_address);
volatile uint16_t *const ie16 = reinterpret_cast<volatile uint16_t *>(hw::ie_write::address);
volatile uint16_t *const ime16 = reinterpret_cast<volatile uint16_t *>(hw::ime16::address);

// How the handler acknowledges.
enum class Ack : uint32_t {
    all,     // IF = IF
    lowest,  // the lowest pending bit only
    none,    // IF = 0, until the unacknowledged_entries'th entry
    raise,   // starts a DMA 3 with its request first, then the lowest bit
};

struct Seen {
    volatile uint32_t entries;
    Entry first;
    uint32_t second_r4;  // r4 at the second entry
    uint32_t if_after;   // IF after the first entry's acknowledge
    Ack ack;
};
Seen seen;
uint16_t dma_unit;  // the raised DMA 3 copies it onto itself

// Reads of IF waiting for a request before the row goes on without it. A
// display request can be most of a frame away; a poll takes more than four
// cycles, so 0x10000 of them outlast a frame.
constexpr uint32_t frame_polls = 0x10000;

void put(uint32_t offset, uint32_t value) { block[offset / 4] = value; }

void wait_for(uint32_t wanted, uint32_t limit) {
    for (uint32_t n = limit; n != 0 && (hw::if_::read() & wanted) != wanted; --n) {
    }
}

// Nothing enabled, nothing pending.
void quiet() {
    hw::ime16::write(0);
    hw::ie_write::write(0);
    hw::dispstat::write(0);
    hw::tm0cnt_h::write(0);
    hw::keycnt::write(0);
    hw::if_::write(0xFFFF);
}

void arm(Ack ack) {
    quiet();
    seen.entries = 0;
    seen.second_r4 = d::none;
    seen.if_after = d::none;
    seen.ack = ack;
}

// Latches the display requests in `wanted` with IME and IE clear (hblank;
// with vcount, the line after the one being drawn), then stops their source
// so that nothing more comes: IF holds them.
void latch(uint16_t wanted) {
    uint16_t control = hw::dispstat_hblank_irq;
    if (wanted & d::vcount) {
        uint32_t line = hw::vcount::read() + 1;
        if (line >= hw::lines_per_frame) line -= hw::lines_per_frame;
        control = static_cast<uint16_t>(control | hw::dispstat_vcount_irq | line << 8);
    }
    hw::dispstat::write(control);
    wait_for(wanted, 0x1000);
    hw::dispstat::write(0);
}

void start_timer() {
    hw::tm0cnt_l::write(d::latency_reload);
    hw::tm0cnt_h::write(hw::timer_enable | hw::timer_irq);
}

void wait_vblank_entry() {
    hw::dispstat::write(hw::dispstat_vblank_irq);
    hw::ie_write::write(d::vblank);
}

uint32_t taken_r4() { return seen.entries ? seen.first.r4 : d::not_taken; }
uint32_t between() {
    return seen.entries >= 2 ? (seen.second_r4 - seen.first.r4) & 0xFFFF : d::not_taken;
}
uint32_t latency() { return seen.entries ? (seen.first.timer - d::latency_reload) & 0xFFFF : d::not_taken; }

// A row with two display requests (hblank and vcount, or hblank alone)
// pending, IE letting them through, then IME = 1.
uint32_t nesting(Ack ack, uint16_t requests, uint16_t enabled) {
    arm(ack);
    latch(requests);
    hw::ie_write::write(enabled);
    store_then_count(ime16, 1);
    return seen.entries;
}

uint32_t intr_wait(bool vblank_call) {
    arm(Ack::all);
    hw::check_flag::write(0);
    wait_vblank_entry();
    if (vblank_call) {
        asm volatile("swi 0x05" : : : "r0", "r1", "r2", "r3", "memory");  // VBlankIntrWait
    } else {
        register uint32_t discard asm("r0") = 1;
        register uint32_t flags asm("r1") = d::vblank;
        asm volatile("swi 0x04" : "+r"(discard), "+r"(flags) : : "r2", "r3", "memory");  // IntrWait
    }
    return hw::check_flag::read() << 16 | hw::ime16::read();
}

uint32_t halt_line(bool call, uint32_t &before) {
    quiet();
    wait_vblank_entry();
    before = hw::vcount::read();
    if (call) asm volatile("swi 0x02" : : : "r0", "r1", "r2", "r3", "memory");  // Halt
    else hw::haltcnt::write(0);
    return hw::vcount::read();
}

// Runs row n (0 to 18) and gives its two values.
void run_row(uint32_t n, uint32_t &a, uint32_t &b) {
    b = d::none;
    switch (n) {
    case 0:  // the vertical blank taken; rows 1 to 3 read the same entry
        arm(Ack::all);
        hw::check_flag::write(0);
        wait_vblank_entry();
        hw::ime16::write(1);
        wait_entry(&seen.entries, frame_polls);
        a = seen.entries;
        b = seen.first.if_;
        break;
    case 1: a = seen.if_after, b = seen.first.flag; break;
    case 2: a = seen.first.cpsr & 0xFF, b = seen.first.spsr & 0xFF; break;
    case 3: a = seen.first.sp, b = seen.first.lr; break;
    case 4:  // IE written with the request in IF and IME = 1
        arm(Ack::all);
        latch(d::hblank);
        hw::ime16::write(1);
        store_then_count(ie16, d::hblank);
        a = seen.entries, b = taken_r4();
        break;
    case 5:
    case 6:  // IME written, or I cleared with msr, the request in IF and in IE
        arm(Ack::all);
        latch(d::hblank);
        hw::ie_write::write(d::hblank);
        if (n == 5) store_then_count(ime16, 1);
        else msr_then_count(ime16, 1);
        a = seen.entries, b = taken_r4();
        break;
    case 7: a = nesting(Ack::lowest, d::hblank | d::vcount, d::hblank | d::vcount), b = between(); break;
    case 8: a = nesting(Ack::all, d::hblank | d::vcount, d::hblank | d::vcount); break;
    case 9: a = nesting(Ack::raise, d::hblank, d::hblank | d::dma3), b = between(); break;
    case 10: a = nesting(Ack::none, d::hblank, d::hblank), b = between(); break;
    case 11:  // timer 0 overflows while the CPU waits in internal work RAM
        arm(Ack::all);
        hw::ie_write::write(d::timer0);
        hw::ime16::write(1);
        start_timer();
        wait_entry(&seen.entries, frame_polls);
        a = latency();
        break;
    case 12:  // KEYCNT: request on, AND mode, no button selected
        quiet();
        hw::keycnt::write(0xC000);
        wait_for(d::keypad, frame_polls);
        a = hw::if_::read() & d::keypad;
        break;
    case 13:
    case 14: b = intr_wait(n == 14), a = seen.entries; break;
    case 15:  // timer 0 overflows while the CPU is halted
        arm(Ack::all);
        hw::ie_write::write(d::timer0);
        hw::ime16::write(1);
        start_timer();
        asm volatile("swi 0x02" : : : "r0", "r1", "r2", "r3", "memory");  // Halt
        wait_entry(&seen.entries, frame_polls);
        a = latency();
        break;
    case 16:  // Halt with IME = 1 and I set; then I cleared
        arm(Ack::all);
        wait_vblank_entry();
        hw::ime16::write(1);
        a = halt_then_count();
        b = taken_r4();
        break;
    case 17: a = halt_line(true, b); break;   // Halt with IME = 0
    case 18: a = halt_line(false, b); break;  // HALTCNT written from the cartridge
    }
    quiet();
}

// Screen and debug log lines are built in internal work RAM, like the
// console that draws them.
#define IWRAM_THUMB __attribute__((section(".iwram.dispatch_text"), target("thumb"), noinline))

IWRAM_THUMB int hex(char *out, int n, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v >>= 4) {
        uint32_t x = v & 15;
        out[n + i] = static_cast<char>(x <= 9 ? x + '0' : x - 10 + 'A');
    }
    return n + digits;
}

IWRAM_THUMB int pad(char *out, int n, int column) {
    while (n < column) out[n++] = ' ';
    return n;
}

// Row n's whole line: the label, then its values at their columns. Gives
// the label's length.
IWRAM_THUMB int row_line(char *line, uint32_t n, uint32_t a, uint32_t b) {
    const d::Row &row = d::rows[n];
    int label = 0;
    for (; row.label[label] != 0; ++label) line[label] = row.label[label];
    int k = hex(line, pad(line, label, d::a_column), a, row.a.digits);
    if (row.b.digits) k = hex(line, pad(line, k, d::b_column), b, row.b.digits);
    line[k] = 0;
    return label;
}

}  // namespace

extern "C" IWRAM_THUMB void on_irq(const Entry *at) {
    const uint32_t n = seen.entries;
    if (n == 0) seen.first = *at;
    if (n == 1) seen.second_r4 = at->r4;
    const uint16_t pending = hw::if_::read();
    const uint16_t lowest = pending & static_cast<uint16_t>(-pending);
    uint16_t ack = pending;
    if (seen.ack == Ack::lowest) ack = lowest;
    if (seen.ack == Ack::none && n + 1 < d::unacknowledged_entries) ack = 0;
    if (seen.ack == Ack::raise) {
        if (n == 0) {
            hw::dma3sad::write(reinterpret_cast<uintptr_t>(&dma_unit));
            hw::dma3dad::write(reinterpret_cast<uintptr_t>(&dma_unit));
            hw::dma3cnt_l::write(1);
            hw::dma3cnt_h::write(hw::dma_enable | hw::dma_irq);
        }
        ack = lowest;
    }
    hw::tm0cnt_h::write(0);  // the latency rows' timer: one overflow is enough
    // The acknowledge and IF read back as the very next data access.
    uint32_t after;
    asm volatile("strh %[ack], [%[at]]\n\tldrh %[after], [%[at]]"
                 : [after] "=&l"(after)
                 : [ack] "l"(ack), [at] "l"(hw::if_::address)
                 : "memory");
    if (n == 0) seen.if_after = after;
    hw::check_flag::write(static_cast<uint16_t>(hw::check_flag::read() | ack));
    seen.entries = n + 1;
    if (n + 1 >= d::entry_limit) {
        hw::ie_write::write(0);
        hw::if_::write(0xFFFF);
    }
}

int main(int, char **) {
    hw::ime::write(0);
    console::init_text();
    hw::irq_handler::write(reinterpret_cast<uintptr_t>(&irq_entry));
    put(d::magic_offset, d::magic);
    put(d::version_offset, d::version);
    put(d::count_offset, d::row_count);
    results::log_open();
    console::write(d::title);
    results::log(d::title);

    char line[32];
    put(d::reached_offset, 1);
    for (uint32_t n = 0; n < d::row_count; ++n) {
        // A line of all 30 columns has already moved the cursor on.
        if (*reinterpret_cast<volatile uint8_t *>(console::cursor_column_address) != 0) console::putchar('\n');
        console::write(d::rows[n].label);
        uint32_t a, b;
        run_row(n, a, b);
        const uint32_t at = d::rows_offset + n * d::row_size;
        put(at + d::group_field, static_cast<uint32_t>(d::rows[n].group));
        put(at + d::a_field, a);
        put(at + d::b_field, b);
        put(d::reached_offset, n + 2);
        console::write(line + row_line(line, n, a, b));
        results::log(line);
        results::save(save::image_dispatch, block, d::block_size);
    }
    put(d::complete_offset, d::complete);
    results::save(save::image_dispatch, block, d::block_size);
    asm volatile("infin: b infin");  // idle with the report on screen
    __builtin_unreachable();
}
