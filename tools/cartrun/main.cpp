// cartrun: runs the acknowledge cartridge image headlessly, or reads a
// screenshot of it, and compares its report with the hardware; also shows
// and repairs cartridge headers.
#include "files.hpp"
#include "header.hpp"
#include "png_io.hpp"
#include "report.hpp"
#include "cores/core.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

using namespace cartrun;

namespace {

// 64 MiB, 67,108,864 bytes, of the PNG file as stored.
constexpr size_t max_png_size = 64u << 20;
constexpr size_t max_logo_file = 1u << 20;  // read, then checked for 156 bytes

const char usage[] =
    "usage: cartrun [run] IMAGE [--frames N] [--png FILE] [--json] [--core NAME]\n"
    "                          [--elf FILE] [--timeout SECONDS]\n"
    "       cartrun compare IMAGE [--json] [--frames N] [--elf FILE] [--timeout SECONDS]\n"
    "       cartrun decode PNG [--json]\n"
    "       cartrun header IMAGE [--fix] [--logo FILE] [--output FILE | --in-place]\n"
    "       cartrun --help\n"
    "\n"
    "run     Runs IMAGE on the emulator core until it settles (30 frames with no\n"
    "        write to video or palette memory, no I/O access and the CPU in one\n"
    "        small loop)\n"
    "        or for N frames (default 300, 5 s of emulated time). Prints the\n"
    "        screen's text read from the pixels against the console font ('?' for\n"
    "        a cell no glyph fits) and a verdict on the report.\n"
    "          --png FILE   also write the last frame as a 240x160 RGB PNG\n"
    "          --json       print one JSON object instead of text\n"
    "          --core NAME  emulator core: mgba (libmgba, the default) or vba\n"
    "                       (VisualBoyAdvance under its debugger: stops at the\n"
    "                       idle loop and reads the tile map; no --png)\n"
    "          --elf FILE   vba: stop at the symbol infin of FILE, instead of\n"
    "                       where a libmgba run of IMAGE settles\n"
    "          --timeout S  vba: give up after S seconds (default 20)\n"
    "compare Runs IMAGE on every core and prints one table: core and version,\n"
    "        rows 1 and 2, the verdict and row 2 against the hardware's\n"
    "        00000000. A core that is not installed is listed as such.\n"
    "decode  Reads a screenshot PNG from any emulator: 240x160 or an integer\n"
    "        multiple of it, any two colours, any PNG colour type; same output\n"
    "        and exit codes as run.\n"
    "header  Prints the cartridge header's fields.\n"
    "          --fix          rewrite the complement check\n"
    "          --logo FILE    copy a 156-byte logo to 0x04..0x9F (and fix)\n"
    "          --output FILE  write the result to FILE\n"
    "          --in-place     write the result over IMAGE\n"
    "        --fix and --logo need --output or --in-place; a file is only\n"
    "        replaced once the new one is complete.\n"
    "\n"
    "exit status (run, decode; compare: the worst of the cores that ran):\n"
    "  0  the report matches the hardware (IF reads 00000000 after the acknowledge)\n"
    "  1  a report was shown but differs from the hardware (the verdict says how)\n"
    "  2  no report: the screen is blank or the image never settled\n"
    "  3  bad input: a missing, unreadable or malformed file, or bad arguments\n"
    "exit status (header):\n"
    "  0  header valid, or written\n"
    "  1  complement check invalid (printing only)\n"
    "  3  bad input\n";

// The command line after parsing. Empty strings mean that an option was not given, which the
// commands test with empty(); rules that tie several options together are checked by the commands,
// not by parse.
struct Arguments {
    std::string command;  // run, decode, header
    std::vector<std::string> positional;
    int frames = 300;
    double timeout = 20;
    std::string png, core = "mgba", logo, output, elf;
    bool json = false, fix = false, in_place = false, help = false;
};

// Returns a value that surely fits an int, since the upper bound is checked while it is still a
// long.
int parse_frames(const std::string &text) {
    // strtol reports overflow through errno and does not clear it on success, so an older error
    // would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // The end pointer catches trailing text: "12x" converts to 12 but stops at the x and is
    // refused.
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 1000000) {
        throw BadInput("--frames wants a whole number from 1 to 1000000, not \"" + text + "\"");
    }
    return static_cast<int>(value);
}

double parse_seconds(const std::string &text) {
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused too: every
    // comparison with NaN is false.
    if (text.empty() || *end != '\0' || errno != 0 || !(value >= 0.5 && value <= 3600)) {
        throw BadInput("--timeout wants seconds from 0.5 to 3600, not \"" + text + "\"");
    }
    return value;
}

