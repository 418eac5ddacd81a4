/*
 * Drives an emulator's text debugger as a child process and turns what it prints into a Result.
 * run() checks the breakpoint and image, writes a temporary configuration, hands the commands from
 * script() to execute() as standard input, and gives the captured stdout to parse_output(). The
 * two text functions form one contract: each address the parser insists on must be covered by a
 * dump command in the script. Parsed values reach the caller only if the child ended by itself and
 * stopped at the requested address. version() uses the same process runner just to read the
 * version text.
 */
#include "vba.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

extern char **environ;

namespace vba {

namespace {

// The debugger prints 256 bytes per dump command, 16 per line.
constexpr uint32_t dump_bytes = 256;

// Eight lowercase digits, zero padded and without "0x", for debugger commands as well as messages:
// 0x3000 gives "00003000".
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// %g drops trailing zeros, so 10.0 reads "10" and 0.25 reads "0.25".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Returns -1 for anything that is not a hex digit, so callers test the sign. parse_dump_line()
// also uses this to find where a group ends.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `count` hex digits at `pos`, if they are all there.
bool read_hex(const std::string &s, size_t pos, size_t count, uint32_t &value) {
    // On failure `value` keeps what it held; it is written only after all digits have passed.
    if (pos + count > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = hex_digit(s[pos + i]);
        if (d < 0) return false;
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 0x1f. More than eight
        // digits would push the first ones out, so callers ask for eight at most.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// One line of an mb/mh/mw dump: "AAAAAAAA" then 16 bytes as 16, 8 or 4
// space-separated groups of 2, 4 or 8 digits, then a space and the ASCII
// column. `width` is the digits per group.
bool parse_dump_line(const std::string &line, uint32_t &address, size_t &width,
                     std::vector<uint32_t> &values) {
    // `address` may already be set when the line is then refused, so it means something only after
    // a true return.
    if (!read_hex(line, 0, 8, address) || line.size() < 10 || line[8] != ' ') return false;
    size_t end = 9;
    while (end < line.size() && hex_digit(line[end]) >= 0) ++end;
    // The length of the first group selects the format; the loop below then demands the same width
    // from the remaining groups.
    width = end - 9;
    if (width != 2 && width != 4 && width != 8) return false;
    // 16 bytes are 32 digits, so width 4 means 8 values and width 2 means 16.
    size_t count = 32 / width;
    // The caller passes the same vector for line after line, so earlier values have to go.
    values.clear();
    size_t pos = 9;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!read_hex(line, pos, width, v)) return false;
        pos += width;
        // A space is required after the last group too, so a line cut off inside or right after
        // its digits is refused.
        if (pos >= line.size() || line[pos] != ' ') return false;
        ++pos;
        values.push_back(v);
    }
    return true;
}

// "IE       = 0001" as printed by "io misc".
bool parse_register_line(const std::string &line, std::string &name, uint32_t &value) {
    size_t eq = line.find(" = ");
    if (eq == std::string::npos || eq == 0) return false;
    // The name ends at the first space, which drops the padding that lines up the equals signs.
    name = line.substr(0, line.find(' '));
    size_t pos = eq + 3;
    size_t digits = line.size() - pos;
    // The digits must run to the end of the line, and more than eight would not fit 32 bits. Any
    // trailing text makes read_hex() fail.
    if (digits == 0 || digits > 8) return false;
    return read_hex(line, pos, digits, value);
}

// Commands come from a pipe, so several prompts can pile up in front of one printed line; the loop
// removes them all.
std::string strip_prompts(std::string line) {
    static const std::string prompt = "debugger> ";
    while (line.compare(0, prompt.size(), prompt) == 0) line.erase(0, prompt.size());
    // A carriage return left in place would count as a digit in parse_register_line() and get the
    // line refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Finds the last line that is not empty: "a\nb\n\n" gives "b", and text made only of line ends
// gives "".
std::string last_line(const std::string &text) {
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    size_t begin = text.find_last_of('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end - begin + 1);
}

// ---- child processes ----

struct Capture {
    int spawn_error = 0;   // errno of a failed start
    // Also true when a signal not sent by execute() ended the child; wait_status tells the two
    // apart.
    bool exited = false;   // ended by itself
    bool timed_out = false;
    // The final drain can set this as well, so it may come together with exited or timed_out.
    // run() therefore tests it before timed_out.
    bool capped = false;
    // Raw waitpid() status, meaningful only when spawn_error is 0.
    int wait_status = 0;
    // Stays 0 when no child was started.
    pid_t pid = 0;
    std::string out, err;
};

// The -1 makes a second call harmless: close_all() can run over descriptors closed earlier without
// hitting a number that has been reused since.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs argv[0] (looked up in PATH) in its own process group with `input`
// already waiting on its standard input, which stays open until it ends.
// Collects stdout and stderr up to `cap` bytes together. After the time
// limit, or once the cap is passed, the group gets SIGKILL. The child is
// always reaped.
Capture execute(const std::vector<std::string> &args, const std::string &input,
                double time_limit_seconds, size_t cap, bool sdl_dummy) {
    Capture c;
    // -1 marks an end that is not open, so close_all() works from any early return.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    };
    // Close-on-exec keeps these ends out of the new program; only the dup2 copies made below
    // survive. A write end leaking into another child would hold back end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        c.spawn_error = errno;
        close_all();
        return c;
    }
    // The input is written before the start, so no write can meet a
    // closed pipe. It has to fit in the pipe.
    long capacity = fcntl(in[1], F_GETPIPE_SZ);
    // Nobody reads the pipe yet, so writing more than it holds would block forever.
    if (capacity > 0 && input.size() > static_cast<size_t>(capacity)) {
        c.spawn_error = E2BIG;
        close_all();
        return c;
    }
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 need not set errno, so EIO makes sure spawn_error is not 0.
            c.spawn_error = errno ? errno : EIO;
            close_all();
            return c;
        }
        written += static_cast<size_t>(n);
    }

