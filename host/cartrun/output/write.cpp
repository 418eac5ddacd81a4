#include "write.hpp"

#include "cleanup.hpp"
#include "run.hpp"
#include "input/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace cartrun {

namespace {

std::string reason() { return process::error_text(errno); }

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t default_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A fresh ".cartrun.XXXXXX" name: short, so that it fits beside a target
// whose own name is as long as the file system allows.
std::string temporary_file_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                            static_cast<unsigned long>(std::time(nullptr)) ^ ++counter * 40503u;
        for (unsigned char &r : random) {
            r = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ul + 1442695040888963407ul;
            r ^= static_cast<unsigned char>(mix >> 33);
        }
    }
    std::string name = ".cartrun.";
    for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    return name;
}

// Writes all of `bytes` to `fd`. Returns false with errno set.
bool write_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where the symbolic link `at` points, relative targets made to start from
// its folder; empty with errno set if it cannot be read (errno 0: too long).
std::optional<std::string> link_target(const std::string &at) {
    char link[PATH_MAX + 1];
    ssize_t n = ::readlink(at.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) {
        if (n >= 0) errno = 0;
        return std::nullopt;
    }
    std::string next(link, static_cast<size_t>(n));
    return next[0] == '/' ? next : directory_of(at) + "/" + next;
}

// The file `path` names once symbolic links in its last component are
// followed; `path` itself when that is no link. A dangling link gives the
// file it would point to.
std::string final_target(const std::string &path) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        if (hops == 40) {
            errno = ELOOP;
            throw BadInput("cannot write " + path + ": " + reason());
        }
        std::optional<std::string> next = link_target(at);
        if (!next) throw BadInput("cannot write " + path + ": " + (errno ? reason() : "link too long"));
        at = *next;
    }
}

// A device, FIFO or socket that already exists: written in place.
void write_directly(const std::string &path, mode_t mode, const std::vector<uint8_t> &bytes) {
    Descriptor file;
    // Without a blocking open, a FIFO no process reads fails at once.
    file.fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0 && errno == ENXIO && S_ISFIFO(mode)) {
        throw BadInput("cannot write " + path + ": nothing reads from it");
    }
    if (file.fd < 0) throw BadInput("cannot write " + path + ": " + reason());
    int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw BadInput("cannot write " + path + ": " + reason());
    }
    if (!write_all(file.fd, bytes)) throw BadInput("cannot write " + path + ": " + reason());
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw BadInput("cannot write " + path + ": " + reason());
}

// Fills the open temporary `fd`: contents, mode, on disk. Returns false
// with errno set.
bool fill(int fd, const std::vector<uint8_t> &bytes, mode_t mode) {
    return write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

// Through an O_TMPFILE file, which has no name until it is complete: no
// signal, not even SIGKILL, leaves one behind. Returns false, with nothing
// changed, where the file system or kernel does not offer this.
bool write_unnamed(int dir, const std::string &path, const std::string &base, const std::vector<uint8_t> &bytes,
                   mode_t mode, bool target_exists) {
    Descriptor file;
    file.fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (file.fd < 0) return false;
    if (!fill(file.fd, bytes, mode)) throw BadInput("cannot write " + path + ": " + reason());
    std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    auto link_as = [&](const std::string &name) {
        if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        return ::linkat(file.fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    };
    // The name only exists between these two calls, with no signal taken
    // and the cleanup on one waiting meanwhile.
    process::Listing held;
    if (!target_exists) {
        int error = link_as(base);
        if (error == 0) return true;
        if (error != EEXIST) return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_file_name();
        int error = link_as(name);
        if (error == EEXIST) continue;
        if (error != 0) return false;
        if (::renameat(dir, name.c_str(), dir, base.c_str()) != 0) {
            int saved = errno;
            ::unlinkat(dir, name.c_str(), 0);
            throw BadInput("cannot write " + path + ": " + process::error_text(saved));
        }
        return true;
    }
    return false;
}

// Through a named temporary file, removed on every failure and listed for
// the cleanup on a signal while it exists.
void write_named(int dir, const std::string &path, const std::string &base, const std::vector<uint8_t> &bytes,
                 mode_t mode) {
    Descriptor file;
    std::string name;
    int slot = -1;
    {
        process::Listing held;
        if (!held.ok()) throw BadInput("cannot write " + path + ": interrupted");
        for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
            name = temporary_file_name();
            file.fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (file.fd < 0 && errno != EEXIST) break;
        }
        if (file.fd < 0) throw BadInput("cannot write " + path + ": " + reason());
        slot = process::list_file(dir, name);
        if (slot < 0) {
            ::unlinkat(dir, name.c_str(), 0);
            throw BadInput("cannot write " + path + ": too many temporary files at once");
        }
    }
    // Once a signal is being taken, the cleanup removes the temporary and
    // ends the process: a write it cut short waits for that.
    auto fail = [&](int error) {
        process::park_if_ending();
        process::Listing held;
        ::unlinkat(dir, name.c_str(), 0);
        process::unlist_file(slot);
        throw BadInput("cannot write " + path + ": " + process::error_text(error));
    };
    if (!fill(file.fd, bytes, mode)) fail(errno);
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
    int error = 0;
    {
        process::Listing held;
        if (!held.ok()) error = EINTR;
        else if (::renameat(dir, name.c_str(), dir, base.c_str()) != 0) error = errno;
        else process::unlist_file(slot);
    }
    if (error) fail(error);
}

}  // namespace

