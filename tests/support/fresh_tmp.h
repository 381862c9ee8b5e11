// Gives a test a temporary directory of its own: a fresh, empty TMPDIR inside the
// process's scratch folder, so that the runs it starts take the fixed names under
// $TMPDIR/Vorlane, and the test may make that directory hostile and count from a fresh
// run without touching another test's files, even when several tests share a process.
#ifndef VORLANE_TESTS_FRESH_TMP_H
#define VORLANE_TESTS_FRESH_TMP_H

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

// The runs' shared root in the TMPDIR in force.
inline std::string vorlaneTmp()
{
    const char *tmp = getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/Vorlane";
}

class FreshTmpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char *outer = getenv("TMPDIR");
        outer_ = outer ? outer : "";
        tmp_ = std::make_unique<TempDir>();
        setenv("TMPDIR", tmp_->path().c_str(), 1);
        dir = std::make_unique<TempDir>();
    }

    void TearDown() override
    {
        dir.reset();
        if (outer_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", outer_.c_str(), 1);
        tmp_.reset();
    }

    // This test's TMPDIR.
    const std::string &tmp() const { return tmp_->path(); }

    // A scratch directory inside this test's TMPDIR.
    std::unique_ptr<TempDir> dir;

private:
    std::string outer_;
    std::unique_ptr<TempDir> tmp_;
};

#endif
