/*
 * Runs one program to its end under a deadline, an output cap and resource limits, and returns its
 * output, exit and peak memory. The order in run matters: pipes, input, environment and argument
 * arrays are made first, then the child is forked and listed under a lock, watched in a poll loop,
 * its group ended, strays ended, and the pipes drained last. Threads running programs at once
 * share a list of leaders and its mutex, so that none ends another's child. Failures for lack of
 * system resources are thrown, while others come back in the result.
 */
#include "run.hpp"

#include "cleanup.hpp"
#include "environment.hpp"
#include "stop.hpp"
#include "temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>

namespace process {

namespace {

using clock = std::chrono::steady_clock;

// Resets the descriptor to -1, so a later close_all skips it and cannot close a number that
// another thread has since been given.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

double since(clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); }

clock::duration seconds(double s) {
    return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// Leaders of the runs in progress, in every thread. Held while a child is
// forked and listed, and while strays are looked for, so that no thread
// takes another's new child for a stray.
std::mutex runs_mutex;
std::vector<pid_t> runs;

// A negative value leaves the inherited limit alone. Soft and hard limits are set together, so an
// unprivileged program cannot raise its own again.
void limit(int resource, long value) {
    if (value < 0) return;
    struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    ::setrlimit(resource, &limit);
}

}  // namespace

// Errors that say the system or user is short of descriptors, memory or processes; run throws
// OutOfResources for these instead of returning a failed result.
bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// How many more threads this user may start, or -1 when no limit applies (unlimited, or root) or
// none can be read. With a limit of 4096 and 100 threads counted it gives 3996; with a limit of 50
// it gives 0, not -50.
long tasks_left() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || ::geteuid() == 0) return -1;
    // The kernel counts every thread whose real user is this one.
    const std::string uid = std::to_string(::getuid());
    long count = 0;
    DIR *proc = ::opendir("/proc");
    if (!proc) return -1;
    while (const struct dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // A process that ended since the folder was listed yields no lines here and so adds
        // nothing.
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                std::string real;
                // The first field after "Uid:" is the real user. The kernel prints that line
                // before "Threads:", so the flag is settled by the time the count is read.
                ours = fields >> real && real == uid;
            } else if (ours && line.rfind("Threads:", 0) == 0) {
                count += std::atol(line.c_str() + 8);
            }
        }
    }
    ::closedir(proc);
    return std::max(0L, static_cast<long>(limit.rlim_cur) - count);
}

std::string error_text(int error) {
    if (error == EFBIG) return "File too large (past the file size limit, ulimit -f)";
    return std::strerror(error);
}

const char *to_string(Result::Status status) {
    switch (status) {
    case Result::Status::exited: return "exited";
    case Result::Status::signalled: return "signalled";
    case Result::Status::stopped: return "stopped";
    case Result::Status::timed_out: return "timed out";
    case Result::Status::capped: return "output capped";
    case Result::Status::not_found: return "not found";
    case Result::Status::failed: return "failed";
    }
    return "?";
}

// Called in the child right after fork, with the pid the parent had before it. The child becomes
// leader of its own group, so a kill of the group reaches what it starts but not the parent. On
// false the parent is already gone and the caller has to exit.
bool contain_child(pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The request covers only a parent alive when it is made.
    return ::getppid() == parent;
}

