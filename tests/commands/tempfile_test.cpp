// Runs of their own (the commands probe, whose counter starts at 0) against a /tmp of
// their own: the fresh-run names, and /tmp/Vorlane in the hands of somebody else.
#include "private_tmp.h"
#include "run_process.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const uid_t kStranger = 4242;

bool isPrivateDirectory(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

std::vector<std::string> listing(const std::string &path)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    return names;
}

class TempFileRunTest : public PrivateTmpTest
{
protected:
    // Drops the files onto `slot` in a fresh run; returns the texts and the next name.
    ProcessResult drop(int slot, const std::vector<std::string> &files, int type = 0)
    {
        std::vector<std::string> args = {COMMANDS_PROBE, std::to_string(slot), std::to_string(type)};
        args.insert(args.end(), files.begin(), files.end());
        ProcessResult result = runProcess(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    std::string wav(const std::string &name, const std::vector<int32_t> &samples)
    {
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, samples));
        return dir->file(name);
    }
};

TEST_F(TempFileRunTest, FreshRunNamesTheFilesFromZero)
{
    const std::vector<std::string> files = {wav("a.wav", {1}), wav("b.wav", {2}), wav("c.wav", {3})};
    const ProcessResult run = drop(10, files);
    EXPECT_EQ(run.linesStartingWith("TEXT "), (std::vector<std::string>{
                                                  "s10c16:/tmp/Vorlane/tmp000000.wav",
                                                  "s11c16:/tmp/Vorlane/tmp000001.wav",
                                                  "s12c16:/tmp/Vorlane/tmp000002.wav",
                                              }));
    EXPECT_EQ(run.linesStartingWith("NAME "), std::vector<std::string>{"/tmp/Vorlane/tmp000003.wav"});
    EXPECT_TRUE(isPrivateDirectory("/tmp/Vorlane"));
    EXPECT_EQ(readBytes("/tmp/Vorlane/tmp000002.wav"), pcm16Wav(1, 44100, {3}));
}

// A file left by an earlier run under the name this run takes is never sent for a
// dropped file that fails; the next file of the drop goes on.
TEST_F(TempFileRunTest, FailedDropNamesNoFileLeftFromAnEarlierRun)
{
    ASSERT_EQ(mkdir("/tmp/Vorlane", 0700), 0);
    const std::vector<uint8_t> earlier = pcmWav(1, 44100, 16, {999, 999});
    writeBytes("/tmp/Vorlane/tmp000000.wav", earlier);
    writeBytes(dir->file("broken.wav"), {'R', 'I', 'F', 'F'});

    const ProcessResult run = drop(10, {dir->file("broken.wav"), wav("good.wav", {5})});
    EXPECT_EQ(run.linesStartingWith("TEXT "), (std::vector<std::string>{
                                                  "s10c16:",
                                                  "s11c16:/tmp/Vorlane/tmp000001.wav",
                                              }));
    EXPECT_NE(run.out.find("Cannot prepare " + dir->file("broken.wav") + " for slot 10"), std::string::npos) << run.out;
    EXPECT_EQ(readBytes("/tmp/Vorlane/tmp000001.wav"), pcm16Wav(1, 44100, {5}));
}

struct Hostile {
    const char *name;
    std::function<void()> setUp;
    // what must look the same afterwards
    std::function<void()> check;
};

std::ostream &operator<<(std::ostream &os, const Hostile &h)
{
    return os << h.name;
}

const std::vector<uint8_t> kVictim = {'v', 'i', 'c', 't', 'i', 'm'};

void expectEmpty(const std::string &path)
{
    EXPECT_TRUE(listing(path).empty()) << path;
}