namespace {

// The descriptor of this process that `path` or a link on its way names
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1.
int own_descriptor(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const size_t length = std::strlen(prefix);
            if (at.compare(0, length, prefix) == 0 && at.size() > length && at.size() - length < 6 &&
                at.find_first_not_of("0123456789", length) == std::string::npos) {
                return std::atoi(at.c_str() + length);
            }
        }
        std::optional<std::string> next = link_target(at);
        if (!next) return -1;
        at = *next;
    }
    return -1;
}

}  // namespace

void write_file_atomic(const std::string &path, const std::vector<uint8_t> &bytes, Temporary temporary) {
    if (path.empty()) throw BadInput("empty output file name");
    // An open descriptor, such as standard output redirected to a file:
    // written through, where it stands, not replaced.
    const int own = own_descriptor(path);
    if (own >= 0 && ::fcntl(own, F_GETFD) >= 0) {
        if (!write_all(own, bytes)) throw BadInput("cannot write " + path + ": " + reason());
        return;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw BadInput("cannot write " + path + ": it is a directory");
        if (!S_ISREG(existing.st_mode)) return write_directly(path, existing.st_mode, bytes);
    } else if (errno != ENOENT) {
        throw BadInput("cannot write " + path + ": " + reason());
    }
    std::string target = final_target(path);
    bool target_exists = ::stat(target.c_str(), &existing) == 0;
    if (target_exists && !S_ISREG(existing.st_mode)) throw BadInput("cannot write " + path + ": not a regular file");
    mode_t mode = target_exists ? existing.st_mode & 07777 & ~(S_ISUID | S_ISGID) : default_mode();
    std::string base = base_of(target);
    if (base.empty() || base == "." || base == "..") throw BadInput("cannot write " + path + ": not a file name");
    Descriptor dir;
    dir.fd = ::open(directory_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) throw BadInput("cannot write " + path + ": " + reason());
    if (temporary == Temporary::unnamed && write_unnamed(dir.fd, path, base, bytes, mode, target_exists)) return;
    write_named(dir.fd, path, base, bytes, mode);
}

void refuse_same_file(const std::string &output, const std::vector<std::string> &inputs) {
    struct stat out {};
    if (output.empty() || ::stat(output.c_str(), &out) != 0) return;
    for (const std::string &input : inputs) {
        struct stat in {};
        if (input.empty() || ::stat(input.c_str(), &in) != 0) continue;
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw BadInput("cannot write " + output + ": it is the input " + input);
        }
    }
}

void refuse_standard_output(const std::string &output, const std::string &report) {
    struct stat out {}, standard {};
    if (::fstat(STDOUT_FILENO, &standard) != 0 || ::stat(output.c_str(), &out) != 0) return;
    if (out.st_dev == standard.st_dev && out.st_ino == standard.st_ino) {
        throw BadInput("cannot write " + output + ": it is standard output, which carries " + report);
    }
}

}  // namespace cartrun
