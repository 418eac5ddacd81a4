/*
 * Turns the command line into an Arguments record and prints the help for it, both driven by two
 * static tables: commands(), which gives each command a bit, and options(), which gives each
 * option a mask of those bits and a small setter. parse_arguments settles the command first, since
 * its bit decides which options apply, then walks the remaining words and lets the setters store
 * the values. Setters and value parsers refuse input by throwing BadInput, which the parser turns
 * into its one error string. usage() filters the same option table by the same bits, so a new row
 * reaches both the parser and the help.
 */
#include "options.hpp"

#include "commands.hpp"
#include "cores/core.hpp"
#include "input/save_file.hpp"
#include "judge/verdict.hpp"
#include "text/exits.hpp"
#include "text/lines.hpp"
#include "console/layout.hpp"
#include "controller/block.hpp"
#include "dispatch/block.hpp"
#include "forms/block.hpp"

#include <algorithm>
#include <cstdlib>

namespace cartrun {

namespace {

// One bit for each command, so that an option's mask can name several: run | compare is 3, and an
// option applies where mask & bit is not zero. A further command needs the next unused power of
// two.
enum : unsigned { run = 1, compare = 2, decode = 4, header = 8 };

// True when the characters from `from` up to, but not including, `to` are ASCII digits and there
// is at least one. Refusing the empty range is what turns away "", ".5" and "5." in the callers,
// which must keep `to` within the text.
bool digits(const std::string &text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Puts indent before each line of text but the first, as the caller has already printed what
// stands to the left of that one. "a\nb" with an indent of two blanks gives "a\n  b"; no newline
// is added at the end.
std::string wrapped(const std::string &text, const std::string &indent) {
    std::string out;
    size_t start = 0;
    // The test is <= so that a trailing newline still yields its empty last line: for "a\n", of
    // size 2, start becomes 2 and one more round adds a newline and the indent.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += (start ? "\n" + indent : "") + text.substr(start, end - start);
        // Steps over the newline. After the last piece end is text.size(), so start goes past it
        // and the loop stops.
        start = end + 1;
    }
    return out;
}

// An input named once: a second one is refused, not taken over the first.
std::string once(const char *option, const std::optional<std::string> &given, const std::string &value) {
    // --map, --block, --save and --log store through here. The other setters assign directly, so
    // there the last of two good values stands.
    if (given) throw BadInput(std::string(option) + " given twice (" + *given + " and " + value + "): give one");
    return value;
}

// What --help says of a core that can do more than read its screen.
const std::pair<Capability, const char *> described[] = {
    {takes_elf, "stops at the ELF's idle loop (--elf)"},
    {reads_memory, "reads memory (--dump-*)"},
    {needs_boot_rom, "needs a boot ROM (--boot)"},
    {gives_save, "gives save RAM"},
    {gives_log, "gives the debug log"},
};

// The option as the help shows it: "--frames N", or just "--json" for a flag. usage() measures its
// columns with the same string that it prints, so the widths agree.
std::string spelled(const Option &o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

}  // namespace

// Checks the shape before the range, so strtol sees nothing but digits: a sign, a blank or a
// trailing letter is refused before it runs. "007" passes as 7; "0" and "1000001" have the right
// shape and fail the range.
int parse_frames(const std::string &text) {
    const std::string wanted = "--frames wants a whole number from 1 to 1000000, not \"" + text + "\"";
    // Nine digits reach 999999999 at most, which fits even a 32-bit long, so the conversion below
    // cannot overflow. Leading zeros count towards the nine.
    if (!digits(text, 0, text.size()) || text.size() > 9) throw BadInput(wanted);
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 1000000) throw BadInput(wanted);
    return static_cast<int>(value);
}

// Accepts digits, or digits on both sides of one point: "12" and "0.5" pass, while ".5" and "5."
// leave one side empty and "1.2.3" has a point where a digit must be. The shape check also keeps
// out the exponents, hexadecimal forms, "inf" and "nan" that strtod would read.
double parse_seconds(const std::string &text) {
    const std::string wanted = "--timeout wants seconds from 0.5 to 3600, not \"" + text + "\"";
    size_t point = text.find('.');
    bool shaped = point == std::string::npos ? digits(text, 0, text.size())
                                             : digits(text, 0, point) && digits(text, point + 1, text.size());
    if (!shaped || text.size() > 16) throw BadInput(wanted);
    double value = std::strtod(text.c_str(), nullptr);
    // Both bounds are accepted. Written as the negation of the wanted range, the test also refuses
    // a value that compares false with everything.
    if (!(value >= 0.5 && value <= 3600)) throw BadInput(wanted);
    return value;
}

// Built on the first call and kept for the rest of the program, so references and pointers into it
// stay valid. The order of the rows is the order of the help's usage lines and sections.
const std::vector<Command> &commands() {
    static const std::vector<Command> table = {
        {"run", run, "IMAGE",
         "Runs IMAGE on an emulator core until it settles (" + std::to_string(RunOptions{}.quiet_frames) +
             " frames with no\nwrite to video or palette memory, no I/O access and the CPU in one\n"
             "small loop) or for N frames. Prints the screen's text, read from the\n"
             "pixels against the console font ('?' for a cell no glyph fits) or from\n"
             "the tile map for a core without pixels, and a verdict on the report;\n"
             "the forms, controller and dispatch images' row by row (the cores\n"
             "that read memory also hold their result block against the screen).",
         run_command},
        {"compare", compare, "IMAGE",
         "Runs IMAGE on every core at once and prints one table: core and\n"
         "version, rows 1 and 2, row 2 against the hardware's 00000000, and the\n"
         "verdict; for the forms, controller and dispatch images, a line per\n"
         "row and a column per core beside the hardware's documented result. A\n"
         "core whose emulator is not found is listed as not installed; one that\n"
         "cannot run or breaks is listed as failed, with the reason.",
         compare_command},
        {"decode", decode, "[PNG]",
         "Reads a screenshot PNG from any emulator: 240x160 or an integer\n"
         "multiple of it, any two colours, any PNG colour type; or, with --map, a\n"
         "raw dump of the tile map; with --block, of the forms, controller or\n"
         "dispatch image's result block, or with --save, a save file holding\n"
         "that block (alone, or held against the screen); with --log, the lines an\n"
         "emulator printed through the debug print. Same output and exit codes\n"
         "as run.",
         decode_command},
        {"header", header, "IMAGE",
         "Prints the cartridge header's fields. --fix and --logo need --output or\n"
         "--in-place; a file is only replaced once the new one is complete.",
         header_command},
    };
    return table;
}

// The rows are searched by parse_arguments and printed by usage() in this order. Option holds a
// plain function pointer, so a setter must be a lambda without captures and get what it needs
// through its two parameters. A setter that refuses a value throws before it assigns, which leaves
// the field as it was. Flags have a null value name, and their setters ignore the text they are
// passed.
const std::vector<Option> &options() {
    // The default figures in the help are taken from this struct, so they follow a change made
    // there. frames / 60 is a whole-number division and drops any part of a second.
    const RunOptions defaults;
    static const std::vector<Option> table = {
        {"--frames", "N", run | compare,
         "run at most N frames (default " + std::to_string(defaults.frames) + ", " +
             std::to_string(defaults.frames / 60) + " s of emulated time);\nnot with --core " + cores_that(counts_frames, false) +
             ", which counts none",
         [](Arguments &a, const std::string &v) { a.frames = parse_frames(v); }},
        {"--timeout", "SECONDS", run | compare,
         "stop a run after SECONDS of wall time (default " + seconds_text(defaults.timeout_seconds) +
             ");\ncompare: each core within it",
         [](Arguments &a, const std::string &v) { a.timeout = parse_seconds(v); }},
        {"--core", "NAME", run, "the core to run on (default " + std::string(all_cores().front()->name) +
                                    "; all are listed below)",
         [](Arguments &a, const std::string &v) { a.core = v; }},
        {"--png", "FILE", run, "also write the last frame as a 240x160 RGB PNG\n(cores with pixels)",
         [](Arguments &a, const std::string &v) {
             // The parser only makes sure that a value was given, not that it has any text:
             // "--png=" arrives here as an empty string.
             if (v.empty()) throw BadInput("--png needs a file name");
             a.png = v;
         }},
        {"--dump-map", "FILE", run,
         "also write screen block 8, the tile map, as decode --map\nreads it (cores " + cores_that(reads_memory) + ")",
         [](Arguments &a, const std::string &v) { a.dump_map = v; }},
        {"--dump-block", "FILE", run,
         "also write the result block (the controller or dispatch\nimage's when the screen shows its report, else the forms\nimage's), as decode --block reads it\n(cores " + cores_that(reads_memory) + ")",
         [](Arguments &a, const std::string &v) { a.dump_block = v; }},
        {"--dump-save", "FILE", run,
         "also write the " + std::to_string(hw::sram_size) + " bytes of save RAM, as decode --save\nreads them (cores " + cores_that(reads_memory | gives_save) + ")",
         [](Arguments &a, const std::string &v) { a.dump_save = v; }},
        {"--elf", "FILE", run | compare,
         "cores that stop at the idle loop (" + cores_that(takes_elf) +
             "): stop at the\nsymbol infin of FILE, instead of where a libmgba run\nsettles",
         [](Arguments &a, const std::string &v) { a.elf = v; }},
        {"--boot", "FILE", run | compare,
         "a 16 KiB boot ROM file for the cores that need one\n(" + cores_that(needs_boot_rom) +
             ";\ndefault: boot.bin beside the cartrun executable, else\nthe installed share/cartrun/boot.bin);\n" +
             cores_that(boots_given_file) + "\nrun their own boot code unless it is given",
         [](Arguments &a, const std::string &v) { a.boot = v; }},
        {"--json", nullptr, run | compare | decode, "print one JSON object instead of text, also on bad input",
         [](Arguments &a, const std::string &) { a.json = true; }},
        {"--markdown", nullptr, compare, "print the table in Markdown instead, as the README shows it",
         [](Arguments &a, const std::string &) { a.markdown = true; }},
        {"--sheet", "FILE", compare,
         "also write one PNG of every core's screen side by side,\neach labelled with the core, its version and how it\n"
         "stands (a core without pixels redrawn from its rows,\none that failed with its reason)",
         [](Arguments &a, const std::string &v) {
             if (v.empty()) throw BadInput("--sheet needs a file name");
             a.sheet = v;
         }},
        {"--record", "PATH", run | compare | decode,
         "also write the result as its expected-results file: run\nand decode to the file PATH, compare to\n"
         "PATH/IMAGE/CORE.json for every core installed (IMAGE the\nimage's file name without .gba)",
         [](Arguments &a, const std::string &v) {
             if (v.empty()) throw BadInput("--record needs a file or folder name");
             a.record = v;
         }},
        {"--expect", "PATH", run | compare | decode,
         "hold the result against its expected-results file (PATH\nas for --record) and print each difference; the exit\n"
         "status is then 0 when every result is the recorded one,\nelse 1 (a core not installed is not checked)",
         [](Arguments &a, const std::string &v) {
             if (v.empty()) throw BadInput("--expect needs a file or folder name");
             a.expect = v;
         }},
        {"--map", "FILE", decode,
         "instead of a PNG, a raw dump of screen block 8 (" + std::to_string(console::map_size) +
             "\nbytes, the tile map at " + hex(console::map_address, 8) + ") or of all of video\nmemory (" +
             std::to_string(hw::vram_size) + " bytes)",
         [](Arguments &a, const std::string &v) { a.map = once("--map", a.map, v); }},
        {"--block", "FILE", decode,
         "a raw dump of the forms image's result block (" + std::to_string(forms::block_size) +
             "\nbytes at " + hex(forms::block_address, 8) + "), of the controller image's (" +
             std::to_string(controller::block_size) + "\nbytes at " + hex(controller::block_address, 8) +
             "), of the dispatch image's (" + std::to_string(dispatch::block_size) + "\nbytes at " +
             hex(dispatch::block_address, 8) + ") or of all of external work\nRAM (" +
             std::to_string(hw::ewram_size) + " bytes)",
         [](Arguments &a, const std::string &v) { a.block = once("--block", a.block, v); }},
        {"--save", "FILE", decode,
         "a save file holding the result block behind its record\nheader: " + std::to_string(save_sizes[0]) +
             ", " + std::to_string(save_sizes[1]) + " or " + std::to_string(save_sizes[2]) + " bytes of save RAM\nfrom " +
             hex(hw::sram, 8) + " (a flash cartridge's or an emulator's\n.sav), each with up to " +
             std::to_string(max_save_footer) + " bytes of footer, or just the\nrecord; judged as --block",
         [](Arguments &a, const std::string &v) { a.save = once("--save", a.save, v); }},
        {"--log", "FILE", decode,
         "a text file of the lines an emulator printed through\nmGBA's debug print (a level, a category, a timestamp or\n"
         "a prefix before each line, other lines between, are\nskipped): judged as the screen, or held against the\n"
         "screen or map given with it",
         [](Arguments &a, const std::string &v) { a.log = once("--log", a.log, v); }},
        {"--image", "NAME", decode,
         "the image that ran (" + image_names() + "):\na screen, map, block or save of another image is bad input,\nnaming both",
         [](Arguments &a, const std::string &v) {
             // The name is only tested here. a.image keeps the text, so code that needs the Image
             // value has to look it up again.
             if (image_named(v) == Image::none) throw BadInput("unknown image " + v + " (known: " + image_names() + ")");
             a.image = v;
         }},
        {"--fix", nullptr, header, "rewrite the complement check",
         [](Arguments &a, const std::string &) { a.fix = true; }},
        {"--logo", "FILE", header, "copy a 156-byte logo to 0x04..0x9F (and fix)",
         [](Arguments &a, const std::string &v) { a.logo = v; }},
        {"--output", "FILE", header, "write the result to FILE",
         [](Arguments &a, const std::string &v) { a.output = v; }},
        {"--in-place", nullptr, header, "write the result over IMAGE",
         [](Arguments &a, const std::string &) { a.in_place = true; }},
    };
    return table;
}

// The result is filled as far as the line made sense, so the caller must test `error` before
// acting on it. How many operands a command takes is not checked here. The words "--frames=60" and
// "game.gba" give the command "run", 60 frames and one positional.
Arguments parse_arguments(const std::vector<std::string> &args, std::optional<std::string> &error) {
    Arguments a;
    error.reset();
    auto mistake = [&](const std::string &message) {
        if (!error) error = message;
    };
    size_t i = 0;
    // run is the command when none is named: i stays 0, and the first word is then read as an
    // option or operand like the others.
    unsigned bit = run;
    a.command = "run";
    // "help" counts only as the first word and ends the parse, so whatever follows it is neither
    // stored nor checked.
    if (!args.empty() && args[0] == "help") {
        a.help = true;
        return a;
    }
    // A command's name counts only as the first word, and i = 1 steps over it. An image file that
    // is itself called "decode" can therefore be given as "run decode".
    for (const Command &c : commands()) {
        if (!args.empty() && args[0] == c.name) {
            a.command = c.name;
            bit = c.bit;
            i = 1;
        }
    }
    bool more_options = true;
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        // Operands are the words without a leading dash, the empty word, a lone "-", and whatever
        // comes after "--".
        if (!more_options || arg.empty() || arg[0] != '-' || arg == "-") {
            a.positional.push_back(arg);
            continue;
        }
        // The first "--" is dropped. A second one is caught by the test above and becomes an
        // operand.
        if (arg == "--") {
            more_options = false;
            continue;
        }
        // --help and --version apply to every command and so stand outside the option table. They
        // do not end the loop, so a mistake later in the line is still recorded.
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        if (arg == "--version") {
            a.version = true;
            continue;
        }
        // An optional, to tell "--png=", whose value is given but empty, from "--png", which takes
        // its value from the next word.
        std::optional<std::string> value;
        size_t equals = arg.find('=');
        // Splits at the first '=' only: "--png=a=b.png" becomes the name "--png" and the value
        // "a=b.png". A word with a single dash stays whole.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        const Option *option = nullptr;
        // The pointer leads into the static table, so it is still good after this loop.
        for (const Option &o : options())
            if (arg == o.name) option = &o;
        if (!option) {
            mistake("unknown option " + arg);
            continue;
        }
        if (!option->value && value) {
            mistake(arg + " takes no value");
            continue;
        }
        if (option->value && !value) {
            if (i + 1 >= args.size()) {
                mistake(arg + " needs a value");
                continue;
            }
            // Takes the next word whatever it looks like: in "--png --json" the file name is
            // "--json" and the flag is not set. ++i keeps the outer loop from reading the word a
            // second time.
            value = args[++i];
        }
        // Comes after the value has been taken, so that a misplaced option does not leave its
        // value behind as an operand. With "decode --core X shot.png" the mask is 1 and the bit 4,
        // the mistake is recorded, and X does not end up among the positionals.
        if (!(option->commands & bit)) {
            mistake(arg + " does not apply to " + a.command);
            // A flag is still heard, so that --json answers even this in JSON.
            if (!option->value) option->set(a, "");
            continue;
        }
        // An option that wants a value has one by now, so the empty fallback is for flags.
        // Catching BadInput here lets the rest of the line be read; other exceptions go on to the
        // caller.
        try {
            option->set(a, value.value_or(""));
        } catch (const BadInput &e) {
            mistake(e.what());
        }
    }
    return a;
}

