/*
 * Reads a whole file into memory and turns failed system calls and unsuitable files into BadInput,
 * with the file's role and path in the message. The file is opened first and checked through its
 * descriptor, so the checks and the reads concern the same file even if the path is replaced
 * meanwhile.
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

}  // namespace

std::vector<uint8_t> read_file(const std::string &path, size_t max_size, const std::string &what) {
    if (path.empty()) throw BadInput("empty " + what + " file name");
    Descriptor file;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the S_ISREG check
    // can refuse it.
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
    // One read may return fewer bytes than asked for, so the loop goes on from `done`.
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BadInput("cannot read " + what + " " + path + ": " + reason());
        if (n == 0) throw BadInput(what + " " + path + " shrank while being read");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

}  // namespace cartrun
