#include "cleanup.hpp"

#include "run.hpp"
#include "stop.hpp"
#include "temporary.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace process {

namespace {

constexpr int max_listed = 64;
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Each entry belongs to the process that listed it: a forked copy of this
// process has the list too, but not the children, folders or files.
struct Group {
    std::atomic<pid_t> leader{0};  // 0: a free slot; -1: taken for a child about to start
    pid_t owner = 0;
};

// State 0: free; 1: taken, being written; 2: listed.
struct Folder {
    std::atomic<int> state{0};
    pid_t owner = 0;
    char path[PATH_MAX];
};

struct File {
    std::atomic<int> state{0};
    pid_t owner = 0;
    int dir = -1;
    char name[NAME_MAX + 1];
};

Group groups[max_listed];
Folder folders[max_listed];
File files[max_listed];

std::atomic<int> listing{0};  // threads inside a Listing
std::atomic<int> ending{0};   // the signal being taken
int signal_pipe[2] = {-1, -1};  // the handler's one byte, for the thread that takes it

// The grace for a group whose run did not end it, as from a deadline.
constexpr double grace_seconds = 0.5;

template <typename Slot>
int take(Slot (&slots)[max_listed]) {
    for (int i = 0; i < max_listed; ++i) {
        int free = 0;
        if (slots[i].state.compare_exchange_strong(free, 1)) return i;
    }
    return -1;
}

// The handler: the first signal is recorded, later ones are the same end.
extern "C" void record_signal(int signal) {
    int none = 0;
    if (!ending.compare_exchange_strong(none, signal)) return;
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// Waits up to `seconds` for `done()`.
template <typename Done>
void wait_until(Done done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<pid_t> listed_groups(pid_t self) {
    std::vector<pid_t> leaders;
    for (Group &group : groups) {
        pid_t leader = group.leader.load();
        if (leader > 0 && group.owner == self) leaders.push_back(leader);
    }
    return leaders;
}

// The thread that takes a recorded signal. Each run in progress sees it
// and ends its own child as at a deadline; what is listed after that is
// ended or removed here.
void *take_signal(void *) {
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const int signal = ending.load();
    const pid_t self = ::getpid();
    wait_until([] { return listing.load() == 0; }, 1);
    // A grace and the reaping of what the group left, with room to spare.
    wait_until([&] { return listed_groups(self).empty(); }, 10);
    end_groups(listed_groups(self), grace_seconds);
    end_strays({});
    for (Folder &folder : folders) {
        if (folder.state.load() == 2 && folder.owner == self) remove_tree(folder.path);
    }
    for (File &file : files) {
        if (file.state.load() == 2 && file.owner == self) ::unlinkat(file.dir, file.name, 0);
    }
    ::_exit(128 + signal);
}

// An exit from another thread waits for the cleanup, which sets the status.
extern "C" void wait_for_cleanup() { park_if_ending(); }

}  // namespace

Listing::Listing() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
    listing.fetch_add(1);
    ok_ = ending.load() == 0;
}

Listing::~Listing() {
    listing.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int interrupted() { return ending.load(); }

int list_group() {
    for (int i = 0; i < max_listed; ++i) {
        pid_t free = 0;
        if (groups[i].leader.compare_exchange_strong(free, -1)) return i;
    }
    return -1;
}

void set_group(int slot, pid_t leader) {
    groups[slot].owner = ::getpid();
    groups[slot].leader.store(leader);
}

void unlist_group(int slot) { groups[slot].leader.store(0); }

int list_folder(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    int slot = take(folders);
    if (slot < 0) return -1;
    folders[slot].owner = ::getpid();
    std::memcpy(folders[slot].path, path.c_str(), path.size() + 1);
    folders[slot].state.store(2);
    return slot;
}

void unlist_folder(int slot) { folders[slot].state.store(0); }

int list_file(int dir, const std::string &name) {
    if (name.size() > NAME_MAX) return -1;
    int slot = take(files);
    if (slot < 0) return -1;
    files[slot].owner = ::getpid();
    files[slot].dir = dir;
    std::memcpy(files[slot].name, name.c_str(), name.size() + 1);
    files[slot].state.store(2);
    return slot;
}

void unlist_file(int slot) { files[slot].state.store(0); }

void park_if_ending() {
    while (ending.load() != 0) ::pause();
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void install_cleanup() {
    become_subreaper();
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw OutOfResources(std::string("cannot make a pipe for signals: ") + std::strerror(errno));
    // Only the handler's end may not block.
    ::fcntl(signal_pipe[0], F_SETFL, 0);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    // The thread takes none of the signals itself.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    for (int s : signals) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    // A small stack: it waits, and its work is shallow.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, take_signal, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) throw OutOfResources(std::string("cannot start a thread for signals: ") + std::strerror(error));
    std::atexit(wait_for_cleanup);
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) != 0) continue;
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace process
