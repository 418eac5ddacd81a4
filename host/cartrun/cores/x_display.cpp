#include "x_display.hpp"

#include "core.hpp"
#include "text/lines.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

namespace cartrun {

const std::string x_server = "Xvfb";
const std::string key_sender = "xdotool";

namespace {

// An X authority file with one MIT-MAGIC-COOKIE-1 of 16 random bytes for
// any display (family FamilyWild, no address, no display number): the X
// server takes it with -auth, and only the programs given it as XAUTHORITY
// can connect. Each field is a big-endian 16-bit length and its bytes.
std::string authority() {
    auto field = [](const std::string &bytes) {
        return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xFF)} + bytes;
    };
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random() & 0xFF);
    return std::string("\xFF\xFF") + field("") + field("") + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

// Whether a program accepts connections on the Unix socket at `path`.
bool listened_on(const std::string &path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

}  // namespace

std::string x_display_missing() {
    if (process::find_program(x_server).empty()) return x_server + " not found (Debian package xvfb)";
    if (process::find_program(key_sender).empty()) return key_sender + " not found (Debian package xdotool)";
    return "";
}

bool ended_by_itself(const process::Result &r) {
    return r.status != process::Result::Status::stopped && r.status != process::Result::Status::timed_out;
}

std::string how_it_ended(const process::Result &r) {
    if (r.status == process::Result::Status::exited) return "status " + std::to_string(r.exit_code);
    if (r.status == process::Result::Status::signalled) return "signal " + std::to_string(r.signal);
    return process::to_string(r.status);
}

// The socket and lock file an X server on display N makes in /tmp (with
// -displayfd Xvfb makes no lock), which it removes when it ends unless it
// is killed first. Listed with the cleanup on a signal while this lives;
// remove_if_left() removes them once the server has ended: the lock if it
// still names the server, the socket if no one listens on it.
class XDisplay::Files {
public:
    explicit Files(const std::string &number) : socket_(".X11-unix/X" + number), lock_(".X" + number + "-lock") {
        tmp_ = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        process::Listing listing;
        if (tmp_ < 0 || !listing.ok()) return;
        slots_[0] = process::list_file(tmp_, socket_);
        slots_[1] = process::list_file(tmp_, lock_);
    }
    ~Files() {
        {
            process::Listing listing;
            for (int slot : slots_)
                if (slot >= 0) process::unlist_file(slot);
        }
        if (tmp_ >= 0) ::close(tmp_);
    }
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    void remove_if_left(pid_t server) {
        if (tmp_ < 0) return;
        std::ifstream lock("/tmp/" + lock_);
        long pid = 0;
        if (lock >> pid && pid == server) ::unlinkat(tmp_, lock_.c_str(), 0);
        struct stat info {};
        if (::fstatat(tmp_, socket_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !listened_on("/tmp/" + socket_))
            ::unlinkat(tmp_, socket_.c_str(), 0);
    }

private:
    std::string socket_, lock_;  // in /tmp
    int tmp_ = -1;
    int slots_[2] = {-1, -1};
};

XDisplay::XDisplay(const std::string &folder, double seconds, double grace_seconds)
    : folder_(folder), cookie_file_(folder + "/Xauthority") {
    std::string cookie;
    try {
        cookie = authority();
    } catch (const std::exception &error) {
        throw BadInput(std::string("no random cookie for the X server: ") + error.what());
    }
    if (!process::write_text(cookie_file_, cookie)) {
        throw BadInput("cannot write " + cookie_file_ + ": " + process::error_text(errno));
    }
    process::Options x;
    x.argv = {x_server, "-displayfd", "1", "-auth", cookie_file_, "-nolisten", "tcp", "-noreset",
              "-screen", "0", "640x480x24"};
    plain_messages(x);
    x.home = folder;
    x.deadline_seconds = seconds;
    x.grace_seconds = grace_seconds;
    x.output_cap = 1 << 16;
    const auto start = std::chrono::steady_clock::now();
    server_ = std::make_unique<process::Background>(x);
    std::string number;
    server_->wait_for(
        [&](const std::string &out, const std::string &) {
            size_t end = out.find('\n');
            if (end == std::string::npos) return false;
            number = out.substr(0, end);
            return true;
        },
        seconds);
    waited_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return;
    files_ = std::make_unique<Files>(number);
    display_ = ":" + number;
}

XDisplay::~XDisplay() { stop(); }

std::string XDisplay::problem(const std::string &timeout) {
    if (!display_.empty()) return "";
    const process::Result &r = stop();
    return ended_by_itself(r) ? x_server + " ended (" + how_it_ended(r) + ") before giving a display: " +
                                    last_line(r.err + r.message)
                              : x_server + " gave no display in the " + seconds_text(waited_) + " it had (timeout " +
                                    timeout + ")";
}

std::vector<std::string> XDisplay::environment() const {
    return {"DISPLAY=" + display_, "XAUTHORITY=" + cookie_file_};
}

process::Result XDisplay::send(const std::vector<std::string> &arguments, double seconds) {
    process::Options press;
    press.argv = {key_sender};
    press.argv.insert(press.argv.end(), arguments.begin(), arguments.end());
    press.environment = environment();
    plain_messages(press);
    press.home = folder_;
    press.deadline_seconds = seconds;
    press.output_cap = 1 << 16;
    return process::run(press);
}

const process::Result &XDisplay::stop() {
    const process::Result &r = server_->stop();
    if (files_) files_->remove_if_left(r.pid);
    return r;
}

}  // namespace cartrun
