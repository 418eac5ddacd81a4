#include "core.hpp"

#include "gbajs.hpp"
#include "iodine.hpp"
#include "process.hpp"

#include <cstdio>

namespace cartrun {

const std::vector<const Core *> &all_cores() {
    static const std::vector<const Core *> cores = {&mgba_core, &vba_core, &mednafen_core, &mame_core, &ares_core,
                                                    &gbajs::core, &iodine::core};
    return cores;
}

const Core *find_core(const std::string &name) {
    for (const Core *core : all_cores())
        if (name == core->name) return core;
    return nullptr;
}

std::string find_emulator(const std::string &name) {
    std::string found = process::find_program(name);
    return found.empty() ? process::find_program("/usr/games/" + name) : found;
}

std::string stopped_after(double seconds) { return "stopped after " + seconds_text(seconds); }

}  // namespace cartrun
