#include "core.hpp"

#include "ares.hpp"
#include "gbajs.hpp"
#include "input/files.hpp"
#include "iodine.hpp"
#include "mame.hpp"
#include "mednafen.hpp"
#include "mgba.hpp"
#include "process.hpp"
#include "vba.hpp"

namespace cartrun {

const std::vector<const Core *> &all_cores() {
    static const std::vector<const Core *> cores = {&mgba::core,  &vba::core,   &mednafen::core, &mame::core,
                                                    &ares::core,  &gbajs::core, &iodine::core};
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

void plain_messages(process::Options &child) {
    child.environment.push_back("LC_ALL=C");
    child.unset.push_back("LANGUAGE");
}

std::unique_ptr<process::TempDir> private_folder(const std::string &name) {
    try {
        return std::make_unique<process::TempDir>("cartrun-" + name);
    } catch (const std::exception &error) {
        throw BadInput(error.what());
    }
}

}  // namespace cartrun
