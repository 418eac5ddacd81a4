/*
 * Two independent steps prepare a child: a search for its program and the building of its
 * NAME=value list. Both read this process's live environment without a lock, so no other thread
 * may change it meanwhile. The search uses this process's PATH, even when the child is given
 * another.
 */
#include "environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

extern char **environ;

namespace process {

namespace {

// Directories can pass X_OK too, hence the regular file test; stat follows symbolic links.
bool executable_file(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The size test keeps the index in range, and the '=' stops PATH from matching PATHS=x.
bool has_name(const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::string name_of(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// What a child takes from this process's environment.
const char *const inherited[] = {"PATH", "LD_LIBRARY_PATH"};

}  // namespace

std::string find_program(const std::string &program) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return executable_file(program) ? program : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        // An empty piece means the current directory: "/a::/b" tries /a, then ".", then /b. A PATH
        // that is set but empty tries "." alone.
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (executable_file(candidate)) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

std::vector<std::string> child_environment(const std::string &home, const std::vector<std::string> &set,
                                           const std::vector<std::string> &unset) {
    std::vector<std::string> own = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_STATE_HOME=" + home + "/.local/state", "TMPDIR=" + home};
    for (const std::string &given : set) {
        const std::string name = name_of(given);
        // Erasing before appending keeps one entry per name, so the last of duplicates in `set`
        // wins.
        own.erase(std::remove_if(own.begin(), own.end(), [&](const std::string &s) { return has_name(s, name); }),
                  own.end());
        own.push_back(given);
    }
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool taken = false;
        for (const char *name : inherited) taken = taken || has_name(entry, name);
        // An inherited PATH is dropped when `own` has one, otherwise the child would get the name
        // twice.
        for (const std::string &s : own) taken = taken && !has_name(entry, name_of(s));
        for (const std::string &name : unset) taken = taken && !has_name(entry, name);
        if (taken) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    return env;
}

}  // namespace process