Result run(const Options &options) {
    Result r;
    // Taken before the setup, so the time spent on folders and pipes counts towards the deadline
    // and the reported seconds.
    const auto start = clock::now();
    if (options.argv.empty()) {
        r.message = "no program given";
        return r;
    }
    const std::string program = find_program(options.argv[0]);
    if (program.empty()) {
        r.status = Result::Status::not_found;
        r.message = options.argv[0] + " not found";
        return r;
    }
    // Lives until run returns or throws, so the private folder outlasts the child and is then
    // removed on every path; a home given by the caller is never put in here.
    std::optional<TempDir> own_home;
    std::string home = options.home;
    if (home.empty()) {
        try {
            own_home.emplace("cartrun-home");
        } catch (const std::exception &error) {
            r.message = error.what();
            return r;
        }
        home = own_home->path();
        // A child that runs as another user owns its private folder.
        if (options.user >= 0 && ::chown(home.c_str(), static_cast<uid_t>(options.user),
                                         static_cast<gid_t>(options.group >= 0 ? options.group : -1)) != 0) {
            r.message = "cannot hand " + home + " to user " + std::to_string(options.user) + ": " +
                        std::strerror(errno);
            return r;
        }
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1}, out_file = -1;
    auto close_all = [&] {
        for (int *fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &status_pipe[0], &status_pipe[1],
                        &out_file})
            close_fd(*fd);
    };
    // Saves errno first, since closing the descriptors may change it. Callers that fail without a
    // system error set errno themselves before calling.
    auto fail = [&](const std::string &what) {
        const int error = errno;
        close_all();
        if (out_of_resources(error)) throw OutOfResources(what + ": " + std::strerror(error));
        r.message = what + ": " + std::strerror(error);
        return r;
    };
    // Close-on-exec keeps these ends out of programs started by other threads. In the child, dup2
    // makes copies 0 to 2 without the flag, and the status pipe closes by itself once execve
    // succeeds.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(status_pipe, O_CLOEXEC) != 0) {
        return fail("cannot make pipes");
    }
    // With a path, the child's output goes to the file: r.out stays empty and those bytes do not
    // count towards the output cap.
    if (!options.stdout_path.empty()) {
        out_file = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out_file < 0) return fail("cannot open " + options.stdout_path);
    }
    if (options.input) {
        if (pipe2(in, O_CLOEXEC) != 0) return fail("cannot make a pipe");
        // The input is written before the start, so no write can meet a
        // closed pipe; it has to fit in the pipe.
        long capacity = fcntl(in[1], F_GETPIPE_SZ);
        // This process holds the read end itself and nobody reads yet, so a write beyond the
        // capacity would block for ever. With a capacity of 65536, an input of 65537 bytes is
        // refused.
        if (capacity > 0 && options.input->size() > static_cast<size_t>(capacity)) {
            errno = E2BIG;
            return fail("input too large for the pipe");
        }
        size_t written = 0;
        while (written < options.input->size()) {
            ssize_t n = ::write(in[1], options.input->data() + written, options.input->size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail("cannot fill standard input");
            written += static_cast<size_t>(n);
        }
    } else {
        in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in[0] < 0) return fail("cannot open /dev/null");
    }

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    std::vector<std::string> env_strings = child_environment(home, options.environment, options.unset);
    std::vector<std::string> arg_strings = options.argv;
    std::vector<char *> envp, argv;
    // The arrays point into the strings, so neither vector of strings may change from here until
    // the fork.
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    become_subreaper();
    const pid_t parent = ::getpid();
    std::unique_lock<std::mutex> listing(runs_mutex);
    // Children that existed before this run, taken under the lock; they are spared when strays are
    // ended afterwards.
    const std::vector<pid_t> before = children();
    int group_slot = -1;
    pid_t pid = -1;
    {
        // No signal in this thread until the group is listed, and a cleanup
        // in another one waits for that.
        Listing hold;
        if (!hold.ok()) {
            close_all();
            r.message = "cannot start " + options.argv[0] + ": interrupted";
            return r;
        }
        // The slot is taken before the fork, so having none free fails while there is no child to
        // clean up. EAGAIN then makes fail throw OutOfResources.
        group_slot = list_group();
        if (group_slot < 0) {
            errno = EAGAIN;
            return fail("cannot start " + options.argv[0] + " with so many programs running");
        }
        pid = ::fork();
        if (pid == 0) {
            if (!contain_child(parent)) ::_exit(127);
            // Ignored signals stay ignored across execve, so without this the program would
            // inherit whatever this process ignores.
            for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
            if (options.file_size_limit >= 0) ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            limit(RLIMIT_FSIZE, options.file_size_limit);
            limit(RLIMIT_AS, options.memory_limit);
            limit(RLIMIT_NOFILE, options.descriptor_limit);
            limit(RLIMIT_NPROC, options.process_limit);
            int error = 0;
            // Raw calls: this thread alone is left after the fork.
            if (options.group >= 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                                       ::syscall(SYS_setgid, static_cast<gid_t>(options.group)) != 0))
                error = errno;
            // The user changes last: once root is given up, the groups can no longer be set. An
            // earlier error skips this step and the exec.
            if (!error && options.user >= 0 && ::syscall(SYS_setuid, static_cast<uid_t>(options.user)) != 0)
                error = errno;
            // The signal mask survives execve too; it is emptied so that the program can receive
            // SIGTERM and the rest.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(in[0], 0);
            ::dup2(out_file >= 0 ? out_file : out[1], 1);
            ::dup2(err[1], 2);
            if (!error && ::chdir(home.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
            // Reached only if a step failed, as execve does not return on success. The number goes
            // to the parent through the status pipe.
            if (!error) error = errno;
            ssize_t ignored = ::write(status_pipe[1], &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        if (pid < 0) {
            int fork_error = errno;
            unlist_group(group_slot);
            errno = fork_error;
            return fail("cannot start " + options.argv[0]);
        }
        // Also from here, so the group exists before anything is sent to it.
        ::setpgid(pid, pid);
        set_group(group_slot, pid);
    }
    r.pid = pid;
    runs.push_back(pid);
    listing.unlock();
    // The parent's copies of the child's ends must go, or the reads below would never see end of
    // file.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(status_pipe[1]);
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(status_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close_fd(status_pipe[0]);
    // The read waits until the child execs or gives up: end of file with no bytes means the
    // program started, a whole int is the errno of the failed step.
    const bool exec_failed = got == static_cast<ssize_t>(sizeof exec_error);
    if (!exec_failed && options.started) options.started(pid);

    const auto deadline = start + seconds(options.deadline_seconds);
    size_t total = 0;
    bool out_open = true, err_open = true, capped = false;
    // The cap covers both streams together. With a cap of 4096 and 4000 bytes so far, a read of
    // 200 keeps 96, brings the total to 4200 and sets capped; exactly 4096 bytes does not.
    auto take = [&](int fd, std::string &into, bool &open) {
        char buffer[8192];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            size_t room = options.output_cap > total ? options.output_cap - total : 0;
            into.append(buffer, std::min(room, static_cast<size_t>(n)));
            total += static_cast<size_t>(n);
            if (total > options.output_cap) capped = true;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            open = false;
        }
    };
    auto pump = [&](int timeout_ms) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_open) fds[count++] = {out[0], POLLIN, 0};
        if (err_open) fds[count++] = {err[0], POLLIN, 0};
        // A program may close both streams and run on; sleeping here keeps the calling loops from
        // spinning.
        if (count == 0) {
            ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return;
        }
        if (::poll(fds, count, timeout_ms) <= 0) return;
        for (nfds_t i = 0; i < count; ++i) {
            // A hangup is read as well, because only a read that returns 0 marks the stream as
            // closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == out[0]) take(out[0], r.out, out_open);
            else take(err[0], r.err, err_open);
        }
    };
    auto ended = [&] {
        // Not reaped yet, so its pid and group stay ours.
        siginfo_t info;
        // With WNOHANG, waitid also returns 0 when nothing has ended, so a zeroed si_pid tells the
        // two apart.
        std::memset(&info, 0, sizeof info);
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };

    bool by_itself = exec_failed;
    while (!by_itself) {
        // Asked first, so a program that has already ended is reported by its own exit even if its
        // deadline has just passed.
        if (ended()) {
            by_itself = true;
        } else if (interrupted()) {
            break;  // ended as at a deadline; the cleanup then ends the process
        } else if (capped) {
            r.status = Result::Status::capped;
            break;
        } else if (options.done && options.done(r.out, r.err)) {
            r.status = Result::Status::stopped;
            break;
        } else {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) {
                r.status = Result::Status::timed_out;
                break;
            }
            // Waits at most 20 ms at a time, since an exit, an interruption or a change in what
            // done answers need not wake the poll.
            pump(static_cast<int>(std::min<long long>(left.count(), 20)));
        }
    }
    // The program if still running and anything it left in its group; its
    // output is read meanwhile, so that a full pipe does not hold it.
    const Ended end = end_group(pid, options.grace_seconds, [&] { pump(10); });
    r.peak_kib = end.peak_kib;
    {
        // Unlisted only after the group has ended, so until then a cleanup on a signal still finds
        // it.
        Listing hold;
        unlist_group(group_slot);
    }
    park_if_ending();
    {
        std::lock_guard<std::mutex> lock(runs_mutex);
        runs.erase(std::find(runs.begin(), runs.end(), pid));
        // Spares the earlier children and the leaders of other threads' runs. With 10 there before
        // and runs 20 and 30, the end of run 20 keeps 10 and 30.
        std::vector<pid_t> keep = before;
        keep.insert(keep.end(), runs.begin(), runs.end());
        end_strays(keep);
    }
    // Handled only now, so the failed child has been through end_group and its slot and entry in
    // runs are released before anything is thrown.
    if (exec_failed) {
        close_all();
        if (out_of_resources(exec_error))
            throw OutOfResources("cannot start " + options.argv[0] + ": " + std::strerror(exec_error));
        r.message = "cannot start " + options.argv[0] + ": " + std::strerror(exec_error);
        // The file was found earlier, but execve also gives ENOENT when a script's interpreter is
        // missing.
        r.status = exec_error == ENOENT ? Result::Status::not_found : Result::Status::failed;
        return r;
    }
    // With every writer gone the pipes reach end of file; read what is left
    // (a writer passed on to an unrelated process may hold them open).
    const auto drain_deadline = clock::now() + std::chrono::seconds(1);
    while ((out_open || err_open) && clock::now() < drain_deadline) pump(20);
    close_all();
    const int wait_status = end.status;
    // Only a program that ended by itself gets its status from the wait status. After a timeout,
    // cap or stop, the status set in the loop stays and just the signal or exit code is added,
    // such as timed_out with SIGTERM.
    if (by_itself) {
        if (WIFEXITED(wait_status)) {
            r.status = Result::Status::exited;
            r.exit_code = WEXITSTATUS(wait_status);
        } else {
            r.status = Result::Status::signalled;
            r.signal = WTERMSIG(wait_status);
            // The limit it inherited from this process, not a fault of its own.
            if (r.signal == SIGXFSZ)
                throw OutOfResources(options.argv[0] + " was killed by SIGXFSZ: " + error_text(EFBIG));
        }
    } else if (WIFSIGNALED(wait_status)) {
        r.signal = WTERMSIG(wait_status);
    } else if (WIFEXITED(wait_status)) {
        r.exit_code = WEXITSTATUS(wait_status);
    }
    r.seconds = since(start);
    return r;
}

}  // namespace process