const Hostile kHostile[] = {
    {"SymlinkToADirectoryOfOurs",
     [] {
         mkdir("/tmp/elsewhere", 0700);
         symlink("/tmp/elsewhere", "/tmp/Vorlane");
     },
     [] { expectEmpty("/tmp/elsewhere"); }},
    {"OwnedBySomebodyElse",
     [] {
         mkdir("/tmp/Vorlane", 0700);
         chown("/tmp/Vorlane", kStranger, kStranger);
     },
     [] { expectEmpty("/tmp/Vorlane"); }},
    {"OpenToEverybody",
     [] {
         mkdir("/tmp/Vorlane", 0700);
         chmod("/tmp/Vorlane", 0777);
     },
     [] { expectEmpty("/tmp/Vorlane"); }},
    {"ReadableByTheGroup",
     [] {
         mkdir("/tmp/Vorlane", 0700);
         chmod("/tmp/Vorlane", 0750);
     },
     [] { expectEmpty("/tmp/Vorlane"); }},
    {"PlantedSymlinks",
     [] {
         mkdir("/tmp/Vorlane", 0777);
         chmod("/tmp/Vorlane", 0777);
         writeBytes("/tmp/victim", kVictim);
         for (const char *name : {"/tmp/Vorlane/tmp000000.wav", "/tmp/Vorlane/tmp000001.wav"})
             symlink("/tmp/victim", name);
         lchown("/tmp/Vorlane/tmp000000.wav", kStranger, kStranger);
         lchown("/tmp/Vorlane/tmp000001.wav", kStranger, kStranger);
         chown("/tmp/Vorlane", kStranger, kStranger);
     },
     [] {
         EXPECT_EQ(readBytes("/tmp/victim"), kVictim);
         EXPECT_EQ(listing("/tmp/Vorlane").size(), 2u);
     }},
    {"AFile",
     [] { writeBytes("/tmp/Vorlane", kVictim); },
     [] { EXPECT_EQ(readBytes("/tmp/Vorlane"), kVictim); }},
};

class HostileTempDirectoryTest : public PrivateTmpTest, public testing::WithParamInterface<Hostile>
{
};

// The run falls back to a private directory of its own and keeps the same names there.
TEST_P(HostileTempDirectoryTest, RunUsesAPrivateDirectoryOfItsOwn)
{
    GetParam().setUp();
    writeBytes(dir->file("drop.wav"), pcmWav(1, 44100, 16, {7, 8}));
    const ProcessResult run = runProcess({COMMANDS_PROBE, "10", "0", dir->file("drop.wav")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> texts = run.linesStartingWith("TEXT s10c16:");
    ASSERT_EQ(texts.size(), 1u) << run.out;
    const fs::path sample = texts[0];
    const std::string directory = sample.parent_path().string();
    EXPECT_EQ(directory.rfind("/tmp/Vorlane-", 0), 0u) << directory;
    EXPECT_TRUE(isPrivateDirectory(directory));
    EXPECT_EQ(sample.filename(), "tmp000000.wav");
    EXPECT_EQ(run.linesStartingWith("NAME "), std::vector<std::string>{directory + "/tmp000001.wav"});
    EXPECT_EQ(readBytes(sample.string()), pcm16Wav(1, 44100, {7, 8}));
    EXPECT_NE(run.out.find("temporary files go to " + directory), std::string::npos) << run.out;
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(TempDirectory, HostileTempDirectoryTest, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

TEST_F(TempFileRunTest, AnExistingPrivateDirectoryIsUsed)
{
    ASSERT_EQ(mkdir("/tmp/Vorlane", 0700), 0);
    const ProcessResult run = drop(3, {wav("a.wav", {1})});
    EXPECT_EQ(run.linesStartingWith("TEXT "), std::vector<std::string>{"s3c16:/tmp/Vorlane/tmp000000.wav"});
}

// With the executable in a directory too long for the 512-byte text, the all-data
// commands name no file instead of a cut-off path.
TEST_F(TempFileRunTest, AllDataTextsThatDoNotFitNameNoFile)
{
    std::string deep = dir->path();
    while (deep.size() < 490)
        deep += "/" + std::string(std::min<size_t>(60, 490 - deep.size()), 'd');
    fs::create_directories(deep);
    const std::string probe = deep + "/probe";
    fs::copy_file(COMMANDS_PROBE, probe);
    ASSERT_LT(probe.size(), 512u);

    const ProcessResult near = runProcess({COMMANDS_PROBE, "load"});
    const std::string beside = fs::path(COMMANDS_PROBE).parent_path().string();
    EXPECT_EQ(near.linesStartingWith("TEXT "), (std::vector<std::string>{
                                                   "ac:" + beside + "/all_sample_empty.alldata",
                                                   "ac:" + beside + "/all_sample_preset.alldata",
                                               }));

    const ProcessResult far = runProcess({probe, "load"});
    EXPECT_EQ(far.linesStartingWith("TEXT "), (std::vector<std::string>{"ac:", "ac:"}));
    EXPECT_NE(far.out.find("too long to name all_sample_empty.alldata"), std::string::npos) << far.out;
}

} // namespace
