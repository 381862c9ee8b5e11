/*
 * Tests the command objects and temporary-file helpers inside the test process: erase and load
 * command texts, the executable-directory look-up, the run's own temporary directory with its
 * numbered names, cleanup and keep, and sample preparation with its failures. TempFileTest builds
 * on FreshTmpTest so each test has its own TMPDIR, and it checks run directories by pid, path
 * shape and mode. CommandSampleTransportTest captures stdout around each construction, because the
 * command prints its diagnostics there. It keeps that output and the failure reason for the
 * checks.
 */
#include "commands/commands.h"
#include "commands/execpath.h"
#include "commands/tempfile.h"

#include "fresh_tmp.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Resolves the /proc/self/exe link to the running test binary's real path and takes its parent,
// the directory that the load texts and execpath_fetch are expected to give.
std::string executableDirectory()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

TEST(CommandSampleErase, TextNamesTheSlot)
{
    for (int slot : {0, 7, 99}) {
        CommandSampleErase erase(slot);
        // Slot 7 gives "e7:": the slot in decimal with no padding, between "e" and a colon,
        // checked at both ends of 0..99.
        EXPECT_EQ(std::string(erase.getCommandText()), "e" + std::to_string(slot) + ":");
    }
}

TEST(CommandLoad, TextsNameTheDataFilesBesideTheExecutable)
{
    // Anything the load constructors print is captured and thrown away so it stays out of the test
    // log.
    testing::internal::CaptureStdout();
    CommandLoadEmpty empty;
    CommandLoadPreset preset;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(empty.getCommandText()), "ac:" + executableDirectory() + "/all_sample_empty.alldata");
    EXPECT_EQ(std::string(preset.getCommandText()), "ac:" + executableDirectory() + "/all_sample_preset.alldata");
}

