/*
 * Runs the test images on an emulated core and turns cycle counts into figures, each with a bound
 * and often a reference. Each image gets its own emulator, which is driven forward to symbols
 * looked up in the ELF file beside the image, while memory hooks note the cycle of the accesses
 * that matter. Cycle counts accumulate within an emulator, so the order of the runs in a block
 * matters. An image that does not reach its symbol or complete its report throws, which ends the
 * whole measurement. File sizes are added last.
 */
#include "measure.hpp"

#include "console/layout.hpp"
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"
#include "symbols.hpp"
#include "emulator.hpp"

#include <fstream>
#include <functional>
#include <stdexcept>

namespace bench {

namespace {

// Ten frames, 10 x 280,896 = 2,808,960 cycles: an image that hangs ends in an exception instead of
// running on.
constexpr uint64_t limit = 10 * hw::cycles_per_frame;

// Names must be spelled as in the symbol table, so C++ functions are passed in mangled form.
uint32_t symbol(const std::string &elf_path, const std::string &name) {
    auto address = elf::address(elf_path, name);
    if (!address) throw std::runtime_error("no symbol " + name + " in " + elf_path);
    return *address;
}

// Cycles from the entry of the routine at `entry` (the first call for which
// `when` holds) to the instruction its caller runs next.
uint64_t call_cycles(harness::Emulator &emu, uint32_t entry, const std::function<bool()> &when = [] { return true; }) {
    // The address is tested before `when`, so the condition sees the registers as they are at
    // entry, with the first argument in r0.
    if (!emu.run_until([&] { return emu.next_pc() == entry && when(); }, limit))
        throw std::runtime_error("routine never called");
    uint64_t start = emu.cycles();
    // At entry r14 holds the return address, with bit 0 set for a Thumb caller. That bit is no
    // part of the address and is cleared to compare with the program counter: 0x08000135 becomes
    // 0x08000134.
    uint32_t back = emu.reg(14) & ~1u;
    if (!emu.run_to(back, limit)) throw std::runtime_error("routine never returned");
    return emu.cycles() - start;
}

}  // namespace

std::vector<Figure> measure(const std::string &dir) {
    // The paths have no extension because each is used twice, with .gba to run and .elf for
    // symbols.
    const std::string ack = dir + "/acknowledge", con = dir + "/console_bench", frm = dir + "/forms",
                      ctl = dir + "/controller", dsp = dir + "/dispatch";
    std::vector<Figure> figures;

    {
        harness::Emulator emu(ack + ".gba");
        uint64_t last_map_write = 0, latched = 0;
        // Each map write overwrites the last, leaving the final one, while `!latched` keeps only
        // the first IF read that shows the vertical blank. That is the poll which sees the flag,
        // not the moment it is raised.
        emu.set_hook([&](harness::Access &a) {
            if (a.write && a.address >= console::map_address && a.address < console::map_address + console::map_size) last_map_write = a.cycle;
            if (!a.write && a.address == hw::if_::address && (a.value & 1) && !latched) latched = a.cycle;
            return true;
        });
        if (!emu.run_to(symbol(ack + ".elf", "main"), limit)) throw std::runtime_error("main never reached");
        // The reference is 256 KiB / 4 = 65,536 words, at 6 cycles each 393,216.
        figures.push_back({"power-on to main", double(emu.cycles()), 412877, 393216,
                           "256 KiB cleared at 6 cycles a word", "cycles"});
        if (!emu.run_to(symbol(ack + ".elf", "infin"), limit)) throw std::runtime_error("idle loop never reached");
        // Taken from the last map write, not from the cycle count at the idle loop, so it ends
        // with the last character drawn.
        figures.push_back({"power-on to report complete", double(last_map_write), 606000, double(latched),
                           "the vertical blank the test waits for", "cycles"});
        figures.push_back({"report drawn after that vertical blank", double(last_map_write - latched), 3200, 0,
                           "", "cycles"});
    }
    {
        harness::Emulator emu(con + ".gba");
        // The three calls are measured in one run, each search going on from where the previous
        // call returned, so the image has to make them in this order. The reference is 96 glyphs x
        // 8 rows = 768 stores at 2 cycles.
        figures.push_back({"init_text", double(call_cycles(emu, symbol(con + ".elf", "_ZN7console9init_textEv"))),
                           24000, 1536, "768 tile-row stores alone", "cycles"});
        // The divisor is the length of the string written, so the two must change together. 1,073
        // cycles would give 37.0 a character.
        figures.push_back({"write, per character", call_cycles(emu, symbol(con + ".elf", "_ZN7console5writeEPKc")) / 29.0,
                           40, 600, "a common text engine", "cycles"});
        // The new line on row 19 scrolls.
        auto on_last_row = [&] { return emu.reg(0) == '\n' && emu.read8(console::cursor_row_address) == 19; };
        // The condition skips earlier characters and new lines that only move the cursor. From row
        // 19 the increment reaches 20 and the whole screen is copied: 20 rows x 32 entries = 640
        // halfwords.
        figures.push_back({"scrolling new line",
                           double(call_cycles(emu, symbol(con + ".elf", "_ZN7console7putcharEi"), on_last_row)), 4000,
                           3200, "640 halfword copies at 5 cycles", "cycles"});
    }
    {
        // Complete when the block's last word is stored, after the screen.
        harness::Emulator emu(frm + ".gba");
        uint64_t done = 0;
        // The value is tested as well as the address, so clearing this memory beforehand does not
        // count as completion.
        emu.set_hook([&](harness::Access &a) {
            if (a.write && a.address == forms::block_address + forms::complete_offset && a.value == forms::complete)
                done = a.cycle;
            return true;
        });
        if (!emu.run_to(symbol(frm + ".elf", "main"), limit)) throw std::runtime_error("forms: main never reached");
        double to_main = double(emu.cycles());
        // Reaching the idle loop is not enough: `done` still 0 means the completion word was never
        // stored.
        if (!emu.run_to(symbol(frm + ".elf", "infin"), limit) || done == 0)
            throw std::runtime_error("forms: report never completed");
        figures.push_back({"power-on to forms report complete", double(done), 460000, to_main,
                           "its power-on to main", "cycles"});
        // Then the block to save RAM and the lines to the debug print, up to the idle loop.
        figures.push_back({"forms save and debug log after that", double(emu.cycles() - done), 20000, 0, "",
                           "cycles"});
    }
    {
        // The same for the controller image, which waits for one vertical blank.
        harness::Emulator emu(ctl + ".gba");
        uint64_t done = 0, vblank = 0;
        emu.set_hook([&](harness::Access &a) {
            if (a.write && a.address == controller::block_address + controller::complete_offset &&
                a.value == controller::complete)
                done = a.cycle;
            // The image runs its vertical blank row last, so this first sighting falls near the
            // end of its report.
            if (!a.write && a.address == hw::if_::address && (a.value & hw::irq_vblank) && !vblank) vblank = a.cycle;
            return true;
        });
        if (!emu.run_to(symbol(ctl + ".elf", "infin"), limit) || done == 0)
            throw std::runtime_error("controller: report never completed");
        figures.push_back({"power-on to controller report complete", double(done), 640000, double(vblank),
                           "the vertical blank it waits for", "cycles"});
        // The emulator now stands at the idle loop, so the difference covers everything after the
        // completion word.
        figures.push_back({"controller save and debug log after that", double(emu.cycles() - done), 40000, 0, "",
                           "cycles"});
    }
    {
        // The dispatch image waits for six vertical blanks; its budget is 12 frames.
        harness::Emulator emu(dsp + ".gba");
        uint64_t done = 0;
        emu.set_hook([&](harness::Access &a) {
            if (a.write && a.address == dispatch::block_address + dispatch::complete_offset &&
                a.value == dispatch::complete)
                done = a.cycle;
            return true;
        });
        // The budget of 12 frames exceeds `limit`, so this run gets 20: an image somewhat over
        // budget still yields a figure to report instead of an exception.
        if (!emu.run_to(symbol(dsp + ".elf", "infin"), 20 * hw::cycles_per_frame) || done == 0)
            throw std::runtime_error("dispatch: report never completed");
        figures.push_back({"power-on to dispatch report complete", double(done), 12.0 * hw::cycles_per_frame, 0, "",
                           "cycles"});
    }
    // Opened at its end, the stream gives the file size as its position.
    std::ifstream image(ack + ".gba", std::ios::binary | std::ios::ate);
    figures.push_back({"image size", double(image.tellg()), 2048, 0, "", "bytes"});
    std::ifstream forms_image(frm + ".gba", std::ios::binary | std::ios::ate);
    figures.push_back({"forms image size", double(forms_image.tellg()), 3328, 0, "", "bytes"});
    std::ifstream controller_image(ctl + ".gba", std::ios::binary | std::ios::ate);
    figures.push_back({"controller image size", double(controller_image.tellg()), 4608, 0, "", "bytes"});
    std::ifstream dispatch_image(dsp + ".gba", std::ios::binary | std::ios::ate);
    figures.push_back({"dispatch image size", double(dispatch_image.tellg()), 6144, 0, "", "bytes"});
    return figures;
}

}  // namespace bench