    std::vector<std::string> env_strings;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        // rfind(..., 0) == 0 tests for a prefix. Inherited entries are dropped because, with two
        // entries of one name, a lookup commonly finds the first.
        if (sdl_dummy && (entry.rfind("SDL_VIDEODRIVER=", 0) == 0 ||
                          entry.rfind("SDL_AUDIODRIVER=", 0) == 0))
            continue;
        env_strings.push_back(entry);
    }
    if (sdl_dummy) {
        env_strings.push_back("SDL_VIDEODRIVER=dummy");
        env_strings.push_back("SDL_AUDIODRIVER=dummy");
    }
    // These hold pointers into env_strings and arg_copy, so neither may change between here and
    // the spawn. The copy exists because argv needs writable characters and `args` is const.
    std::vector<char *> envp, argv;
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_copy = args;
    for (auto &s : arg_copy) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 stay open in the new
    // program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_init(&attr);
    // An ignored signal and the signal mask both pass through exec. The child gets an empty mask
    // and default handling instead, whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // 0 asks for a new group whose id is the child's own pid, which is what lets kill(-pid) below
    // reach its descendants.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // As long as this process held out[1] or err[1], reading would never meet end of file. in[1]
    // stays open so that the child sees no end of input after the script.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    // posix_spawnp() returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        c.spawn_error = rc;
        close_all();
        return c;
    }
    c.pid = pid;

    using clock = std::chrono::steady_clock;
    // Counted from after the start, on a clock that changes of the system time do not move. A
    // negative limit acts as 0.
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, time_limit_seconds)));
    // Counts bytes read, not bytes kept, so it can pass the cap.
    size_t total = 0;
    bool out_open = true, err_open = true;
    auto take = [&](int fd, std::string &into, bool &open) {
        char buffer[8192];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With cap 100, total 90 and 20 bytes read, room is 10: ten bytes are kept, total
            // becomes 110 and capped is set. Later reads keep nothing but still empty the pipe.
            size_t room = cap > total ? cap - total : 0;
            into.append(buffer, std::min(room, static_cast<size_t>(n)));
            total += static_cast<size_t>(n);
            if (total > cap) c.capped = true;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of file or a real error. After EINTR or EAGAIN the stream stays open for the
            // next round.
            open = false;
        }
    };
    auto pump = [&](int timeout_ms) {
        pollfd fds[2];
        nfds_t count = 0;
        // A stream at end of file is left out, since poll() would report its hangup at once every
        // time and the loop would spin.
        if (out_open) fds[count++] = {out[0], POLLIN, 0};
        if (err_open) fds[count++] = {err[0], POLLIN, 0};
        // The child can close both streams and go on running; sleeping stands in for poll() so the
        // caller's loop does not spin.
        if (count == 0) {
            ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return;
        }
        // A timeout and an interrupted poll() are treated alike: the callers loop and check their
        // own deadlines.
        if (::poll(fds, count, timeout_ms) <= 0) return;
        for (nfds_t i = 0; i < count; ++i) {
            // A hangup without data must be read too, because the read returning 0 is what marks
            // the stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == out[0]) take(out[0], c.out, out_open);
            else take(err[0], c.err, err_open);
        }
    };

    for (;;) {
        // Has it ended? (Not reaped yet, so its pid and group stay ours.)
        siginfo_t info;
        // With WNOHANG waitid() also returns 0 when the child has not ended. The cleared si_pid is
        // what shows the difference.
        std::memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            c.exited = true;
            break;
        }
        // Tested after the check for an end, so a child that finished in the last slice counts as
        // exited rather than capped or timed out.
        if (c.capped) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            c.timed_out = true;
            break;
        }
        // Slices of at most 50 ms bound how late the end is noticed when a descendant keeps the
        // pipes open and silent. With 30 ms left the slice is 30.
        pump(static_cast<int>(std::min<long long>(left.count(), 50)));
    }

    // The whole group: the emulator if still running and anything it left.
    ::kill(-pid, SIGKILL);
    // With every writer gone the pipes reach end of file; read what is left.
    const auto drain_deadline = clock::now() + std::chrono::seconds(2);
    while ((out_open || err_open) && clock::now() < drain_deadline) pump(20);

    // Reaped only after the group kill: until then the dead child keeps its pid taken, so the
    // signal cannot reach a stranger's group.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.wait_status = status;
    close_all();
    return c;
}