// Goes through the words once, from left to right. The command has to be the first word, since
// each option is checked against it as soon as it is met; options and file names may then mix
// freely. Throws BadInput at the first word it cannot accept, even after --help.
Arguments parse(int argc, char **argv) {
    Arguments a;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (!args.empty() && (args[0] == "run" || args[0] == "decode" || args[0] == "header" || args[0] == "compare")) {
        a.command = args[0];
        i = 1;
    } else if (!args.empty() && args[0] == "help") {
        a.help = true;
        return a;
    } else {
        // Without a command the first word is left for the loop, so "cartrun game.gba --json"
        // works like "cartrun run game.gba --json". A file that is itself called "decode" can be
        // given as "./decode" or after "--".
        a.command = "run";
    }
    bool options = true;
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty word count as file names, as does everything after "--".
        if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
            a.positional.push_back(arg);
            continue;
        }
        std::string value;
        bool has_value = false;
        size_t equals = arg.find('=');
        // Splits "--frames=60" into "--frames" and "60". has_value is kept apart from the text so
        // that "--png=" counts as an empty value and does not swallow the next word.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            has_value = true;
        }
        // Gives the value after the equals sign, or else consumes the next word by moving the
        // loop's index. That word is taken as it is, even if it starts with a dash.
        auto take = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= args.size()) throw BadInput(arg + " needs a value");
            return args[++i];
        };
        // Called before take, so an option of another command is reported as such and not as
        // lacking a value.
        auto allowed = [&](std::initializer_list<const char *> commands) {
            for (const char *c : commands) {
                if (a.command == c) return;
            }
            throw BadInput(arg + " does not apply to " + a.command);
        };
        // Refuses a value on a plain switch: "--json=no" is an error and does not turn JSON on.
        auto flag = [&]() {
            if (has_value) throw BadInput(arg + " takes no value");
        };
        if (arg == "--") {
            options = false;
        } else if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--frames") {
            allowed({"run", "compare"});
            a.frames = parse_frames(take());
        } else if (arg == "--png") {
            allowed({"run"});
            a.png = take();
            if (a.png.empty()) throw BadInput("--png needs a file name");
        } else if (arg == "--core") {
            allowed({"run"});
            a.core = take();
        } else if (arg == "--elf") {
            allowed({"run", "compare"});
            a.elf = take();
        } else if (arg == "--timeout") {
            allowed({"run", "compare"});
            a.timeout = parse_seconds(take());
        } else if (arg == "--json") {
            allowed({"run", "decode", "compare"});
            flag();
            a.json = true;
        } else if (arg == "--fix") {
            allowed({"header"});
            flag();
            a.fix = true;
        } else if (arg == "--logo") {
            allowed({"header"});
            a.logo = take();
        } else if (arg == "--output") {
            allowed({"header"});
            a.output = take();
        } else if (arg == "--in-place") {
            allowed({"header"});
            flag();
            a.in_place = true;
        } else {
            throw BadInput("unknown option " + arg);
        }
    }
    return a;
}

