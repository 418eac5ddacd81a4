// Game Boy Advance registers and memory regions used by this cartridge.
// Each register is reached with one volatile access of the width the
// cartridge uses for it; a register it only writes offers no read, one it
// only reads offers no write. The host tools and tests include it too, for
// the same addresses; they never call the accessors.
#pragma once

#include <stdint.h>

namespace hw {

template <typename T, uintptr_t Address>
struct write_only {
    static constexpr uintptr_t address = Address;
    static void write(T value) { *reinterpret_cast<volatile T *>(Address) = value; }
};

template <typename T, uintptr_t Address>
struct read_only {
    static constexpr uintptr_t address = Address;
    static T read() { return *reinterpret_cast<volatile T *>(Address); }
};

template <typename T, uintptr_t Address>
struct read_write : write_only<T, Address> {
    static T read() { return *reinterpret_cast<volatile T *>(Address); }
};

// Display
using dispcnt = write_only<uint16_t, 0x04000000>;   // display control
using dispstat = read_write<uint16_t, 0x04000004>;  // display status
using bg0cnt = write_only<uint16_t, 0x04000008>;    // background 0 control
using vcount = read_only<uint16_t, 0x04000006>;     // the line being drawn, 0 to 227

// DMA 3
using dma3sad = write_only<uint32_t, 0x040000D4>;    // source address
using dma3dad = write_only<uint32_t, 0x040000D8>;    // destination address
using dma3cnt_l = write_only<uint16_t, 0x040000DC>;  // units to transfer
using dma3cnt_h = write_only<uint16_t, 0x040000DE>;  // control

// Timer 0
using tm0cnt_l = write_only<uint16_t, 0x04000100>;  // reload value
using tm0cnt_h = write_only<uint16_t, 0x04000102>;  // control

// Interrupts
using ie = read_only<uint16_t, 0x04000200>;    // interrupt enable: read, never changed
using if_ = read_write<uint16_t, 0x04000202>;  // interrupt request flags
using if_lo = write_only<uint8_t, 0x04000202>; // IF bits 0-7
using if_hi = write_only<uint8_t, 0x04000203>; // IF bits 8-15
using ie_if = write_only<uint32_t, 0x04000200>; // IE in the low half, IF in the high half
using ime = write_only<uint8_t, 0x04000208>;   // interrupt master enable, bit 0
// The start-up (crt0.s) clears IME with a 32-bit store at the same address.
using ie_write = write_only<uint16_t, 0x04000200>;  // IE, for the image that sets it
using ime16 = read_write<uint16_t, 0x04000208>;     // IME as a halfword
using after_ime = read_write<uint16_t, 0x0400020A>;  // the unused halfword after IME
using after_waitcnt = read_write<uint16_t, 0x04000206>;  // the unused halfword after WAITCNT

// Power
using haltcnt = write_only<uint8_t, 0x04000301>;  // 0x00: halt until a request in IE, 0x80: stop

// mGBA's debug print, where nothing is mapped on hardware: 0xC0DE to the
// enable register turns it on; text goes to the 256-byte string buffer, and
// a write of the level (0-4) with bit 8 sends the buffer to the log.
using debug_enable = write_only<uint16_t, 0x04FFF780>;
using debug_flags = write_only<uint16_t, 0x04FFF700>;
constexpr uintptr_t debug_string = 0x04FFF600;
constexpr uint32_t debug_string_size = 0x100;
constexpr uint16_t debug_on = 0xC0DE;
constexpr uint16_t debug_send = 0x0100;
constexpr uint16_t debug_info = 3;

// Memory regions
constexpr uintptr_t system_rom_size = 0x4000;  // the boot ROM, at address 0
constexpr uintptr_t ewram = 0x02000000;       // external work RAM, 256 KiB
constexpr uintptr_t ewram_size = 0x40000;
constexpr uintptr_t iwram = 0x03000000;       // internal work RAM, 32 KiB
constexpr uintptr_t io = 0x04000000;          // I/O registers
constexpr uintptr_t io_size = 0x400;
constexpr uintptr_t bg_palette = 0x05000000;  // 16-bit writes only
constexpr uintptr_t vram = 0x06000000;        // 16/32-bit writes only
constexpr uintptr_t vram_size = 0x18000;      // 96 KiB
constexpr uintptr_t char_block0 = vram;
constexpr uintptr_t screen_block8 = vram + 8 * 0x800;
constexpr uintptr_t rom = 0x08000000;
constexpr uintptr_t sram = 0x0E000000;        // cartridge save RAM: 8-bit bus, 8-bit accesses only
constexpr uintptr_t sram_size = 0x8000;       // 32 KiB

// One byte of a byte-wide area (save RAM, the debug string buffer).
inline void write8(uintptr_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t *>(address) = value; }

// The screen: 240 x 160 pixels, a frame of 228 lines of 1232 cycles.
constexpr int screen_width = 240;
constexpr int screen_height = 160;
constexpr uint32_t cycles_per_frame = 280896;

// Bits
constexpr uint16_t dispstat_vblank_irq = 0x0008;
constexpr uint16_t dispstat_hblank_irq = 0x0010;
constexpr uint16_t dispstat_vcount_irq = 0x0020;  // vertical count match, the line in bits 8-15
constexpr int lines_per_frame = 228;
constexpr uint16_t irq_vblank = 0x0001;
constexpr uint16_t irq_hblank = 0x0002;
constexpr uint16_t irq_vcount = 0x0004;
constexpr uint16_t irq_timer0 = 0x0008;
constexpr uint16_t irq_dma3 = 0x0800;
constexpr uint16_t timer_enable = 0x0080;
constexpr uint16_t timer_irq = 0x0040;
constexpr uint16_t dma_enable = 0x8000;
constexpr uint16_t dma_irq = 0x4000;  // request at the end of the transfer
constexpr uint16_t dma_32bit = 0x0400;  // 32-bit units

}  // namespace hw