// run() reports these as not installed. EACCES is included because a PATH search can end with it
// when a folder may not be entered.
bool not_found(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES; }

// Settings read after the system's: no sound, so nothing paces emulation
// to real time; no throttle; draw few frames.
const char *config_text =
    "soundOff=1\n"
    "throttle=0\n"
    "autoFrameSkip=0\n"
    "frameSkip=9\n"
    "pauseWhenInactive=0\n"
    "useBios=0\n";

// Returns the path, or "" with `error` filled in. On success the caller has to unlink the file,
// and only after the child has ended.
std::string write_config(std::string &error) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vba-cartrun-XXXXXX.cfg";
    // Replaces the six X in the string itself and leaves the last 4 characters, ".cfg", alone, so
    // `path` then holds the real name.
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) {
        error = "cannot create a configuration file in " + path.substr(0, path.rfind('/')) +
                ": " + std::strerror(errno);
        return "";
    }
    size_t length = std::strlen(config_text);
    // A short write counts as a failure, so the emulator never starts with half the settings.
    bool good = ::write(fd, config_text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    if (!good) {
        ::unlink(path.c_str());
        error = "cannot write " + path;
        return "";
    }
    return path;
}

}  // namespace

const char *to_string(Result::Status status) {
    switch (status) {
    case Result::Status::ok: return "ok";
    case Result::Status::no_breakpoint: return "no_breakpoint";
    case Result::Status::not_installed: return "not_installed";
    case Result::Status::failed: return "failed";
    }
    // Reached only by a value outside the cases above.
    return "?";
}

// The debugger takes these lines in order: set the breakpoint, continue, and after the stop dump
// map, cursor and registers. For Thumb at 0x08000100 the text begins "bt 08000100", then "c".
std::string script(uint32_t breakpoint, bool thumb) {
    std::string s = std::string(thumb ? "bt " : "ba ") + hex32(breakpoint) + "\nc\n";
    // Two bytes per map entry. 1024 entries would make 2048 bytes and so 8 dump commands; a size
    // that is no multiple of 256 gets one more dump that runs past the end.
    const uint32_t map_bytes = map_columns * map_rows * 2;
    for (uint32_t offset = 0; offset < map_bytes; offset += dump_bytes)
        s += "mh " + hex32(map_address + offset) + "\n";
    // Dumps more than needed; parse_output() takes the first two bytes.
    s += "mb " + hex32(cursor_address) + "\n";
    s += "io misc\n";
    // The "y" answers the question that "q" raises, so the child ends by itself instead of waiting
    // for the time limit.
    s += "q\ny\n";
    return s;
}