void print(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Returns a reference into `a`, so the result must not outlive the arguments. With two names the
// message shows the second, the first one too many.
const std::string &one_file(const Arguments &a, const char *what) {
    if (a.positional.empty()) throw BadInput(std::string("missing ") + what + " (see cartrun --help)");
    if (a.positional.size() > 1) throw BadInput("more than one " + std::string(what) + ": " + a.positional[1]);
    return a.positional[0];
}

// Parses an image's header; a refusal names the file.
Header checked_header(const std::vector<uint8_t> &image, const std::string &path) {
    try {
        return parse_header(image);
    } catch (const BadInput &error) {
        throw BadInput(path + ": " + error.what());
    }
}

// The common end of run and decode: a live run and a screenshot are judged and printed by the same
// code, and the verdict supplies the exit status.
int report(const Arguments &a, const Outcome &outcome, const std::string &input) {
    Verdict verdict = judge(outcome);
    print(a.json ? json_report(outcome, verdict, input) : text_report(outcome, verdict));
    return verdict.exit_code;
}

RunOptions run_options(const Arguments &a) {
    RunOptions options;
    options.frames = a.frames;
    options.elf = a.elf;
    options.timeout_seconds = a.timeout;
    return options;
}

// Runs the usable cores one after another and prints only once all are done, so a core that throws
// ends the command with no table at all.
int compare(const Arguments &a) {
    const std::string &image = one_file(a, "IMAGE");
    // The parsed header is dropped; the call is there to refuse a bad image before any core
    // starts.
    checked_header(read_file(image, max_image_size, "image"), image);
    RunOptions options = run_options(a);
    std::vector<CoreResult> cores;
    // A reallocation would move the outcomes and leave that pointer dangling. One slot per core is
    // enough because the loop adds one result for each.
    cores.reserve(all_cores().size());  // `options.reference` points into it
    for (const Core *core : all_cores()) {
        CoreResult &c = cores.emplace_back(CoreResult{core->name, core->title, std::nullopt, Verdict{}});
        // A core that is not usable keeps its entry with an empty outcome and a default verdict,
        // so that the output still has something to list.
        if (core->probe(options).usable) {
            c.outcome = core->run(image, options);
            c.verdict = judge(*c.outcome);
        }
        // libmgba runs first: the others stop where it settled, without a second run.
        if (core == &mgba_core && c.outcome) options.reference = &*c.outcome;
    }
    print(a.json ? compare_json(cores, image) : compare_text(cores));
    return compare_exit(cores);
}

// Checks the image, the core's name and the options that depend on the core before the run, so a
// mistake costs no emulation time.
int run(const Arguments &a) {
    const std::string &image = one_file(a, "IMAGE");
    checked_header(read_file(image, max_image_size, "image"), image);
    const Core *core = find_core(a.core);
    if (!core) {
        std::string known;
        for (const Core *c : all_cores()) known += (known.empty() ? "" : ", ") + std::string(c->name);
        throw BadInput("unknown core " + a.core + " (built in: " + known + ")");
    }
    // The 20 is the default in Arguments and stands for "not given"; the two have to change
    // together.
    if (core == &mgba_core && (!a.elf.empty() || a.timeout != 20)) {
        throw BadInput("--elf and --timeout go with --core vba");
    }
    // Not every core delivers a picture, and value() below throws on an empty one.
    if (!a.png.empty() && !core->pixels) {
        throw BadInput("core " + a.core + " gives no pixels for --png");
    }
    refuse_same_file(a.png, {image, a.elf});
    Outcome outcome = core->run(image, run_options(a));
    // Written before the report is printed: if the file cannot be written, the command ends with
    // the error and prints no report.
    if (!a.png.empty()) write_file_atomic(a.png, encode_png(outcome.picture.value()));
    return report(a, outcome, image);
}

// Builds an Outcome from the pixels alone, leaving the fields that only a running core can fill at
// their defaults.
int decode(const Arguments &a) {
    const std::string &path = one_file(a, "PNG");
    std::vector<uint8_t> bytes = read_file(path, max_png_size, "screenshot");
    screen::Picture picture;
    int scale = 0;
    // Errors from these two calls get the file name added here; read_file stays outside because
    // its messages already contain it.
    try {
        picture = load_png(bytes);
        scale = scale_of(picture);
    } catch (const BadInput &error) {
        throw BadInput(path + ": " + error.what());
    }
    Outcome outcome;
    outcome.source = "png";
    outcome.rows = screen::decode(picture, scale);
    return report(a, outcome, path);
}

// Prints the header, or changes a copy of the image in memory and writes that out. The option
// checks come first, so a wrong combination is refused before any file is read.
int header(const Arguments &a) {
    const std::string &path = one_file(a, "IMAGE");
    // Splits the two modes: a change needs exactly one destination, and plain printing accepts
    // none.
    bool change = a.fix || !a.logo.empty();
    if (!a.output.empty() && a.in_place) throw BadInput("--output and --in-place exclude each other");
    if (change && a.output.empty() && !a.in_place) {
        throw BadInput("--fix and --logo need --output FILE or --in-place");
    }
    if (!change && (!a.output.empty() || a.in_place)) {
        throw BadInput("--output and --in-place go with --fix or --logo");
    }
    // With --in-place the target is the image itself, so an empty name takes its place among the
    // inputs; the logo file is still compared with the target.
    if (change) refuse_same_file(a.in_place ? path : a.output, {a.in_place ? std::string() : path, a.logo});
    std::vector<uint8_t> image = read_file(path, max_image_size, "image");
    Header before = checked_header(image, path);
    if (!change) {
        print(describe(before));
        return before.complement_valid() ? 0 : 1;
    }
    if (!a.logo.empty()) {
        std::vector<uint8_t> logo = read_file(a.logo, max_logo_file, "logo");
        // The read limit lies far above 156 bytes so that a slightly wrong file reaches this
        // check: one of 157 bytes is told its real size.
        if (logo.size() != logo_size) {
            throw BadInput("logo " + a.logo + " must be exactly 156 bytes, not " + std::to_string(logo.size()));
        }
        set_logo(image, logo);
    }
    if (a.fix) fix_complement(image);
    const std::string &target = a.in_place ? path : a.output;
    write_file_atomic(target, image);
    // Parsed again from the changed bytes, so the fields shown are those just written, and nothing
    // is printed if the write failed.
    print(describe(parse_header(image)) + "wrote " + target + "\n");
    return 0;
}

}  // namespace

// Help is looked at before the command, so "cartrun header --help" needs no image. Once parsing
// succeeds the command is one of four, which leaves run for the last line. Every exception ends in
// one line on stderr and the bad-input status; the handler for std::exception must stay last,
// since the other two types derive from it.
int main(int argc, char **argv) {
    try {
        Arguments a = parse(argc, argv);
        if (a.help) {
            print(usage);
            return 0;
        }
        if (a.command == "decode") return decode(a);
        if (a.command == "header") return header(a);
        if (a.command == "compare") return compare(a);
        return run(a);
    } catch (const BadInput &error) {
        std::fprintf(stderr, "cartrun: %s\n", error.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "cartrun: out of memory\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cartrun: %s\n", error.what());
    }
    return exit_bad_input;
}
