#include "commands/commands.h"
#include "commands/execpath.h"
#include "commands/tempfile.h"

#include "private_tmp.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string executableDirectory()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

TEST(CommandSampleErase, TextNamesTheSlot)
{
    for (int slot : {0, 7, 99}) {
        CommandSampleErase erase(slot);
        EXPECT_EQ(std::string(erase.getCommandText()), "e" + std::to_string(slot) + ":");
    }
}

TEST(CommandLoad, TextsNameTheDataFilesBesideTheExecutable)
{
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
    const std::string line = "pid(" + std::to_string(getpid()) + "), ret(" + std::to_string(executable.size()) + ")\n";

    char buffer[512];
    testing::internal::CaptureStdout();
    EXPECT_EQ(execpath_fetch(buffer, sizeof buffer), buffer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(std::string(buffer), executableDirectory());

    // A path that does not fit gives an empty text, not a cut one.
    char small[8];
    memset(small, 'x', sizeof small);
    testing::internal::CaptureStdout();
    execpath_fetch(small, sizeof small);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0'));
}

class TempFileTest : public PrivateTmpTest
{
};

TEST_F(TempFileTest, NamesANewFileInAPrivateDirectoryWithoutMakingIt)
{
    char name[1024];
    const std::string text = tempfile_create(name, sizeof name);
    ASSERT_EQ(text.rfind("/tmp/Vorlane/tmp", 0), 0u) << text;
    EXPECT_EQ(text.size(), std::string("/tmp/Vorlane/tmp000000.wav").size());
    struct stat st;
    ASSERT_EQ(lstat("/tmp/Vorlane", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(stat(name, &st), 0);

    char next[1024];
    tempfile_create(next, sizeof next);
    EXPECT_EQ(std::stoi(std::string(next).substr(16, 6)), std::stoi(text.substr(16, 6)) + 1);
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
            ASSERT_EQ(name.rfind("/tmp/Vorlane/tmp", 0), 0u) << name;
            numbers.insert(std::stoi(name.substr(16, name.size() - 20)));
        }
    }
    ASSERT_EQ(numbers.size(), 2u * perThread);
    EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), 2 * perThread - 1);
}

class CommandSampleTransportTest : public PrivateTmpTest
{
protected:
    // Builds the command and returns its text; what it printed is in `printed`.
    std::string build(int slot, const std::string &path, int type)
    {
        testing::internal::CaptureStdout();
        CommandSampleTransport command(slot, path, static_cast<CommandSampleTransport::PreProcessorType>(type));
        printed = testing::internal::GetCapturedStdout();
        return command.getCommandText();
    }

    std::string printed;
};

TEST_F(CommandSampleTransportTest, TextNamesTheTemporaryFileItWrote)
{
    const std::string source = dir->file("drop.wav");
    writeBytes(source, pcmWav(2, 32000, 16, {100, -5, 300, -5, 500, -5}));
    struct Case {
        int type;
        std::vector<int16_t> samples;
    } cases[] = {
        {CommandSampleTransport::TypeDefault, {100, 300, 500}},
        {CommandSampleTransport::TypeTimeStretch2, {200, 249}},
        {CommandSampleTransport::TypeTimeStretch4, {224}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string text = build(42, source, c.type);
        const std::string prefix = "s42c16:/tmp/Vorlane/tmp";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(readBytes(text.substr(7)), pcm16Wav(1, 32000, c.samples));
    }
}

// However the pre-processing fails, the text names no file, so nothing but the dropped
// file can ever be sent for it; the message says which file failed.
TEST_F(CommandSampleTransportTest, FailedPreProcessingNamesNoFile)
{
    writeBytes(dir->file("text.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    writeBytes(dir->file("drop.wav"), pcmWav(1, 44100, 16, {1, 2, 3}));
    struct Case {
        std::string path;
        int type;
        std::string reason;
    } cases[] = {
        {dir->file("missing.wav"), CommandSampleTransport::TypeDefault, "cannot be opened"},
        {dir->file("text.wav"), CommandSampleTransport::TypeTimeStretch2, "not a sound file"},
        {dir->file("drop.wav"), 3, "no such pre-processing mode"},
        {dir->path() + "/" + std::string(2000, 'x') + ".wav", CommandSampleTransport::TypeDefault,
         "cannot be opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 100));
        EXPECT_EQ(build(10, c.path, c.type), "s10c16:");
        EXPECT_NE(printed.find("Cannot prepare " + c.path + " for slot 10: " + c.reason), std::string::npos) << printed;
    }
}

} // namespace
