// Runs of their own (the commands probe, whose counter starts at 0) against a TMPDIR of
// their own: the fresh-run names in a directory of the run's own, the directories of
// runs that are gone, and $TMPDIR/Vorlane in the hands of somebody else.
#include "fresh_tmp.h"
#include "private_mounts.h"
#include "run_process.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    std::sort(names.begin(), names.end());
    return names;
}

// The start time of a process as the kernel tells it (field 22 of its stat file).
std::string startTimeOf(pid_t pid)
{
    const std::string stat = slurp(("/proc/" + std::to_string(pid) + "/stat").c_str());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

// The process namespace of this process, the one the probe runs in too.
std::string processNamespace()
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : "?";
}

// A process id that no process has any more.
pid_t deadProcess()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class TempFileRunTest : public FreshTmpTest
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

    // The directory of the probe's run: <root>/run-<its pid>-<its start time>, in
    // $TMPDIR/Vorlane unless told otherwise.
    static std::string runDirectory(const ProcessResult &run, std::string root = std::string())
    {
        if (root.empty())
            root = vorlaneTmp();
        const std::vector<std::string> pid = run.linesStartingWith("PID ");
        if (pid.size() != 1)
            return "(no process id printed)";
        const std::vector<std::string> name = run.linesStartingWith("NAME ");
        const std::string directory = name.empty() ? "" : fs::path(name[0]).parent_path().string();
        const std::regex form(root + "/run-" + pid[0] + "-[1-9][0-9]*-" + processNamespace());
        return std::regex_match(directory, form) ? directory : "(not a run directory: " + directory + ")";
    }
};

TEST_F(TempFileRunTest, FreshRunNamesTheFilesFromZeroInADirectoryOfItsOwn)
{
    const std::vector<std::string> files = {wav("a.wav", {1}), wav("b.wav", {2}), wav("c.wav", {3})};
    const ProcessResult run = drop(10, files);
    const std::string own = runDirectory(run);
    EXPECT_EQ(run.linesStartingWith("TEXT "), (std::vector<std::string>{
                                                  "s10c16:" + own + "/tmp000000.wav",
                                                  "s11c16:" + own + "/tmp000001.wav",
                                                  "s12c16:" + own + "/tmp000002.wav",
                                              }));
    EXPECT_EQ(run.linesStartingWith("NAME "), std::vector<std::string>{own + "/tmp000003.wav"});
    EXPECT_TRUE(isPrivateDirectory(vorlaneTmp()));
    EXPECT_TRUE(isPrivateDirectory(own));
    EXPECT_EQ(readBytes(own + "/tmp000002.wav"), pcm16Wav(1, 44100, {3}));
    EXPECT_EQ(run.err, "");
}

// A file left by an earlier run is never sent for a dropped file that fails, nor
// touched; the next file of the drop goes on.
TEST_F(TempFileRunTest, FailedDropNamesNoFileLeftFromAnEarlierRun)
{
    ASSERT_EQ(mkdir(vorlaneTmp().c_str(), 0700), 0);
    const std::vector<uint8_t> earlier = pcmWav(1, 44100, 16, {999, 999});
    writeBytes(vorlaneTmp() + "/tmp000000.wav", earlier);
    writeBytes(dir->file("broken.wav"), {'R', 'I', 'F', 'F'});

    const ProcessResult run = drop(10, {dir->file("broken.wav"), wav("good.wav", {5})});
    const std::string own = runDirectory(run);
    EXPECT_EQ(run.linesStartingWith("TEXT "), (std::vector<std::string>{
                                                  "s10c16:",
                                                  "s11c16:" + own + "/tmp000001.wav",
                                              }));
    EXPECT_NE(run.out.find("Cannot prepare " + dir->file("broken.wav") + " for slot 10"), std::string::npos) << run.out;
    EXPECT_EQ(readBytes(own + "/tmp000001.wav"), pcm16Wav(1, 44100, {5}));
    EXPECT_EQ(listing(own), std::vector<std::string>{"tmp000001.wav"});
    EXPECT_EQ(readBytes(vorlaneTmp() + "/tmp000000.wav"), earlier);
}

