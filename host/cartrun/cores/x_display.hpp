// A private X server (Xvfb) for one emulator run, and key presses sent to
// it with xdotool. Only the programs given environment() can connect: the
// server takes a random cookie from an authority file in the run's folder.
#pragma once

#include "process.hpp"

#include <memory>
#include <string>
#include <vector>

namespace cartrun {

extern const std::string x_server;   // "Xvfb"
extern const std::string key_sender; // "xdotool"

// Why the X server or the key sender cannot be run here (not found, with
// the Debian package to install); empty when both can.
std::string x_display_missing();

// A child that ended, or could not start, before cartrun stopped it.
bool ended_by_itself(const process::Result &r);
// "status 1", "signal 11", or the process status's name.
std::string how_it_ended(const process::Result &r);

class XDisplay {
public:
    // Starts the server, its files in `folder`, within `seconds`. Throws
    // BadInput when the cookie file cannot be made.
    XDisplay(const std::string &folder, double seconds, double grace_seconds);
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // ":N" once the server gave its display; empty when it did not, and
    // then problem() says why, within `timeout` (as the run was given it).
    const std::string &name() const { return display_; }
    std::string problem(const std::string &timeout);
    // DISPLAY and XAUTHORITY for a program that draws on it.
    std::vector<std::string> environment() const;
    bool running() { return server_->running(); }
    // A key sender's run with `arguments` (e.g. "key", "F11") on this
    // display, within `seconds`.
    process::Result send(const std::vector<std::string> &arguments, double seconds);
    // Stops the server and removes the socket and lock it may leave.
    const process::Result &stop();

private:
    std::string folder_, cookie_file_, display_;
    double waited_ = 0;  // seconds it had to give its display
    std::unique_ptr<process::Background> server_;
    class Files;
    std::unique_ptr<Files> files_;
};

}  // namespace cartrun
