// A program kept running alongside other work, e.g. a display server for an
// emulator, or the emulator while another program sends it keys: `run` on
// a thread of its own. Its deadline and output cap still hold; stop() or
// destruction ends it sooner, in the same way. Starting it throws
// OutOfResources when no thread can be made for it.
#pragma once

#include "run.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace process {

class Background {
public:
    explicit Background(Options options);
    ~Background();  // stop()
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Waits until `ready` holds for what it printed so far (true), or it
    // ended, or `seconds` passed (false).
    bool wait_for(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                  double seconds);
    // False once it has ended and been reaped.
    bool running();
    // Stops it (status `stopped` unless it ended first), waits until it is
    // reaped and says how it ended. Later calls give the same. Throws what
    // run() threw when it could not be started (OutOfResources, bad_alloc).
    const Result &stop();

private:
    void end();  // stops it and waits, without a word
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;  // printed so far
    bool stopping_ = false, ended_ = false;
    Result result_;
    std::exception_ptr failure_;  // what run() threw
    std::thread thread_;
};

}  // namespace process
