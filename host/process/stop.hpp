// Ending children, the one way every child of this module ends: SIGTERM to
// its whole process group, a grace period while any member still runs,
// SIGKILL to what is left, every member reaped, then every stray: a
// descendant that left the group (setsid) comes to this process, a
// subreaper, once its parent dies, and is ended with its own group.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace process {

// How a group's leader ended.
struct Ended {
    int status = 0;     // its wait status
    long peak_kib = 0;  // its largest resident set (ru_maxrss)
};

// Ends the groups led by `leaders`, children of this process not yet
// reaped (they may have ended): SIGTERM to every member of each, up to
// `grace_seconds` until none of them runs, calling `meanwhile` between
// looks (a short nap when empty), SIGKILL to what is left, then reaps each
// leader and every member. How each leader ended, in the same order.
std::vector<Ended> end_groups(const std::vector<pid_t> &leaders, double grace_seconds,
                              const std::function<void()> &meanwhile = {});

// The same for one group.
Ended end_group(pid_t leader, double grace_seconds, const std::function<void()> &meanwhile = {});

// Ends every child of this process not in `keep`: one that leads a group
// of its own with that whole group, and again until a look finds no new
// one, for at most `seconds` (0: one look).
void end_strays(const std::vector<pid_t> &keep, double seconds = 5);

// The children of this process, zombies too.
std::vector<pid_t> children();

}  // namespace process
