// cartrun: runs a test cartridge image headlessly on an emulator core, or
// reads a screenshot, a dump, a save file or a debug log of one, and
// compares its report with the hardware; also shows and repairs cartridge
// headers.
#include "commands.hpp"
#include "input/files.hpp"
#include "text/exits.hpp"
#include "options.hpp"
#include "output/json.hpp"
#include "output/text.hpp"
#include "process.hpp"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace cartrun;

namespace {

// The command's row of the table runs it; --help prints the table,
// --version the release.
int dispatch(const Arguments &a) {
    if (a.help) {
        print(usage());
        return 0;
    }
    if (a.version) {
        print(version_line());
        return 0;
    }
    for (const Command &c : commands())
        if (a.command == c.name) return c.handler(a);
    throw BadInput("unknown command " + a.command);
}

// Bad input: one line on stderr and, for --json, one object on stdout.
int refuse(const Arguments &a, const std::string &message) {
    process::park_if_ending();
    std::fprintf(stderr, "cartrun: %s\n", printable(message).c_str());
    if (a.json) print(error_json(message, exit_bad_input));
    return exit_bad_input;
}

}  // namespace

int main(int argc, char **argv) {
    Arguments a;
    int code = exit_bad_input;
    // Past a file size limit (ulimit -f) a write fails and says so, instead
    // of the signal ending the process with nothing said or removed.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        process::install_cleanup();
        std::optional<std::string> mistake;
        a = parse_arguments(std::vector<std::string>(argv + 1, argv + argc), mistake);
        code = mistake ? refuse(a, *mistake) : dispatch(a);
    } catch (const BadInput &error) {
        code = refuse(a, error.what());
    } catch (const std::bad_alloc &) {
        code = refuse(a, "out of memory");
    } catch (const std::exception &error) {
        code = refuse(a, error.what());
    }
    if (int error = flush_stdout()) {
        std::fprintf(stderr, "cartrun: cannot write standard output: %s\n", std::strerror(error));
        return exit_bad_input;
    }
    return code;
}
