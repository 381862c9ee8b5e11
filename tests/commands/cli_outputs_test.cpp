// What vorlane-cli writes for the user (convert's and prepare's OUT, send's -o), run as
// a user would run it: every refused text named, the real cause of a failed write, an
// output that is not a regular file written where it stands, and no partial file left
// by a signal or by a run that was killed.
#include "run_process.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string cli()
{
    const char *path = getenv("VORLANE_CLI");
    return path ? path : "";
}

bool hasPartialFile(const std::string &path)
{
    for (const auto &entry : std::filesystem::directory_iterator(path))
        if (entry.path().filename().string().find(".part") != std::string::npos)
            return true;
    return false;
}

// A mono 16-bit sample of `samples` frames: the converter takes it as it is.
std::vector<uint8_t> sampleWav(size_t samples)
{
    std::vector<int16_t> values(samples);
    for (size_t i = 0; i < samples; ++i)
        values[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    return pcm16Wav(1, 44100, values);
}

class CliOutputs : public testing::Test
{
protected:
    ProcessResult vorlane(std::vector<std::string> args)
    {
        args.insert(args.begin(), cli());
        return runProcess(args);
    }

    // Starts vorlane-cli with standard output appended to `out` and waits until it makes
    // a partial file in `watched`; then sends it `signal` and waits for its end. Returns
    // its exit status (-signal when the signal ended it).
    int signalWhileWriting(const std::vector<std::string> &args, const std::string &watched, int signal,
                           const std::string &out)
    {
        const int watch = inotify_init1(IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        inotify_add_watch(watch, watched.c_str(), IN_CREATE);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> all = {cli()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        alignas(struct inotify_event) char events[4096];
        bool seen = false;
        while (!seen) {
            const ssize_t n = read(watch, events, sizeof events);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
                seen = seen || (event->len && strstr(event->name, ".part"));
                at += static_cast<ssize_t>(sizeof *event + event->len);
            }
        }
        close(watch);
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    TempDir dir;
};

// Every text the converter leaves out is named on stderr, -v or not; the stream written
// without some texts exits with 5, none written with 1.
TEST_F(CliOutputs, ConvertNamesEveryTextItLeavesOut)
{
    writeBytes(dir.file("a.wav"), sampleWav(2000));
    const std::string out = dir.file("o.wav");
    const struct {
        const char *name;
        std::vector<std::string> texts;
        int status;
        std::vector<std::string> named; // lines stderr holds
    } cases[] = {
        {"all sent", {"s1:" + dir.file("a.wav"), "e5:"}, 0, {}},
        {"a slot out of range beside an erase",
         {"s150:" + dir.file("a.wav"), "e5:"},
         5,
         {"vorlane-cli convert: s150:" + dir.file("a.wav") + ": left out: slot outside 0..99"}},
        {"a missing file and an unknown command",
         {"s1:" + dir.file("missing.wav"), "x3:", "e5:"},
         5,
         {"vorlane-cli convert: s1:" + dir.file("missing.wav") + ": left out: ",
          "vorlane-cli convert: x3:: left out: not a command the converter knows"}},
        {"nothing left",
         {"s150:" + dir.file("a.wav")},
         1,
         {"vorlane-cli convert: s150:" + dir.file("a.wav") + ": left out: slot outside 0..99",
          "vorlane-cli convert: " + out + ": not written: no text that can be sent"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", out};
        args.insert(args.end(), c.texts.begin(), c.texts.end());
        const ProcessResult run = vorlane(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const std::string &line : c.named)
            EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        if (c.named.empty()) {
            EXPECT_EQ(run.err, "");
        }
    }
}

// A failed write says why: the directory missing, the name a directory, no permission.
TEST_F(CliOutputs, AWriteThatFailsNamesItsCause)
{
    writeBytes(dir.file("a.wav"), sampleWav(2000));
    const std::string a = dir.file("a.wav");
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0500), 0);
    const struct {
        const char *name;
        std::string out;
        const char *cause;
    } outputs[] = {
        {"no such directory", dir.file("missing/o.wav"), "no such directory"},
        {"a directory", dir.file("directory"), "is a directory"},
        {"no permission", dir.file("locked/o.wav"), "permission denied"},
    };
    for (const auto &o : outputs) {
        if (geteuid() == 0 && std::string(o.cause) == "permission denied")
            continue; // root may write where the mode forbids it
        const struct {
            const char *call;
            std::vector<std::string> args;
            std::string said;
        } calls[] = {
            {"convert", {"convert", o.out, "e1:"}, "vorlane-cli convert: " + o.out + ": not written: " + o.cause},
            {"prepare", {"prepare", "default", a, o.out}, std::string("cannot be written: ") + o.cause},
            {"send -o", {"send", "--no-play", "-o", o.out, a}, std::string("stream not written: ") + o.cause},
        };
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.call) + ", " + o.name);
            const ProcessResult run = vorlane(c.args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("disk full"), std::string::npos) << run.err;
        }
    }
}

