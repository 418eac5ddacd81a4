// my-emulator: a stand-in for an emulator's headless front end, for the
// tests of the CI kit. It runs IMAGE on libmgba for N frames and writes what
// it is asked for, as a user's own front end would:
//   my-emulator [--headless] [--frames N] OUTPUT... IMAGE
//   OUTPUT: --screenshot FILE (240x160 PNG) | --dump ADDRESS:SIZE=FILE (SIZE
//           bytes of memory from ADDRESS, any range) | --save FILE (the 32 KiB
//           of save RAM) | --log FILE (the debug print's lines)
// STANDIN_FRAMES, when set, takes the place of N, and STANDIN_POKE=ADDRESS=BYTE
// changes that byte in every dump that holds it: a misbehaving emulator.
#include "emulator.hpp"
#include "hardware/gba.hpp"
#include "tool.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Dump {
    uint32_t address = 0, size = 0;
    std::string path;
};

[[noreturn]] void usage(const std::string &why) {
    std::fprintf(stderr, "my-emulator: %s\n", why.c_str());
    std::exit(64);
}

uint32_t number(const std::string &text, const std::string &what) {
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || value > 0xFFFFFFFFul) usage("bad " + what + " " + text);
    return static_cast<uint32_t>(value);
}

Dump dump_of(const std::string &word) {
    size_t colon = word.find(':'), equals = word.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) usage("cannot dump " + word);
    Dump d;
    d.address = number(word.substr(0, colon), "address");
    d.size = number(word.substr(colon + 1, equals - colon - 1), "size");
    d.path = word.substr(equals + 1);
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int frames = 300;
    std::string png, save, log;
    std::vector<Dump> dumps;
    if (args.empty()) usage("no image");
    const size_t last = args.size() - 1;  // IMAGE
    size_t i = 0;
    while (i < last) {
        const std::string a = args[i++];
        if (a == "--headless") continue;
        if (i >= last) usage(a + " needs a value, then the image");
        const std::string v = args[i++];
        if (a == "--frames") frames = static_cast<int>(number(v, "frame count"));
        else if (a == "--screenshot") png = v;
        else if (a == "--save") save = v;
        else if (a == "--log") log = v;
        else if (a == "--dump") dumps.push_back(dump_of(v));
        else usage("unknown option " + a);
    }
    if (const char *f = std::getenv("STANDIN_FRAMES")) frames = static_cast<int>(number(f, "STANDIN_FRAMES"));
    try {
        harness::Emulator emu(args[last]);
        emu.run_frames(frames);
        if (!png.empty()) tool::write_png(png, {screen::width, screen::height, emu.screen()}, tool::Format::rgb8);
        const char *poke = std::getenv("STANDIN_POKE");
        const std::string poked = poke ? poke : "";
        const size_t equals = poked.find('=');
        if (poke && equals == std::string::npos) usage("STANDIN_POKE wants ADDRESS=BYTE");
        for (const Dump &d : dumps) {
            std::vector<uint8_t> bytes;
            for (uint32_t at = 0; at < d.size; ++at) bytes.push_back(emu.read8(d.address + at));
            if (poke) {
                const uint32_t address = number(poked.substr(0, equals), "address");
                if (address - d.address < d.size) bytes[address - d.address] = static_cast<uint8_t>(number(poked.substr(equals + 1), "byte"));
            }
            tool::write(d.path, bytes);
        }
        if (!save.empty()) {
            std::vector<uint8_t> bytes;
            for (uint32_t at = 0; at < hw::sram_size; ++at) bytes.push_back(emu.read8(hw::sram + at));
            tool::write(save, bytes);
        }
        if (!log.empty()) {
            std::ofstream out(log);
            for (const harness::DebugLine &line : emu.debug_log()) out << "[GBA Debug] " << line.text << "\n";
            if (!out.flush()) usage("cannot write " + log);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "my-emulator: %s\n", e.what());
        return 1;
    }
    return 0;
}
