// Puts the calling process (single-threaded) into a private mount namespace,
// as tests/private-mounts does for a command: where / is not a mount point
// (a plain chroot), making / private fails, and the namespace is made safe by
// changing root into a private copy of / bound over a mount point made
// private first. See tests/private-mounts for why nothing then reaches the
// host. Used by the tests (harness) and the benchmarks alike.
#ifndef LUADSL_TESTS_PRIVATE_MOUNTS_H
#define LUADSL_TESTS_PRIVATE_MOUNTS_H

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace luadsl_test {

// The first mount point below / (/proc preferred) from this process's list
// of mounts, or "".
inline std::string mount_point_below_root()
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point) || point == "/" ||
            point.find('\\') != std::string::npos)
            continue;
        struct stat st {};
        if (stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (point == "/proc" || found.empty())
            found = point;
    }
    return found;
}

// "" when this process now has a private mount namespace, else why not.
// After a failure the process may be in a new namespace whose mounts are not
// private: it must mount nothing then.
inline std::string enter_private_mount_namespace()
{
    auto failed = [](const std::string &what) { return what + ": " + strerror(errno); };
    if (unshare(CLONE_NEWNS) != 0)
        return failed("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return "";
    if (errno != EINVAL)
        return failed("making / private");
    // / is not a mount point.
    const std::string anchor = mount_point_below_root();
    if (anchor.empty())
        return "/ is not a mount point (a chroot) and nothing is mounted below it: mount /proc in the chroot";
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return failed("getcwd");
    const char *at = anchor.c_str();
    if (mount(nullptr, at, nullptr, MS_PRIVATE, nullptr) != 0)
        return failed("making " + anchor + " private");
    if (mount("/", at, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return failed("binding a copy of / over " + anchor);
    if (mount(nullptr, at, nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the copy of / private");
    if (chdir(at) != 0 || chroot(".") != 0 || chdir(cwd) != 0)
        return failed("changing root into the copy of /");
    return "";
}

} // namespace luadsl_test

#endif