// Finds the announcement, gathers the lines after it into maps, and only then checks that nothing
// is missing. The order of the dumps in the text therefore does not matter.
Result parse_output(const std::string &text) {
    Result r;
    // "Breakpoint 0 reached"
    size_t at = 0, after = std::string::npos;
    while ((at = text.find("Breakpoint ", at)) != std::string::npos) {
        // 11 is the length of "Breakpoint ", and the 8 below that of " reached".
        size_t pos = at + 11, digits = pos;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits > pos && text.compare(digits, 8, " reached") == 0) {
            after = digits + 8;
            break;
        }
        // A match without a number or without " reached" is passed over; moving behind it makes
        // sure the search ends.
        at = pos;
    }
    if (after == std::string::npos) {
        r.status = Result::Status::no_breakpoint;
        r.message = "the debugger output announces no breakpoint reached";
        return r;
    }

    std::map<uint32_t, uint16_t> halfwords;
    std::map<uint32_t, uint8_t> bytes;
    std::map<std::string, uint32_t> registers;
    bool have_stop = false;
    // Text before the announcement is cut off, so nothing printed earlier can pass for the stop or
    // for a dump.
    std::istringstream lines(text.substr(after));
    std::string line;
    std::vector<uint32_t> values;
    while (std::getline(lines, line)) {
        line = strip_prompts(line);
        uint32_t address;
        size_t width;
        // A stop line cannot pass as a dump: its second space makes the first group zero digits
        // wide.
        if (parse_dump_line(line, address, width, values)) {
            for (size_t i = 0; i < values.size(); ++i) {
                // Halfwords lie two bytes apart: value 3 of the line at 0x06000010 belongs to
                // 0x06000016. Dumps of width 8 are recognised but not stored.
                if (width == 4) halfwords[address + 2 * i] = static_cast<uint16_t>(values[i]);
                if (width == 2) bytes[address + i] = static_cast<uint8_t>(values[i]);
            }
            continue;
        }
        // The stop is shown as "AAAAAAAA  <code> <instruction>".
        if (!have_stop && read_hex(line, 0, 8, address) && line.compare(8, 2, "  ") == 0) {
            r.stop_address = address;
            have_stop = true;
            continue;
        }
        std::string name;
        uint32_t value;
        if (parse_register_line(line, name, value)) registers[name] = value;
    }

    // Failure is assumed from here on; each check returns with its own message, and only passing
    // all of them reaches ok.
    r.status = Result::Status::failed;
    if (!have_stop) {
        r.message = "the debugger output has no stop address after the breakpoint";
        return r;
    }
    // May be left partly filled when an entry is missing, so the map counts only with status ok.
    r.map.assign(map_columns * map_rows, 0);
    for (size_t i = 0; i < r.map.size(); ++i) {
        // Entry 33, for example, comes from map_address + 66.
        uint32_t address = map_address + 2 * static_cast<uint32_t>(i);
        auto found = halfwords.find(address);
        if (found == halfwords.end()) {
            r.message = "the debugger output has no tile map entry at 0x" + hex32(address);
            return r;
        }
        r.map[i] = found->second;
    }
    // The byte at cursor_address is the column, the one after it the row.
    for (uint32_t i = 0; i < 2; ++i) {
        auto found = bytes.find(cursor_address + i);
        if (found == bytes.end()) {
            r.message = "the debugger output has no byte at 0x" + hex32(cursor_address + i);
            return r;
        }
        (i == 0 ? r.cursor_column : r.cursor_row) = found->second;
    }
    // Looked up with find() first, because operator[] below would quietly create a missing
    // register with value 0.
    for (const char *name : {"IE", "IF", "IME"}) {
        auto found = registers.find(name);
        if (found == registers.end()) {
            r.message = std::string("the debugger output has no ") + name + " register";
            return r;
        }
    }
    r.ie = static_cast<uint16_t>(registers["IE"]);
    r.if_ = static_cast<uint16_t>(registers["IF"]);
    r.ime = static_cast<uint16_t>(registers["IME"]);
    r.status = Result::Status::ok;
    r.message = "stopped at 0x" + hex32(r.stop_address);
    return r;
}

