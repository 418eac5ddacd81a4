#include "background.hpp"

#include <chrono>
#include <exception>
#include <system_error>

namespace process {

namespace {
using clock = std::chrono::steady_clock;
}

Background::Background(Options options) {
    auto done = options.done;
    options.done = [this, done](const std::string &out, const std::string &err) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Output only grows, so equal sizes mean nothing new.
            if (out.size() != out_.size() || err.size() != err_.size()) {
                out_ = out;
                err_ = err;
                changed_.notify_all();
            }
            if (stopping_) return true;
        }
        return done && done(out, err);
    };
    // The thread that starts the child stays in run() until it is reaped,
    // so the child's parent-death signal cannot fire early.
    auto body = [this, options] {
        Result result;
        try {
            result = run(options);
        } catch (...) {  // out of resources, or of memory: stop() throws it
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = std::move(result);
        out_ = result_.out;  // also what came after the last look, or without one
        err_ = result_.err;
        ended_ = true;
        changed_.notify_all();
    };
    try {
        thread_ = std::thread(body);
    } catch (const std::system_error &error) {
        throw OutOfResources("cannot start a thread for " + options.argv.at(0) + ": " + error.code().message());
    }
}

Background::~Background() { end(); }

bool Background::wait_for(const std::function<bool(const std::string &, const std::string &)> &ready,
                          double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto until = clock::now() + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, seconds)));
    bool ok = changed_.wait_until(lock, until, [&] { return ended_ || ready(out_, err_); });
    return ok && ready(out_, err_);
}

bool Background::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !ended_;
}

void Background::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

const Result &Background::stop() {
    end();
    if (failure_) std::rethrow_exception(failure_);
    return result_;
}

}  // namespace process
