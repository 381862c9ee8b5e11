// Files written for the user on a disk that is full: a small tmpfs of the test's own,
// in a mount namespace of its own, filled up to a few pages. A write that fails must leave a file
// that was there byte for byte as it was, and no partial file beside it.
#include "fresh_tmp.h"
#include "private_mounts.h"
#include "run_process.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const std::string &path)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<int32_t> ramp(size_t count)
{
    std::vector<int32_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int32_t>(i * 37 % 60000) - 30000;
    return samples;
}

class FullDiskTest : public FreshTmpTest
{
protected:
    // Mounts a small tmpfs at path; false when the process may not mount.
    static bool mountSmall(const std::string &path, const char *options)
    {
        return enterPrivateMounts() && mountTmpfs(path, options);
    }

    // Fills the file system at path until only `left` bytes are free.
    static void fillUp(const std::string &path, uint64_t left)
    {
        struct statvfs fs;
        ASSERT_EQ(statvfs(path.c_str(), &fs), 0);
        const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        ASSERT_GT(free, left);
        writeBytes(path + "/filler", std::vector<uint8_t>(free - left, 0x77));
    }

    ProcessResult vorlane(std::vector<std::string> args)
    {
        args.insert(args.begin(), getenv("VORLANE_CLI"));
        return runProcess(args);
    }
};

struct Write {
    const char *what;
    std::vector<std::string> args; // "@in" the input, "@out" the target on the full disk
};

std::ostream &operator<<(std::ostream &os, const Write &write)
{
    return os << write.what;
}

const Write kWrites[] = {
    {"PrepareDefault", {"prepare", "default", "@in", "@out"}},
    {"PrepareX4", {"prepare", "x4", "@in", "@out"}},
    {"Convert", {"convert", "@out", "e3:"}},
    {"SendOutput", {"send", "--slot", "2", "-o", "@out", "@in"}},
    {"EraseOutput", {"erase", "3", "--output", "@out"}},
    {"PrepareIntoItsOwnInput", {"prepare", "default", "@out", "@out"}},
};

class FullDiskWriteTest : public FullDiskTest, public testing::WithParamInterface<Write>
{
};

TEST_P(FullDiskWriteTest, LeavesTheTargetAsItWasAndNoPartialFile)
{
    const std::string small = dir->file("small");
    if (!mountSmall(small, "size=512k,mode=0755"))
        GTEST_SKIP() << "a small file system needs a mount namespace (root or a user namespace)";
    const std::string in = dir->file("in.wav");
    writeBytes(in, pcmWav(2, 44100, 16, ramp(2 * 20000)));
    // The target is itself a sound file, so that it can serve as an input too.
    const std::vector<uint8_t> old = pcmWav(2, 44100, 16, ramp(2 * 8000));
    const std::string out = small + "/out.wav";
    writeBytes(out, old);
    fillUp(small, 8192);

    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg == "@in" ? in : arg == "@out" ? out : arg);
    const ProcessResult run = vorlane(args);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(readBytes(out) == old) << "the target changed";
    EXPECT_EQ(listing(small), (std::vector<std::string>{"filler", "out.wav"}));
    umount2(small.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(FullDisk, FullDiskWriteTest, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<Write> &info) { return std::string(info.param.what); });

// With room, prepare writes into its own input: the input is read whole first.
TEST_F(FullDiskTest, PrepareIntoItsOwnInputWorksWithRoom)
{
    const std::string in = dir->file("in.wav");
    writeBytes(in, pcmWav(2, 22050, 16, ramp(2 * 3000)));
    ASSERT_EQ(vorlane({"prepare", "x2", in, dir->file("expected.wav")}).status, 0);
    const ProcessResult run = vorlane({"prepare", "x2", in, in});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(in), readBytes(dir->file("expected.wav")));
    EXPECT_EQ(listing(dir->path()), (std::vector<std::string>{"expected.wav", "in.wav"}));
}

// prepare and convert alike keep a symlink OUT and replace the file it points to, with
// that file's permission bits; a link that points nowhere is refused.
TEST_F(FullDiskTest, ASymlinkTargetKeepsItsLinkAndItsFileIsReplaced)
{
    const std::string in = dir->file("in.wav");
    writeBytes(in, pcmWav(1, 44100, 16, ramp(3000)));
    ASSERT_EQ(mkdir(dir->file("real").c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> calls = {
        {"prepare", "default", in, dir->file("link.wav")},
        {"convert", dir->file("link.wav"), "e7:"},
    };
    for (const std::vector<std::string> &call : calls) {
        SCOPED_TRACE(call[0]);
        writeBytes(dir->file("real/file.wav"), {'o', 'l', 'd'});
        chmod(dir->file("real/file.wav").c_str(), 0640);
        fs::remove(dir->file("link.wav"));
        ASSERT_EQ(symlink("real/file.wav", dir->file("link.wav").c_str()), 0);
        std::vector<std::string> expected = call;
        std::replace(expected.begin(), expected.end(), dir->file("link.wav"), dir->file("expected.wav"));
        ASSERT_EQ(vorlane(expected).status, 0);

        const ProcessResult run = vorlane(call);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir->file("link.wav")));
        EXPECT_EQ(fs::read_symlink(dir->file("link.wav")), "real/file.wav");
        EXPECT_TRUE(readBytes(dir->file("real/file.wav")) == readBytes(dir->file("expected.wav")));
        EXPECT_EQ(fs::status(dir->file("real/file.wav")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(listing(dir->file("real")), std::vector<std::string>{"file.wav"});

        fs::remove(dir->file("real/file.wav"));
        const ProcessResult dangling = vorlane(call);
        EXPECT_EQ(dangling.status, 1) << dangling.err;
        EXPECT_TRUE(listing(dir->file("real")).empty());
    }
}

// A pre-processing that fails for want of room in the temporary directory leaves no
// partial sample there, and its command names no file.
TEST_F(FullDiskTest, AFailedPreProcessingLeavesNoPartialTemporaryFile)
{
    if (!mountSmall(vorlaneTmp(), "size=64k,mode=0700"))
        GTEST_SKIP() << "a small file system needs a mount namespace (root or a user namespace)";
    writeBytes(dir->file("big.wav"), pcmWav(1, 44100, 16, ramp(100000)));
    writeBytes(dir->file("small.wav"), pcmWav(1, 44100, 16, ramp(100)));

    const ProcessResult run = runProcess({COMMANDS_PROBE, "0", "0", dir->file("big.wav"), dir->file("small.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> texts = run.linesStartingWith("TEXT ");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "s0c16:");
    const std::vector<std::string> runs = listing(vorlaneTmp());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(texts[1], "s1c16:" + vorlaneTmp() + "/" + runs[0] + "/tmp000001.wav");
    EXPECT_EQ(listing(vorlaneTmp() + "/" + runs[0]), std::vector<std::string>{"tmp000001.wav"});
    umount2(vorlaneTmp().c_str(), MNT_DETACH);
}

} // namespace