// Returns the word after the key, ended by white space or the end of the text, or "" when the key
// is absent.
std::string parse_version(const std::string &text) {
    static const std::string key = "VisualBoyAdvance version ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = text.find_first_of(" \t\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Causes are tested from the outside in: failed start, output cap, time limit, no breakpoint,
// incomplete dump, wrong address. Returns that set no status leave the one a new Result starts
// with.
Result run(const std::string &image_path, const Options &options) {
    Result r;
    // Bit 0 only marks Thumb code: 0x08000101 becomes 0x08000100, the form compared with the stop
    // address below.
    uint32_t breakpoint = options.thumb ? options.breakpoint & ~1u : options.breakpoint;
    const std::string kind = options.thumb ? "Thumb" : "ARM";
    if (breakpoint == 0) {
        r.message = "no breakpoint address given";
        return r;
    }
    // ARM instructions are four bytes long and aligned: 0x08000102 & 3 is 2, so it is refused.
    if (!options.thumb && (breakpoint & 3)) {
        r.message = "ARM breakpoint 0x" + hex32(breakpoint) + " is not word aligned";
        return r;
    }
    if (::access(image_path.c_str(), R_OK) != 0) {
        r.message = "cannot read image " + image_path + ": " + std::strerror(errno);
        return r;
    }
    std::string error;
    // The file has to last until execute() returns, which it does only after the child is reaped;
    // it is removed right after that.
    std::string config = write_config(error);
    if (config.empty()) {
        r.message = error;
        return r;
    }
    // "--": an image name starting with '-' is not taken for an option.
    Capture c = execute({options.executable, "-d", "-c", config, "--", image_path},
                        script(breakpoint, options.thumb), options.time_limit_seconds,
                        options.output_cap, true);
    ::unlink(config.c_str());

    // Copied before any verdict, so the failures below still carry the pid and the output.
    r.pid = c.pid;
    r.output = c.out;
    r.errors = c.err;
    r.version = parse_version(c.err);
    if (c.spawn_error) {
        r.status = not_found(c.spawn_error) ? Result::Status::not_installed : Result::Status::failed;
        r.message = "cannot start " + options.executable + ": " + std::strerror(c.spawn_error) +
                    (not_found(c.spawn_error) ? " (Debian package visualboyadvance)" : "");
        return r;
    }
    if (c.capped) {
        r.message = options.executable + " printed more than " +
                    std::to_string(options.output_cap) + " bytes; killed";
        return r;
    }
    // Parsed before the time limit is judged, because the message depends on whether the
    // breakpoint was announced.
    Result parsed = parse_output(c.out);
    if (c.timed_out) {
        // Its stdout is block buffered, so a killed run may have shown nothing.
        if (parsed.status == Result::Status::no_breakpoint) {
            r.status = Result::Status::no_breakpoint;
            r.message = options.executable + " did not reach the " + kind + " breakpoint at 0x" +
                        hex32(breakpoint) + " within " + seconds_text(options.time_limit_seconds) +
                        " seconds; killed";
        } else {
            r.message = options.executable + " stopped at the breakpoint but did not finish within " +
                        seconds_text(options.time_limit_seconds) + " seconds; killed";
        }
        return r;
    }
    // waitpid() without WUNTRACED reports only ended children, so what did not exit was ended by a
    // signal.
    std::string exit_text = WIFEXITED(c.wait_status)
                                ? "status " + std::to_string(WEXITSTATUS(c.wait_status))
                                : "signal " + std::to_string(WTERMSIG(c.wait_status));
    if (parsed.status == Result::Status::no_breakpoint) {
        r.message = options.executable + " exited (" + exit_text +
                    ") without reaching the breakpoint: " + last_line(c.err);
        return r;
    }
    if (parsed.status != Result::Status::ok) {
        r.message = parsed.message;
        return r;
    }
    // Both sides are without the Thumb bit here, so a plain comparison will do.
    if (parsed.stop_address != breakpoint) {
        r.message = options.executable + " stopped at 0x" + hex32(parsed.stop_address) +
                    " instead of the breakpoint at 0x" + hex32(breakpoint);
        return r;
    }
    r.status = Result::Status::ok;
    r.message = parsed.message;
    r.map = std::move(parsed.map);
    r.cursor_column = parsed.cursor_column;
    r.cursor_row = parsed.cursor_row;
    r.ie = parsed.ie;
    r.if_ = parsed.if_;
    r.ime = parsed.ime;
    r.stop_address = parsed.stop_address;
    return r;
}

std::string version(const std::string &executable) {
    // 10 seconds and 65536 bytes at most. The exit status is ignored, since help text may come
    // with any.
    Capture c = execute({executable, "--help"}, "", 10, 1 << 16, true);
    if (c.spawn_error || c.timed_out) return "";
    // The newline keeps the end of stderr from running into stdout.
    return parse_version(c.err + "\n" + c.out);
}

}  // namespace vba
