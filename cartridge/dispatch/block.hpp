// The dispatch image's rows and its result block in external work RAM,
// shared by the cartridge and the host. Every field of the block is a
// little-endian 32-bit word. The image stores each row's two values as soon
// as the row ends and the number of the row it runs before it starts it, so
// a core that stops in a row leaves the rows before it in the block; the
// completion word comes after everything else.
#pragma once

#include <stdint.h>

namespace dispatch {

// Where the block lives: past the controller block (0x02000100 to
// 0x020002C3), so that a dump of work RAM never mixes them.
constexpr uint32_t block_address = 0x02000300;

constexpr uint32_t magic = 0x50534944;     // "DISP"
constexpr uint32_t version = 1;            // layout version
constexpr uint32_t complete = 0x454E4F44;  // "DONE", stored after everything else
constexpr uint32_t row_count = 19;

// Word offsets from block_address.
constexpr uint32_t magic_offset = 0x00;
constexpr uint32_t version_offset = 0x04;
constexpr uint32_t count_offset = 0x08;
constexpr uint32_t reached_offset = 0x0C;  // the row being run, from 1; row_count + 1 after the last
constexpr uint32_t rows_offset = 0x10;
constexpr uint32_t row_size = 0x0C;
constexpr uint32_t complete_offset = rows_offset + row_count * row_size;  // 0xF4
constexpr uint32_t block_size = complete_offset + 4;                      // 0xF8

// Within a row.
constexpr uint32_t group_field = 0x00;  // Group
constexpr uint32_t a_field = 0x04;      // the first value
constexpr uint32_t b_field = 0x08;      // the second, or `none`

// A value a row does not have, or a request never taken.
constexpr uint32_t none = 0xFFFFFFFF;
constexpr uint16_t not_taken = 0xFFFF;  // instructions before an entry that never came

enum class Group : uint8_t { taken = 1, pending = 2, nesting = 3, latency = 4, keypad = 5, wait = 6, halt = 7 };

// A value's documented result: `expected` itself, or nothing documented.
struct Value {
    uint8_t digits;     // on screen: 4 or 8; 0 for a row without this value
    bool documented;
    uint32_t expected;  // when documented
};

struct Row {
    const char *label;  // on screen, at most 12 characters
    Group group;
    Value a, b;
};

constexpr Value nd4{4, false, 0};  // four digits, not documented
constexpr Value no_value{0, false, 0};
constexpr Value is4(uint32_t v) { return {4, true, v}; }

// What the handler sees at its first entry from the system-mode code: CPSR
// and SPSR's low bytes (mode, I, F, T), the IRQ stack after the vector's six
// registers, the return into the vector.
constexpr uint32_t irq_cpsr = 0x92, system_cpsr = 0x1F;
constexpr uint32_t irq_stack = 0x03007FA0 - 6 * 4;
constexpr uint32_t vector_return = 0x138;
// The line the vertical blank request comes at.
constexpr uint32_t vblank_line = 160;

// Rows that may stop a core for ever come last (a halt that never wakes).
constexpr Row rows[row_count] = {
    {"vblank taken", Group::taken, is4(1), is4(0x0001)},         // entries; IF at entry
    {"ack flag", Group::taken, is4(0x0000), is4(0x0000)},        // IF after IF = IF; check flag at entry
    {"cpsr spsr", Group::taken, is4(irq_cpsr), is4(system_cpsr)},
    {"sp lr", Group::taken, {8, true, irq_stack}, {8, true, vector_return}},
    {"ie pending", Group::pending, is4(1), nd4},                 // entries; instructions before entry
    {"ime pending", Group::pending, is4(1), nd4},
    {"msr pending", Group::pending, is4(1), nd4},
    {"two ack low", Group::nesting, is4(2), nd4},                // entries; instructions between
    {"two ack all", Group::nesting, is4(1), no_value},
    {"raise in irq", Group::nesting, is4(2), nd4},
    {"ack none x8", Group::nesting, is4(8), nd4},
    {"irq latency", Group::latency, nd4, no_value},            // timer cycles at entry
    {"keycnt c000", Group::keypad, nd4, no_value},               // IF bit 12
    {"intrwait", Group::wait, is4(1), {8, true, 0x00000001}},    // entries; check flag : IME
    {"vblankwait", Group::wait, is4(1), {8, true, 0x00000001}},
    {"halt latency", Group::latency, nd4, no_value},
    {"halt i set", Group::halt, is4(vblank_line), nd4},          // line at wake; instructions after I clear
    {"halt ime 0", Group::halt, is4(vblank_line), nd4},          // line at wake; line before
    {"haltcnt", Group::halt, nd4, nd4},                          // line after; line before
};

// Requests the rows use.
constexpr uint16_t vblank = 0x0001, hblank = 0x0002, vcount = 0x0004, timer0 = 0x0008, dma3 = 0x0800,
                   keypad = 0x1000;
// Timer 0's reload for the latency rows: it overflows 4096 cycles after it
// starts, long after the wait or the halt has begun.
constexpr uint16_t latency_reload = 0xF000;
// The handler's bound: at this many entries it acknowledges everything and
// clears IE, so that no row is taken for ever.
constexpr uint32_t entry_limit = 16;
// Row 11's handler acknowledges nothing until this entry.
constexpr uint32_t unacknowledged_entries = 8;
// Increments run after an enabling instruction while the handler may come.
constexpr uint32_t counted = 16;

// Screen: the title on row 0, row n on screen row n (1 to 19): the label
// from column 0, printed before the row runs; the first value from column
// 13 and the second from column 22, printed when it ends (a line of eight
// digits there fills all 30 columns: never the last row). A core that stops
// in a row leaves its label alone on the last line.
constexpr int a_column = 13;
constexpr int b_column = 22;
constexpr const char *title = "interrupt dispatch";

}  // namespace dispatch
