// Mounts a fresh, empty tmpfs over /tmp for a process that has a mount namespace of its
// own. A source or build tree that itself lies under the machine's /tmp (a checkout
// there, say) stays visible through a bind mount, so the test's programs and files can
// still be reached. Needs VORLANE_SOURCE_DIR and VORLANE_BINARY_DIR.
#ifndef VORLANE_TESTS_PRIVATE_TMP_MOUNT_H
#define VORLANE_TESTS_PRIVATE_TMP_MOUNT_H

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Binds the top directory of a tree under the machine's /tmp into the private one.
inline bool keepTreeVisible(int machineTmp, const std::string &tree)
{
    const std::string prefix = "/tmp/";
    if (tree.compare(0, prefix.size(), prefix) != 0)
        return true;
    const std::string top = tree.substr(prefix.size(), tree.find('/', prefix.size()) - prefix.size());
    const std::string from = "/proc/self/fd/" + std::to_string(machineTmp) + "/" + top;
    const std::string to = prefix + top;
    mkdir(to.c_str(), 0755);
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

inline bool mountPrivateTmp(const char *name)
{
    const int machineTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (machineTmp < 0)
        return false;
    bool mounted = mount(name, "/tmp", "tmpfs", 0, "mode=1777") == 0;
    if (mounted && !(keepTreeVisible(machineTmp, VORLANE_SOURCE_DIR) && keepTreeVisible(machineTmp, VORLANE_BINARY_DIR))) {
        umount2("/tmp", MNT_DETACH);
        mounted = false;
    }
    close(machineTmp);
    return mounted;
}

#endif
