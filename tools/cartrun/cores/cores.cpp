#include "core.hpp"

namespace cartrun {

const std::vector<const Core *> &all_cores() {
    static const std::vector<const Core *> cores = {&mgba_core, &vba_core, &mednafen_core, &ares_core};
    return cores;
}

const Core *find_core(const std::string &name) {
    for (const Core *core : all_cores())
        if (name == core->name) return core;
    return nullptr;
}

}  // namespace cartrun
