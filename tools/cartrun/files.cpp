/*
 * Reads whole input files and replaces output files in one step, turning failed system calls into
 * BadInput with the errno text. Reading checks the open descriptor before it allocates, so size
 * and type belong to the very file that is then read. Writing fills a temporary in the target's
 * own folder, sets its mode, flushes and closes it, and only then renames it into place.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cartrun {

namespace {

std::string reason() { return std::strerror(errno); }

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // -1 means there is nothing to close; code that closes the descriptor itself sets this, or the
    // destructor would close the same number twice.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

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

// The umask can only be read by setting it, so it is cleared and put back at once. With a umask of
// 022 the result is 0644.
mode_t default_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string &path, size_t max_size, const std::string &what) {
    if (path.empty()) throw BadInput("empty " + what + " file name");
    Descriptor file;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the
    // regular-file check below could refuse it.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) throw BadInput("cannot open " + what + " " + path + ": " + reason());
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw BadInput("cannot read " + what + " " + path + ": " + reason());
    if (S_ISDIR(info.st_mode)) throw BadInput(what + " " + path + " is a directory");
    if (!S_ISREG(info.st_mode)) throw BadInput(what + " " + path + " is not a regular file");
    if (info.st_size == 0) throw BadInput(what + " " + path + " is empty");
    if (static_cast<uint64_t>(info.st_size) > max_size) {
        throw BadInput(what + " " + path + " is too large: " + std::to_string(info.st_size) + " bytes, at most " +
                       std::to_string(max_size));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BadInput("cannot read " + what + " " + path + ": " + reason());
        if (n == 0) throw BadInput(what + " " + path + " shrank while being read");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

void write_file_atomic(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (path.empty()) throw BadInput("empty output file name");
    struct stat existing {};
    mode_t mode = default_mode();
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw BadInput("cannot write " + path + ": it is a directory");
        if (!S_ISREG(existing.st_mode)) throw BadInput("cannot write " + path + ": not a regular file");
        mode = existing.st_mode & 07777;
    }
    // In the same folder because rename cannot cross file systems: "out/a.png" gives
    // "out/.a.png.XXXXXX", whose X's mkstemp fills in.
    std::string temp = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Descriptor file;
    file.fd = ::mkstemp(name.data());
    if (file.fd < 0) throw BadInput("cannot write " + path + ": " + reason());
    temp = name.data();
    // Always throws. Callers pass reason() as the argument, so the text is fixed before close and
    // unlink can change errno.
    auto fail = [&](const std::string &message) {
        int saved = errno;
        ::close(file.fd);
        file.fd = -1;
        ::unlink(temp.c_str());
        errno = saved;
        throw BadInput("cannot write " + path + ": " + message);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(reason());
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the wanted mode has to be set explicitly.
    if (::fchmod(file.fd, mode) != 0) fail(reason());
    if (::fsync(file.fd) != 0) fail(reason());
    int fd = file.fd;
    // Given up before the close, so that the destructor does not close it again if the close fails
    // and throws.
    file.fd = -1;
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        throw BadInput("cannot write " + path + ": " + std::strerror(saved));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        throw BadInput("cannot write " + path + ": " + std::strerror(saved));
    }
}

}  // namespace cartrun
