/*
 * Keeps the list of emulator cores, walked in order or searched by name, and words run times for
 * messages; libmgba stands first because compare hands its outcome to the cores after it.
 */
#include "core.hpp"

#include <cstdio>

namespace cartrun {

const std::vector<const Core *> &all_cores() {
    static const std::vector<const Core *> cores = {&mgba_core, &vba_core, &mednafen_core, &mame_core, &ares_core};
    return cores;
}

const Core *find_core(const std::string &name) {
    for (const Core *core : all_cores())
        if (name == core->name) return core;
    return nullptr;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    std::string shown = text;
    // 20.0 shows as "20 s", while 2.5 stays "2.5 s".
    if (shown.size() > 2 && shown.compare(shown.size() - 2, 2, ".0") == 0) shown.resize(shown.size() - 2);
    return shown + " s";
}

std::string stopped_after(double seconds) { return "stopped after " + seconds_text(seconds); }

}  // namespace cartrun
