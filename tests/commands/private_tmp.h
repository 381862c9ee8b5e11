// Gives a test a /tmp of its own: a fresh, empty tmpfs mounted over /tmp in a private
// mount namespace. There the tests can take the fixed names under /tmp/Vorlane, make
// that directory hostile and count from a fresh run without touching the machine's
// /tmp or a test running beside them. A source or build tree that itself lies under
// /tmp stays visible through a bind mount. Needs root; without it the tests are skipped.
#ifndef VORLANE_TESTS_PRIVATE_TMP_H
#define VORLANE_TESTS_PRIVATE_TMP_H

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

class PrivateTmpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        static const bool isolated =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const int machineTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!isolated || machineTmp < 0 || mount("vorlane-test", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            if (machineTmp >= 0)
                close(machineTmp);
            GTEST_SKIP() << "a private /tmp needs root (a mount namespace of our own)";
        }
        mounted = true;
        const bool kept = keepVisible(machineTmp, VORLANE_SOURCE_DIR) && keepVisible(machineTmp, VORLANE_BINARY_DIR);
        close(machineTmp);
        ASSERT_TRUE(kept) << "cannot keep the source and build trees visible in the private /tmp";
        dir = std::make_unique<TempDir>();
    }

    void TearDown() override
    {
        dir.reset();
        if (mounted)
            umount2("/tmp", MNT_DETACH);
    }

    // A scratch directory inside the private /tmp.
    std::unique_ptr<TempDir> dir;

private:
    // Binds the top directory of a tree under the machine's /tmp into the private one.
    static bool keepVisible(int machineTmp, const std::string &tree)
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

    bool mounted = false;
};

#endif