std::string version_line() { return std::string("cartrun ") + CARTRUN_VERSION + "\n"; }

// Builds four parts: a synopsis of each command, a section for each with its options, the cores
// and what they can do, and the exit statuses. The synopsis and the core lines are broken at 80
// columns here, while the help texts bring their own line breaks and are only indented.
std::string usage() {
    std::string text;
    for (const Command &c : commands()) {
        // text is empty only for the first command. The later ones get as many blanks as "usage: "
        // has characters, so the commands stand in one column.
        std::string line = std::string(text.empty() ? "usage: " : "       ") + "cartrun " +
                           (c.bit == run ? "[run]" : c.name) + " " + c.operand;
        const std::string indent(line.size() + 1, ' ');
        std::string out;
        for (const Option &o : options()) {
            if (!(o.commands & c.bit)) continue;
            std::string item = " [" + spelled(o) + "]";
            // A line of exactly 80 characters still fits. An item is never split: the line is
            // moved to out and the item starts the next one.
            if (line.size() + item.size() > 80) {
                out += line + "\n";
                // One blank less than indent, because item begins with a blank itself. After
                // "usage: cartrun [run] IMAGE", 26 characters, the next line starts with 26 blanks
                // and its first bracket stands below the one above.
                line = indent.substr(0, indent.size() - 1);
            }
            line += item;
        }
        text += out + line + "\n";
    }
    text += "       cartrun --help\n       cartrun --version\n";
    for (const Command &c : commands()) {
        const std::string indent(8, ' ');
        std::string name = c.name;
        // Pads the name to eight columns, the width of the indent: "run" gets 5 blanks, "compare"
        // 1. Names must not be longer than eight, as the unsigned difference would wrap round to a
        // huge count.
        text += "\n" + name + std::string(8 - name.size(), ' ') + wrapped(c.help, indent) + "\n";
        // The widest option of this command has to be known before the first is printed. For run
        // it is 17 ("--timeout SECONDS"), so "--frames N", 10 long, is followed by 9 blanks, and
        // the help starts after 21 columns, the same width + 4 that wrapped() gets as its indent.
        size_t width = 0;
        for (const Option &o : options())
            if (o.commands & c.bit) width = std::max(width, spelled(o).size());
        for (const Option &o : options()) {
            if (!(o.commands & c.bit)) continue;
            std::string item = spelled(o);
            text += "  " + item + std::string(width + 2 - item.size(), ' ') +
                    wrapped(o.help, std::string(width + 4, ' ')) + "\n";
        }
    }
    text += "\ncores (--core NAME; compare runs every one):\n";
    size_t width = 0;
    for (const Core *core : all_cores()) width = std::max(width, std::string(core->name).size());
    for (const Core *core : all_cores()) {
        std::string name = core->name;
        // One of the two phrases is put in for each core, so the list below is never empty.
        std::vector<std::string> can = {core->can(gives_pixels) ? "reads the rendered pixels"
                                                                : "reads the tile map, no --png"};
        for (const auto &[capability, words] : described)
            if (core->can(capability)) can.push_back(words);
        // The reverse of the loop above: this capability is mentioned where it is missing, because
        // it is the lack that rules out an option.
        if (!core->can(counts_frames)) can.push_back("counts no frames, no --frames");
        std::string line = "  " + name + std::string(width + 2 - name.size(), ' ') + core->title + ":";
        for (size_t i = 0; i < can.size(); ++i) {
            const std::string item = " " + can[i] + (i + 1 < can.size() ? ";" : "");
            if (line.size() + item.size() > 80) {
                text += line + "\n";
                // Together with the blank that begins each item this makes width + 4, the column
                // where the core's title starts.
                line = std::string(width + 3, ' ');
            }
            line += item;
        }
        text += line + "\n";
    }
    // Written out by hand and tied to no table, so a change to what a command returns has to be
    // repeated here.
    text +=
        "\n"
        "exit status (run, decode; compare: 0 only when every core that is installed\n"
        "shows the hardware's result, else the worst of them):\n"
        "  0  the report matches the hardware (IF reads 00000000 after the acknowledge;\n"
        "     every documented row of the forms report; every documented row of the\n"
        "     controller report that was measured; every documented value of the\n"
        "     dispatch report, which no core stopped in)\n"
        "  1  a report was shown but differs from the hardware (the verdict says how,\n"
        "     naming the forms, controller or dispatch rows; a dispatch report\n"
        "     stopped in a row), or the screen and the memory disagree (a result\n"
        "     block that is not the screen's, or says otherwise)\n"
        "  2  no report: the screen is blank or its report still being drawn (a\n"
        "     screenshot or dump taken too early), the image never settled, the run\n"
        "     was stopped at --timeout, or the core failed\n"
        "  3  bad input: a missing, unreadable or malformed file, a dump taken wrong\n"
        "     (byte-swapped, from another address, of another layout version, a map\n"
        "     with no console tiles) or of another image than the screen or map given\n"
        "     with it, bad arguments, a run that cannot be set up (the temporary\n"
        "     folder missing, read-only or full, a path too long for the emulator), or\n"
        "     standard output that cannot be written\n"
        "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP): every emulator killed and\n"
        "     reaped, its temporary folders removed, no report\n"
        "exit status (header):\n"
        "  0  header valid, or written\n"
        "  1  complement check invalid (printing only)\n"
        "  3  bad input\n";
    return text;
}

}  // namespace cartrun
