// Gives a test a /tmp of its own: a fresh, empty tmpfs mounted over /tmp in a private
// mount namespace. There the tests can take the fixed names under /tmp/Vorlane, make
// that directory hostile and count from a fresh run without touching the machine's
// /tmp or a test running beside them. Needs root; without it the tests are skipped.
#ifndef VORLANE_TESTS_PRIVATE_TMP_H
#define VORLANE_TESTS_PRIVATE_TMP_H

#include "private_tmp_mount.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <memory>

class PrivateTmpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        static const bool isolated =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!isolated || !mountPrivateTmp("vorlane-test"))
            GTEST_SKIP() << "a private /tmp needs root (a mount namespace of our own)";
        mounted = true;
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
    bool mounted = false;
};

#endif
