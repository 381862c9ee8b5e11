// A mount namespace of the process's own, for the few tests that need a file system of
// their own (a small tmpfs to fill up) or the machine's /tmp hidden behind a fresh one.
// Root gets it straight away; anybody else through a user namespace in which the
// process keeps its own user and group ids. Where neither is allowed (a chroot, a
// container without user namespaces) the caller skips. Call it while the process has
// one thread only: a user namespace is refused to a process with more.
#ifndef VORLANE_TESTS_PRIVATE_MOUNTS_H
#define VORLANE_TESTS_PRIVATE_MOUNTS_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline bool writeProcFile(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}

// True when the process has a mount namespace of its own whose mounts nobody else sees.
inline bool enterPrivateMounts()
{
    static const bool entered = [] {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return false;
            const std::string map = " 1\n";
            if (!writeProcFile("/proc/self/setgroups", "deny") ||
                !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + map) ||
                !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + map))
                return false;
        }
        return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

// Mounts a fresh tmpfs at path (made when missing) with these mount options.
inline bool mountTmpfs(const std::string &path, const char *options)
{
    mkdir(path.c_str(), 0700);
    return mount("vorlane-test", path.c_str(), "tmpfs", 0, options) == 0;
}

#endif
