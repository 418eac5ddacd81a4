#include "temporary.hpp"

#include "cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace process {

namespace {

std::string temp_root() {
    const char *dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool dot_or_dotdot(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Calls `each(entry)` for the entries of the open folder `fd` other than
// "." and "..", from its start, until `each` returns false.
template <typename Each>
void for_each_entry(int fd, Each each) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    alignas(8) char buffer[2048];
    ssize_t n;
    while ((n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (!dot_or_dotdot(entry->d_name) && !each(*entry)) return;
        }
    }
}

bool is_folder(int dir, const struct dirent64 &entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info {};
    return ::fstatat(dir, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Opens folder `name` in `dir` for removal: made accessible first (a child
// may have made it unreadable), never through a link, never onto another
// file system.
int open_folder(int dir, const char *name, dev_t device) {
    ::fchmodat(dir, name, 0700, 0);
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != device)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Depth first without a stack: each pass over a folder removes its files
// and empty folders and enters the first folder that is not empty; an
// emptied folder is left through "..", checked to be the folder it was
// entered from, and removed by the next pass there.
bool remove_at(int dir, const char *name) {
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    // An empty one goes without a descriptor, which may be all that is short.
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    const dev_t device = info.st_dev;
    int fd = open_folder(dir, name, device);
    if (fd < 0) return false;
    long depth = 0;  // levels below `name`
    bool ok = true;
    for (;;) {
        int inner = -1;
        bool left = false;  // something here cannot be removed
        for_each_entry(fd, [&](const struct dirent64 &entry) {
            if (!is_folder(fd, entry)) {
                if (::unlinkat(fd, entry.d_name, 0) != 0 && errno != ENOENT) left = true;
                return true;
            }
            if (::unlinkat(fd, entry.d_name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
            if (errno != ENOTEMPTY && errno != EEXIST) {
                left = true;
                return true;
            }
            inner = open_folder(fd, entry.d_name, device);
            if (inner < 0) left = true;
            return inner < 0;
        });
        if (inner >= 0) {
            ::close(fd);
            fd = inner;
            ++depth;
            continue;
        }
        if (left || depth == 0) {
            ok = !left;
            break;
        }
        struct stat here {};
        int outer = ::fstat(fd, &here) == 0 ? ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = outer;
        bool holds = false;
        if (fd >= 0) {
            for_each_entry(fd, [&](const struct dirent64 &entry) {
                holds = entry.d_ino == here.st_ino;
                return !holds;
            });
        }
        if (!holds) {  // moved meanwhile: nothing outside the tree is touched
            ok = false;
            break;
        }
        --depth;
    }
    if (fd >= 0) ::close(fd);
    return ok && (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

TempDir::TempDir(const std::string &prefix) {
    const std::string root = temp_root();
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    auto refuse = [&](const char *why) {
        throw std::runtime_error("cannot make a temporary folder in " + root + ": " + why);
    };
    if (pattern.size() >= PATH_MAX) refuse(std::strerror(ENAMETOOLONG));
    Listing listing;
    if (!listing.ok()) refuse("interrupted");
    if (!::mkdtemp(pattern.data())) refuse(std::strerror(errno));
    // Children run elsewhere: hand them a full path even for a relative TMPDIR.
    char *full = ::realpath(pattern.c_str(), nullptr);
    if (!full) {
        int error = errno;
        ::rmdir(pattern.c_str());
        throw std::runtime_error("cannot resolve temporary folder " + pattern + ": " + std::strerror(error));
    }
    path_ = full;
    std::free(full);
    slot_ = list_folder(path_);
    if (slot_ < 0) {
        ::rmdir(path_.c_str());
        refuse("too many at once");
    }
}

TempDir::~TempDir() {
    remove_tree(path_);
    Listing listing;
    unlist_folder(slot_);
}

bool remove_tree(const std::string &path) { return remove_at(AT_FDCWD, path.c_str()); }

bool write_text(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

}  // namespace process
