// Temporary folders: private, listed for the cleanup on a signal, removed
// with everything in them, at any depth.
#pragma once

#include <string>

namespace process {

// A fresh private folder (mode 0700) under $TMPDIR or /tmp, removed with
// everything in it on destruction, or by the cleanup on a signal. Throws
// std::runtime_error saying why it cannot be made.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "cartrun");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int slot_ = -1;  // where the cleanup on a signal finds it
};

// Removes a folder and everything below it; false if something is left.
bool remove_tree(const std::string &path);

// Removes `name` in folder `dir` (a descriptor, or AT_FDCWD) and, for a
// folder, everything below it, however deep (one descriptor at a time,
// no path longer than a name); false if something is left. Symbolic links are removed,
// never followed.
bool remove_at(int dir, const char *name);

// Writes `text` to `path` (created or truncated); false on failure, with
// errno saying why.
bool write_text(const std::string &path, const std::string &text);

}  // namespace process