TEST(ExecPath, GivesTheExecutablesDirectoryAndPrintsTheLookUp)
{
    const std::string executable = std::filesystem::canonical("/proc/self/exe").string();
    // The expected line carries the pid and the length of the full executable path, not of its
    // directory; a 27-character path gives "ret(27)".
    const std::string line = "pid(" + std::to_string(getpid()) + "), ret(" + std::to_string(executable.size()) + ")\n";

    char buffer[512];
    testing::internal::CaptureStdout();
    EXPECT_EQ(execpath_fetch(buffer, sizeof buffer), buffer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(std::string(buffer), executableDirectory());

    // A path that does not fit gives an empty text, not a cut one.
    char small[8];
    // Filling with 'x' first shows that all eight bytes were overwritten, not just the first.
    memset(small, 'x', sizeof small);
    testing::internal::CaptureStdout();
    execpath_fetch(small, sizeof small);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    // All sizeof small bytes are compared, not a C string, so the whole buffer must be zero; the
    // look-up line is printed even though the path did not fit.
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0'));
}

class TempFileTest : public FreshTmpTest
{
protected:
    void TearDown() override
    {
        // The run directory is removed before the base teardown runs.
        tempfile_cleanup();
        FreshTmpTest::TearDown();
    }

    // This process's directory: $TMPDIR/Vorlane/run-<pid>-<start time>.
    static bool isOwnRunDirectory(const std::string &path)
    {
        // For pid 4321 the prefix ends "/run-4321-"; no further '/' may follow, so only the
        // directory itself passes, and lstat plus the mode test reject a symlink or any mode but
        // 0700.
        const std::string prefix = vorlaneTmp() + "/run-" + std::to_string(getpid()) + "-";
        struct stat st;
        return path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos &&
               lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
    }

    static int numberOf(const std::string &name)
    {
        const std::string file = std::filesystem::path(name).filename();
        // "tmp000042.wav" gives 42, because stoi stops at ".wav"; a name not starting with "tmp"
        // gives -1.
        return file.rfind("tmp", 0) == 0 ? std::stoi(file.substr(3)) : -1;
    }
};

TEST_F(TempFileTest, NamesANewFileInTheRunsOwnDirectoryWithoutMakingIt)
{
    char name[1024];
    const std::string text = tempfile_create(name, sizeof name);
    const std::filesystem::path path(text);
    EXPECT_TRUE(isOwnRunDirectory(path.parent_path())) << text;
    EXPECT_EQ(path.filename().string().size(), std::string("tmp000000.wav").size()) << text;
    struct stat st;
    ASSERT_EQ(lstat(vorlaneTmp().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The name is only reserved: the file itself must not exist yet, although the root was made
    // with mode 0700.
    EXPECT_NE(stat(name, &st), 0);

    char next[1024];
    tempfile_create(next, sizeof next);
    // The second call takes the next number in the same directory.
    EXPECT_EQ(numberOf(next), numberOf(text) + 1);
    EXPECT_EQ(std::filesystem::path(next).parent_path(), path.parent_path());
}

// The cleanup takes the run's directory with everything in it, files that are not
// names of the run's own too; the next name makes the directory again.
TEST_F(TempFileTest, CleanupRemovesTheRunsDirectory)
{
    char name[1024];
    const std::filesystem::path first = tempfile_create(name, sizeof name);
    writeBytes(first, {1, 2, 3});
    // A file the run never named is put beside the first, so the check shows the whole directory
    // goes.
    writeBytes(first.parent_path() / ".vorlane-1-2.part", {4});
    tempfile_cleanup();
    EXPECT_FALSE(std::filesystem::exists(first.parent_path()));
    EXPECT_TRUE(std::filesystem::exists(vorlaneTmp()));

    const std::filesystem::path second = tempfile_create(name, sizeof name);
    // The same path comes back, since the name depends only on this process's pid and start time.
    EXPECT_EQ(second.parent_path(), first.parent_path());
    EXPECT_TRUE(isOwnRunDirectory(second.parent_path()));
}

// A file handed over moves out of the run's directory into the first name of the root
// that is free; a name that is taken is left as it is.
TEST_F(TempFileTest, KeepMovesTheFileToAFreeNameInTheRoot)
{
    char name[1024];
    const std::string file = tempfile_create(name, sizeof name);
    writeBytes(file, {'n', 'e', 'w'});
    writeBytes(vorlaneTmp() + "/tmp000000.wav", {'o', 'l', 'd'});
    const std::string elsewhere = tmp() + "/elsewhere";
    // Both tmp000000 (a file) and tmp000001 (a link to a path that does not exist) count as taken,
    // so keep has to land on tmp000002.
    ASSERT_EQ(symlink(elsewhere.c_str(), (vorlaneTmp() + "/tmp000001.wav").c_str()), 0);

    char kept[1024];
    EXPECT_EQ(std::string(tempfile_keep(file.c_str(), kept, sizeof kept)), vorlaneTmp() + "/tmp000002.wav");
    EXPECT_EQ(readBytes(kept), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readBytes(vorlaneTmp() + "/tmp000000.wav"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Following the link would have created elsewhere; its absence shows the link was left
    // untouched.
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    tempfile_cleanup();
    // The kept file lies outside the run directory, so cleanup leaves it.
    EXPECT_TRUE(std::filesystem::exists(kept));

    // A source that does not exist gives an empty text, not a name.
    EXPECT_EQ(std::string(tempfile_keep(dir->file("missing").c_str(), kept, sizeof kept)), "");
}

TEST_F(TempFileTest, ThreadsNeverGetTheSameName)
{
    const int perThread = 2000;
    std::vector<std::string> names[2];
    auto take = [](std::vector<std::string> *out) {
        char name[1024];
        for (int i = 0; i < perThread; ++i)
            out->push_back(tempfile_create(name, sizeof name));
    };
    std::thread first(take, &names[0]);
    std::thread second(take, &names[1]);
    first.join();
    second.join();

    std::set<int> numbers;
    for (const std::vector<std::string> &list : names) {
        for (const std::string &name : list) {
            ASSERT_TRUE(isOwnRunDirectory(std::filesystem::path(name).parent_path())) << name;
            numbers.insert(numberOf(name));
        }
    }
    ASSERT_EQ(numbers.size(), 2u * perThread);
    // 4000 distinct numbers whose largest minus smallest is 3999 leave no gap, so the two threads
    // shared one counter and no number was skipped or given twice.
    EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), 2 * perThread - 1);
}

class CommandSampleTransportTest : public TempFileTest
{
protected:
    // Builds the command and returns its text; what it printed is in `printed`, why it
    // failed in `failure`.
    std::string build(int slot, const std::string &path, int mode, const std::atomic<bool> *cancel = nullptr)
    {
        testing::internal::CaptureStdout();
        CommandSampleTransport command(slot, path, mode, {}, SignalMaxBits, cancel);
        printed = testing::internal::GetCapturedStdout();
        failure = command.getFailure();
        // The text is copied into the returned string before command is destroyed at the end of
        // the scope.
        return command.getCommandText();
    }

    std::string printed;
    std::string failure;
};

TEST_F(CommandSampleTransportTest, TextNamesTheTemporaryFileItWrote)
{
    const std::string source = dir->file("drop.wav");
    writeBytes(source, pcmWav(2, 32000, 16, {100, -5, 300, -5, 500, -5}));
    struct Case {
        int mode;
        std::vector<int16_t> samples;
    } cases[] = {
        {IMPORTER_MODE_DEFAULT, {100, 300, 500}},
        {IMPORTER_MODE_X2, {200, 249}},
        {IMPORTER_MODE_X4, {224}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string text = build(42, source, c.mode);
        // The text is "s42c16:" followed by an absolute path, so substr(7) drops those seven
        // characters and leaves the path.
        ASSERT_EQ(text.rfind("s42c16:/", 0), 0u) << text;
        EXPECT_TRUE(isOwnRunDirectory(std::filesystem::path(text.substr(7)).parent_path())) << text;
        EXPECT_EQ(readBytes(text.substr(7)), pcm16Wav(1, 32000, c.samples));
    }
}

// The depth goes into the text and into what the record learns of the sample; the
// prepared file is the same at every depth (the sampler stores 16 bits whatever it is).
TEST_F(CommandSampleTransportTest, TheDepthIsTheTextsAndTheRecords)
{
    const std::string source = dir->file("depth.wav");
    writeBytes(source, pcmWav(1, 22050, 16, {1000, -1000, 7}));
    for (int bits : {8, 12, 16}) {
        SCOPED_TRACE(bits);
        // Depths 8, 12 and 16 must all give the same 16-bit prepared file; only the text and the
        // record change.
        CommandSampleTransport command(7, source, IMPORTER_MODE_DEFAULT, {}, bits);
        const std::string text = command.getCommandText();
        const std::string prefix = "s7c" + std::to_string(bits) + ":/";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(readBytes(command.getTemporaryFile()), pcm16Wav(1, 22050, {1000, -1000, 7}));
        EXPECT_EQ(command.recordItem().sample.bits, static_cast<uint32_t>(bits));
        unlink(command.getTemporaryFile());
    }
    CommandSampleTransport missing(3, dir->file("missing.wav"), IMPORTER_MODE_DEFAULT, {}, 9);
    // Even when preparation fails, the depth (here 9) stays in the text, with nothing after the
    // colon.
    EXPECT_STREQ(missing.getCommandText(), "s3c9:");
}

// However the pre-processing fails, the text names no file, so nothing but the dropped
// file can ever be sent for it; the command says why in a musician's words, and the
// diagnostics which file failed.
TEST_F(CommandSampleTransportTest, FailedPreProcessingNamesNoFile)
{
    writeBytes(dir->file("text.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    writeBytes(dir->file("drop.wav"), pcmWav(1, 44100, 16, {1, 2, 3}));
    writeBytes(dir->file("cut.wav"), pcmWav(1, 44100, 16, std::vector<int32_t>(100, 7)));
    // 44 header bytes plus 51 data bytes: an odd count that splits the last 16-bit sample and
    // falls short of the 200 bytes the header announces.
    std::filesystem::resize_file(dir->file("cut.wav"), 44 + 51);
    writeBytes(dir->file("locked.wav"), pcmWav(1, 44100, 16, {1, 2, 3}));
    chmod(dir->file("locked.wav").c_str(), 0);
    // Running as root reads the locked file anyway, so that case gets an empty reason and is
    // skipped in the loop.
    const bool rootReadsAnything = access(dir->file("locked.wav").c_str(), R_OK) == 0;
    // The flag is already set when preparation starts, so the command stops with "stopped" and
    // prints no diagnostic.
    const std::atomic<bool> stop{true};
    struct Case {
        std::string path;
        int mode;
        std::string diagnostic; // what the core notes, for a developer
        std::string reason;     // what the user is told
        const std::atomic<bool> *cancel;
    } cases[] = {
        {dir->file("missing.wav"), IMPORTER_MODE_DEFAULT, "cannot be opened", "file not found", nullptr},
        {dir->file("text.wav"), IMPORTER_MODE_X2, "not a sound file", "not a sound file",
         nullptr},
        {dir->file("cut.wav"), IMPORTER_MODE_DEFAULT, "damaged: its sound data is broken or cut short",
         "damaged: its sound data is broken or cut short", nullptr},
        {dir->file("locked.wav"), IMPORTER_MODE_DEFAULT, "cannot be opened",
         rootReadsAnything ? "" : "cannot be opened", nullptr},
        {dir->file("drop.wav"), 3, "no such pre-processing mode", "no such pre-processing mode", nullptr},
        {dir->path() + "/" + std::string(2000, 'x') + ".wav", IMPORTER_MODE_DEFAULT,
         "cannot be opened", "file not found", nullptr},
        {dir->file("drop.wav"), IMPORTER_MODE_DEFAULT, "", "stopped", &stop},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 100));
        if (c.reason.empty())
            continue; // root reads a file without permissions
        // Each failure leaves exactly the prefix "s10c16:", with no path after it.
        EXPECT_EQ(build(10, c.path, c.mode, c.cancel), "s10c16:");
        EXPECT_EQ(failure, c.reason);
        if (!c.diagnostic.empty()) {
            EXPECT_NE(printed.find("Cannot prepare " + c.path + " for slot 10: " + c.diagnostic), std::string::npos)
                << printed;
        }
    }
    char name[1024];
    // After all the failures the run directory is still empty, so no failed preparation left a
    // partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(tempfile_create(name, sizeof name)).parent_path()));
}

} // namespace