// A run's directory is removed by a later run only once its owner is gone: no process
// with its id, or one that started at another time. Directories of another process
// namespace, where ids mean something else, and everything else are not touched.
TEST_F(TempFileRunTest, DirectoriesOfRunsThatAreGoneAreRemoved)
{
    ASSERT_EQ(mkdir(vorlaneTmp().c_str(), 0700), 0);
    const std::string self = std::to_string(getpid());
    const std::string start = startTimeOf(getpid());
    const std::string space = processNamespace();
    const std::string dead = std::to_string(deadProcess());
    const std::vector<std::string> gone = {
        "run-" + dead + "-" + start + "-" + space,
        "run-" + self + "-" + std::to_string(std::stoull(start) + 1) + "-" + space,
    };
    const std::vector<std::string> kept = {
        "run-" + self + "-" + start + "-" + space, // this test's process: alive
        "run-" + dead + "-" + start + "-" + space + "1",
        "run-" + dead + "-" + start,
        "run-0" + dead + "-" + start + "-" + space,
        "run-" + dead + "-" + start + "-" + space + "x",
        "run-x",
        "notes",
    };
    for (const std::vector<std::string> *names : {&gone, &kept}) {
        for (const std::string &name : *names) {
            ASSERT_EQ(mkdir((vorlaneTmp() + "/" + name).c_str(), 0700), 0) << name;
            writeBytes(vorlaneTmp() + "/" + name + "/tmp000000.wav", pcmWav(1, 44100, 16, {4}));
            writeBytes(vorlaneTmp() + "/" + name + "/.vorlane-1-0.part", {1, 2});
        }
    }
    writeBytes(vorlaneTmp() + "/tmp000000.wav", {'k', 'e', 'p', 't'});

    const ProcessResult run = drop(0, {wav("a.wav", {1})});

    std::vector<std::string> expected = kept;
    expected.push_back(fs::path(runDirectory(run)).filename());
    expected.push_back("tmp000000.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(vorlaneTmp()), expected);
    for (const std::string &name : kept)
        EXPECT_EQ(listing(vorlaneTmp() + "/" + name).size(), 2u) << name;
}

struct Hostile {
    const char *name;
    std::function<void()> setUp;
    // what must look the same afterwards
    std::function<void()> check;
    bool givesAway = false; // hands a file to another user: only root may
};

std::ostream &operator<<(std::ostream &os, const Hostile &h)
{
    return os << h.name;
}

const std::vector<uint8_t> kVictim = {'v', 'i', 'c', 't', 'i', 'm'};

// A name in the TMPDIR in force.
std::string inTmp(const std::string &name)
{
    return std::string(getenv("TMPDIR")) + "/" + name;
}

void expectEmpty(const std::string &path)
{
    EXPECT_TRUE(listing(path).empty()) << path;
}

const Hostile kHostile[] = {
    {"SymlinkToADirectoryOfOurs",
     [] {
         mkdir(inTmp("elsewhere").c_str(), 0700);
         symlink(inTmp("elsewhere").c_str(), inTmp("Vorlane").c_str());
     },
     [] { expectEmpty(inTmp("elsewhere")); }},
    {"OwnedBySomebodyElse",
     [] {
         mkdir(inTmp("Vorlane").c_str(), 0700);
         chown(inTmp("Vorlane").c_str(), kStranger, kStranger);
     },
     [] { expectEmpty(inTmp("Vorlane")); },
     true},
    {"OpenToEverybody",
     [] {
         mkdir(inTmp("Vorlane").c_str(), 0700);
         chmod(inTmp("Vorlane").c_str(), 0777);
     },
     [] { expectEmpty(inTmp("Vorlane")); }},
    {"ReadableByTheGroup",
     [] {
         mkdir(inTmp("Vorlane").c_str(), 0700);
         chmod(inTmp("Vorlane").c_str(), 0750);
     },
     [] { expectEmpty(inTmp("Vorlane")); }},
    {"PlantedSymlinks",
     [] {
         mkdir(inTmp("Vorlane").c_str(), 0777);
         chmod(inTmp("Vorlane").c_str(), 0777);
         writeBytes(inTmp("victim"), kVictim);
         for (const char *name : {"Vorlane/tmp000000.wav", "Vorlane/tmp000001.wav"})
             symlink(inTmp("victim").c_str(), inTmp(name).c_str());
         lchown(inTmp("Vorlane/tmp000000.wav").c_str(), kStranger, kStranger);
         lchown(inTmp("Vorlane/tmp000001.wav").c_str(), kStranger, kStranger);
         chown(inTmp("Vorlane").c_str(), kStranger, kStranger);
     },
     [] {
         EXPECT_EQ(readBytes(inTmp("victim")), kVictim);
         EXPECT_EQ(listing(inTmp("Vorlane")).size(), 2u);
     },
     true},
    {"AFile",
     [] { writeBytes(inTmp("Vorlane"), kVictim); },
     [] { EXPECT_EQ(readBytes(inTmp("Vorlane")), kVictim); }},
};

class HostileTempDirectoryTest : public TempFileRunTest, public testing::WithParamInterface<Hostile>
{
protected:
    void SetUp() override
    {
        TempFileRunTest::SetUp();
        if (GetParam().givesAway && geteuid() != 0)
            GTEST_SKIP() << "only root can hand a file to another user";
        unsetenv("XDG_RUNTIME_DIR");
    }
};

// The runs fall back to the user's own directory, $TMPDIR/vorlane-<uid>, keep the same
// names there, and say so on standard error only. Every later run reuses that one
// directory: nothing else appears in $TMPDIR.
TEST_P(HostileTempDirectoryTest, RunsUseTheUsersOwnDirectory)
{
    GetParam().setUp();
    const std::vector<std::string> before = listing(tmp());
    const std::string fallback = tmp() + "/vorlane-" + std::to_string(geteuid());
    writeBytes(dir->file("drop.wav"), pcmWav(1, 44100, 16, {7, 8}));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProcessResult run = runProcess({COMMANDS_PROBE, "10", "0", dir->file("drop.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string own = runDirectory(run, fallback);
        EXPECT_EQ(run.linesStartingWith("TEXT "), std::vector<std::string>{"s10c16:" + own + "/tmp000000.wav"});
        EXPECT_TRUE(isPrivateDirectory(fallback));
        EXPECT_EQ(readBytes(own + "/tmp000000.wav"), pcm16Wav(1, 44100, {7, 8}));
        EXPECT_EQ(run.err,
                  vorlaneTmp() + " is not a private directory of this user; temporary files go to " + fallback + "\n");
        EXPECT_EQ(run.out.find(fallback + "\n"), std::string::npos) << run.out;
    }
    std::vector<std::string> after = listing(tmp());
    after.erase(std::remove(after.begin(), after.end(), fs::path(fallback).filename()), after.end());
    EXPECT_EQ(after, before);
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(TempDirectory, HostileTempDirectoryTest, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

// With XDG_RUNTIME_DIR set, the user's own directory lies there; when that one is not
// private either, no name is given and nothing is written anywhere.
TEST_F(TempFileRunTest, TheUsersOwnDirectoryFollowsTheRuntimeDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    ASSERT_EQ(mkdir(vorlaneTmp().c_str(), 0700), 0);
    ASSERT_EQ(chown(vorlaneTmp().c_str(), kStranger, kStranger), 0);
    const std::string runtime = dir->file("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    writeBytes(dir->file("drop.wav"), pcmWav(1, 44100, 16, {7, 8}));

    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const ProcessResult run = runProcess({COMMANDS_PROBE, "10", "0", dir->file("drop.wav")});
    const std::string own = runDirectory(run, runtime + "/vorlane");
    EXPECT_EQ(run.linesStartingWith("TEXT "), std::vector<std::string>{"s10c16:" + own + "/tmp000000.wav"});
    EXPECT_TRUE(isPrivateDirectory(runtime + "/vorlane"));

    ASSERT_EQ(chown((runtime + "/vorlane").c_str(), kStranger, kStranger), 0);
    const ProcessResult refused = runProcess({COMMANDS_PROBE, "10", "0", dir->file("drop.wav")});
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(refused.linesStartingWith("TEXT "), std::vector<std::string>{"s10c16:"});
    EXPECT_EQ(refused.linesStartingWith("NAME "), std::vector<std::string>{""});
    EXPECT_NE(refused.out.find("no private temporary directory"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("no temporary files can be made"), std::string::npos) << refused.err;
    EXPECT_EQ(listing(runtime + "/vorlane"), std::vector<std::string>{fs::path(own).filename()});
    EXPECT_TRUE(listing(vorlaneTmp()).empty());
}

TEST_F(TempFileRunTest, AnExistingPrivateDirectoryIsUsed)
{
    ASSERT_EQ(mkdir(vorlaneTmp().c_str(), 0700), 0);
    const ProcessResult run = drop(3, {wav("a.wav", {1})});
    EXPECT_EQ(run.linesStartingWith("TEXT "), std::vector<std::string>{"s3c16:" + runDirectory(run) + "/tmp000000.wav"});
}

// The temporary directory is $TMPDIR when that holds an absolute path, else /tmp. This
// test alone looks at the machine's /tmp, hidden behind a fresh one of its own.
TEST(TempFileRoot, IsTheTemporaryDirectoryTheEnvironmentNames)
{
    if (std::string(VORLANE_BINARY_DIR).rfind("/tmp/", 0) == 0)
        GTEST_SKIP() << "the build tree lies under /tmp, which this test hides";
    if (!enterPrivateMounts() || !mountTmpfs("/tmp", "mode=1777"))
        GTEST_SKIP() << "a /tmp of its own needs a mount namespace (root or a user namespace)";
    const std::string outer = getenv("TMPDIR");
    writeBytes("/tmp/a.wav", pcmWav(1, 44100, 16, {1}));
    ASSERT_EQ(mkdir("/tmp/set", 0700), 0);
    const struct {
        const char *tmpdir; // null: unset
        const char *root;
    } kCases[] = {
        {nullptr, "/tmp/Vorlane"},
        {"", "/tmp/Vorlane"},
        {"set", "/tmp/Vorlane"}, // relative: not taken
        {"/tmp/set", "/tmp/set/Vorlane"},
        {"/tmp/set//", "/tmp/set/Vorlane"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        const ProcessResult run = runProcess({COMMANDS_PROBE, "0", "0", "/tmp/a.wav"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> texts = run.linesStartingWith("TEXT ");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind("s0c16:" + std::string(c.root) + "/run-", 0), 0u) << texts[0];
        EXPECT_EQ(run.err, "");
        fs::remove_all(c.root);
    }
    setenv("TMPDIR", outer.c_str(), 1);
}

// Runs the program to its end as another user, from /, without XDG_RUNTIME_DIR.
ProcessResult runProcessAs(uid_t uid, gid_t gid, const std::vector<std::string> &args)
{
    char outPath[] = "/tmp/vorlane-stdout-XXXXXX";
    char errPath[] = "/tmp/vorlane-stderr-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        unsetenv("XDG_RUNTIME_DIR");
        if (chdir("/") != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    ProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
    unlink(outPath);
    unlink(errPath);
    return result;
}

// After a run of root, which made $TMPDIR/Vorlane its own, a normal user's run in the
// same TMPDIR works in the user's own directory, and every later run of the user
// reuses it. Standard output holds the stream's path alone; the notice goes to
// standard error.
TEST_F(TempFileRunTest, ANormalUserAfterRootGetsOneDirectoryOfTheirOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run a program as another user";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    // The shared TMPDIR of a machine: open to all, reached through folders all may pass.
    for (fs::path folder = tmp(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        chmod(folder.c_str(), st.st_mode | 0711);
    }
    ASSERT_EQ(chmod(tmp().c_str(), 01777), 0);
    const std::string bin = tmp() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    fs::copy_file(getenv("VORLANE_CLI"), bin + "/vorlane-cli");
    const ProcessResult root = runProcess({bin + "/vorlane-cli", "erase", "1", "--no-play"});
    ASSERT_EQ(root.status, 0) << root.err;
    ASSERT_EQ(root.out, vorlaneTmp() + "/tmp000000.wav\n");
    const std::vector<std::string> before = listing(tmp());

    const std::string own = tmp() + "/vorlane-65534";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProcessResult run = runProcessAs(nobody, nogroup, {bin + "/vorlane-cli", "erase", "2", "--no-play"});
        const std::string stream = own + "/tmp00000" + std::to_string(round) + ".wav";
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, stream + "\n");
        EXPECT_EQ(run.err, vorlaneTmp() + " is not a private directory of this user; temporary files go to " + own +
                               "\nslot 2 <- erased\n");
        const ProcessResult verified = runProcess({bin + "/vorlane-cli", "verify", stream, "--against", "e2:"});
        EXPECT_EQ(verified.status, 0) << verified.out;
    }
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(listing(own), (std::vector<std::string>{"tmp000000.wav", "tmp000001.wav"}));
    std::vector<std::string> after = listing(tmp());
    after.erase(std::remove(after.begin(), after.end(), "vorlane-65534"), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(listing(vorlaneTmp()), std::vector<std::string>{"tmp000000.wav"});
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