// An output file that is a FIFO whose reader goes away after a few bytes: the write
// fails (no SIGPIPE ends the tool), and the stream is not written, for that reason.
TEST_F(CliOutputs, AFifoWhoseReaderGoesAwayIsAStreamNotWritten)
{
    writeBytes(dir.file("a.wav"), sampleWav(2000));
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&fifo] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char bytes[100];
        EXPECT_EQ(read(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
        close(fd);
    });

    const ProcessResult run = vorlane({"send", "-o", fifo, dir.file("a.wav")});
    reader.join();

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(dir.file("a.wav") + ": not sent: stream not written: the pipe's reader has gone\n"),
              std::string::npos)
        << run.err;
}

// /dev/stdout is written through the descriptor the shell opened: appended, the
// earlier lines kept.
TEST_F(CliOutputs, ConvertToStandardOutputAppendsWhereTheShellAppends)
{
    const std::string log = dir.file("log.txt");
    writeBytes(log, {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
    const ProcessResult alone = vorlane({"convert", dir.file("alone.wav"), "e1:"});
    ASSERT_EQ(alone.status, 0) << alone.err;

    for (const std::string name : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        const std::string command = "'" + cli() + "' convert " + name + " e1: >> '" + log + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    std::vector<uint8_t> expected = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
    const std::vector<uint8_t> stream = readBytes(dir.file("alone.wav"));
    for (int i = 0; i < 2; ++i)
        expected.insert(expected.end(), stream.begin(), stream.end());
    EXPECT_TRUE(readBytes(log) == expected);
    EXPECT_FALSE(hasPartialFile(dir.path()));
}

// A signal while convert or prepare writes OUT leaves no partial file beside it; a
// convert killed outright leaves one, which the next write into that directory removes.
TEST_F(CliOutputs, NoPartialFileOutlivesASignal)
{
    // About 130 MB of stream: written for long enough to be caught at it.
    writeBytes(dir.file("long.wav"), sampleWav(1500000));
    writeBytes(dir.file("sound.wav"), sampleWav(10000000));
    const std::string outDir = dir.file("out");
    ASSERT_EQ(mkdir(outDir.c_str(), 0700), 0);
    const std::string out = outDir + "/o.wav";
    const std::string log = dir.file("stdout");
    const struct {
        const char *name;
        std::vector<std::string> args;
    } calls[] = {
        {"convert", {"convert", out, "s1:" + dir.file("long.wav")}},
        {"prepare", {"prepare", "default", dir.file("sound.wav"), out}},
    };
    for (const auto &c : calls) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signal));
            const int status = signalWhileWriting(c.args, outDir, signal, log);
            // Stopped; or, when the signal came only as the write ended, written whole.
            EXPECT_TRUE(status == 4 || (status == 0 && std::filesystem::exists(out))) << status;
            EXPECT_FALSE(hasPartialFile(outDir)) << "a partial file is left";
            std::filesystem::remove(out);
        }
    }

    const int killed = signalWhileWriting(calls[0].args, outDir, SIGKILL, log);
    EXPECT_EQ(killed, -SIGKILL);
    EXPECT_TRUE(hasPartialFile(outDir));
    const ProcessResult next = vorlane({"convert", outDir + "/next.wav", "e1:"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(hasPartialFile(outDir)) << "the killed run's partial file is left";
}

} // namespace
