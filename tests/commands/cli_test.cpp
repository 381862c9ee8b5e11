// vorlane-cli's prepare call and its job calls up to the stream WAV, run as a user
// would run them, each against a TMPDIR of its own.
#include "fresh_tmp.h"
#include "receiver/receiver.h"
#include "run_process.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string cli()
{
    const char *path = getenv("VORLANE_CLI");
    return path ? path : "";
}

std::vector<std::string> listing(const std::string &path)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t lineCount(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliTest : public FreshTmpTest
{
protected:
    ProcessResult vorlane(std::vector<std::string> args)
    {
        args.insert(args.begin(), cli());
        return runProcess(args);
    }

    std::string wav(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        writeBytes(dir->file(name), bytes);
        return dir->file(name);
    }

    // Checks that the stream WAV at path is a 16-bit stereo 44100 Hz PCM file.
    static void expectStream(const std::string &path)
    {
        const std::vector<uint8_t> stream = readBytes(path);
        ASSERT_GT(stream.size(), 44u) << path;
        EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), "RIFF");
        EXPECT_EQ(stream[22], 2);
        EXPECT_EQ(le32(stream, 24), 44100u);
        EXPECT_EQ(stream[34], 16);
        EXPECT_EQ(le32(stream, 40), stream.size() - 44);
    }
};

TEST_F(CliTest, PrepareWritesThePreProcessedFile)
{
    const std::string in = wav("in.wav", pcmWav(2, 22050, 16, {100, 1, 300, 2, 500, 3, 700, 4, 900, 5}));
    struct Case {
        const char *mode;
        std::vector<int16_t> samples;
    } cases[] = {
        {"default", {100, 300, 500, 700, 900}},
        {"x2", {200, 600, 449}},
        {"x4", {400, 224}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const ProcessResult run = vorlane({"prepare", c.mode, in, dir->file("out.wav")});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readBytes(dir->file("out.wav")), pcm16Wav(1, 22050, c.samples));
        // The formats read and written are the core's diagnostics: on stderr when asked for.
        const ProcessResult verbose = vorlane({"prepare", "-v", c.mode, in, dir->file("out.wav")});
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.out, "");
        EXPECT_EQ(verbose.err.rfind("[INPUT]\n", 0), 0u) << verbose.err;
    }
}

TEST_F(CliTest, PrepareFailureGivesOneLineAndLeavesTheOutputAlone)
{
    WavBytes cut = wavHeader(1, 44100, 16);
    cut.tag("data").u32(1000).u16(1);
    const std::string inputs[] = {
        dir->file("missing.wav"),
        wav("text.wav", {'h', 'i'}),
        wav("cut.wav", cut.bytes),
    };
    for (const std::string &in : inputs) {
        SCOPED_TRACE(in);
        writeBytes(dir->file("out.wav"), {'o', 'l', 'd'});
        const ProcessResult run = vorlane({"prepare", "x2", in, dir->file("out.wav")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("vorlane-cli prepare: " + in + ": ", 0), 0u) << run.err;
        EXPECT_EQ(readBytes(dir->file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    const std::string in = wav("in.wav", pcmWav(1, 44100, 16, {1}));
    const std::vector<std::vector<std::string>> calls = {
        {"prepare", "x3", in, dir->file("out.wav")},
        {"prepare", "default", in},
        {"send"},
        {"send", "--no-play"},
        {"send", "--no-play", "--mode", "fast", in},
        {"send", "--no-play", "--slot"},
        {"send", "--no-play", "--volume", "3", in},
        {"erase"},
        {"erase", "--no-play"},
        {"erase", "3", "4", "--no-play"},
        {"load-empty", "x"},
        {"load-preset", "x", "--no-play"},
        {"erase", "3", "-o"},
        {"send", in, "--output"},
        {"load-empty", "-o", ""},
        {"send", "--no-play", "--bits", "7", in},
        {"send", "--no-play", "--bits", "17", in},
        {"send", "--no-play", "--bits", "12.5", in},
        {"plan", "--bits", in},
        {"plan", "--bits", "0x0c", in},
        {"erase", "3", "--bits", "12", "--no-play"},
        {"verify", in, "--send", "--bits", "20", in},
    };
    for (const std::vector<std::string> &call : calls) {
        std::string text;
        for (const std::string &arg : call)
            text += arg + " ";
        SCOPED_TRACE(text);
        const ProcessResult run = vorlane(call);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: vorlane-cli " + call[0]), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// A slot that is not one of the sampler's, or files that would run past its last
// slot, are refused before anything is prepared or sent.
TEST_F(CliTest, SlotErrorsExitWithTwoAndSendNothing)
{
    const std::string in = wav("in.wav", pcmWav(1, 44100, 16, {1, 2, 3}));
    const std::vector<std::vector<std::string>> calls = {
        {"send", "--slot", "100", in},
        {"send", "--slot", "-1", in},
        {"send", "--slot", "ten", in},
        {"send", "--slot", "2147483647", in, in},
        {"send", "--slot", "99999999999999999999", in},
        {"send", "--slot", "99", in, in},
        {"send", "--slot", "98", in, in, in},
        {"erase", "100"},
        {"erase", "-1"},
        {"erase", "three"},
        {"erase", "2147483648"},
    };
    for (const std::vector<std::string> &call : calls) {
        std::string text;
        for (const std::string &arg : call)
            text += arg + " ";
        SCOPED_TRACE(text);
        const ProcessResult run = vorlane(call);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lineCount(run.err.substr(0, run.err.find("usage:"))), 1u) << run.err;
        EXPECT_NE(run.err.find("slot"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(vorlaneTmp())) << "nothing was prepared";
    }
    EXPECT_EQ(vorlane({"send", "--slot", "98", "--no-play", in, in}).status, 0) << "up to 99 is fine";
}

TEST_F(CliTest, HelpDescribesEachCall)
{
    for (const char *call : {"prepare", "send", "erase", "load-empty", "load-preset"}) {
        const ProcessResult run = vorlane({call, "--help"});
        EXPECT_EQ(run.status, 0) << call;
        EXPECT_EQ(run.out.rfind(std::string("usage: vorlane-cli ") + call, 0), 0u) << run.out;
    }
}

// "vorlane-cli help" is --help.
TEST_F(CliTest, HelpIsTheSameAsTheHelpOption)
{
    const ProcessResult help = vorlane({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, vorlane({"--help"}).out);
    EXPECT_EQ(help.out.rfind("usage: vorlane-cli CALL", 0), 0u) << help.out;
}

// After "--" every argument is a file, even one whose name is an option of the call or
// of the tool (-v): the files here are named so and lie in the working directory.
TEST_F(CliTest, TwoDashesEndTheOptions)
{
    for (const char *name : {"-v", "--json", "-o", "--slot", "-o.wav"})
        wav(name, pcmWav(1, 44100, 16, {1000, -1000, 500}));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out; // what stdout holds
    };
    const Case cases[] = {
        {{"plan", "--", "-v"}, 0, "  0  -v  "},
        {{"plan", "--json", "--", "--json"}, 0, "\"file\": \"--json\""},
        {{"plan", "--slot", "3", "--", "--slot", "-o"}, 0, "  4  -o  "},
        {{"prepare", "default", "--", "-v", "-o"}, 0, ""},
        {{"send", "--no-play", "--", "-o.wav"}, 0, "/tmp000000.wav\n"},
    };
    const std::string outer = fs::current_path();
    fs::current_path(dir->path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const ProcessResult run = vorlane(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("filename("), std::string::npos) << "-v was taken: " << run.err;
    }
    fs::current_path(outer);
    EXPECT_EQ(readBytes(dir->file("-o")).size(), 44u + 3 * 2) << "prepare wrote the mono sample into -o";
}

// The samples are made in the run's own directory; the stream handed to the caller
// lies in $TMPDIR/Vorlane itself, and nothing else is left.
TEST_F(CliTest, SendMakesTheStreamOfAFreshRun)
{
    const std::vector<uint8_t> sample = pcmWav(1, 44100, 16, std::vector<int32_t>(300, 1000));
    const ProcessResult run = vorlane({"send", "--slot", "10", "--no-play", "-v", wav("a.wav", sample),
                                       wav("b.wav", sample), wav("c.wav", sample)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // stdout holds the result alone; the diagnostics and the account are on stderr.
    EXPECT_EQ(run.out, vorlaneTmp() + "/tmp000000.wav\n");
    size_t read = 0;
    for (size_t at = run.err.find("filename(" + vorlaneTmp() + "/run-"); at != std::string::npos;
         at = run.err.find("filename(" + vorlaneTmp() + "/run-", at + 1))
        read++;
    // Each sample is read once: loaded and compressed for the plan in short, then sent
    // as it is.
    EXPECT_EQ(read, 3u) << run.err;
    // Nothing reached a sampler: each line says the file was written into the stream.
    EXPECT_NE(run.err.find("slot 10 <- " + dir->file("a.wav") + " (written, not played)\nslot 11 <- " +
                           dir->file("b.wav") + " (written, not played)\nslot 12 <- " + dir->file("c.wav") +
                           " (written, not played)\n"),
              std::string::npos)
        << run.err;
    expectStream(vorlaneTmp() + "/tmp000000.wav");
    EXPECT_EQ(listing(vorlaneTmp()), std::vector<std::string>{"tmp000000.wav"});
    // The plan in short comes before the job.
    EXPECT_NE(run.err.find("sending 3 samples \u00b7 0.0 MB \u00b7 0:"), std::string::npos) << run.err;
}

// Files that cannot be sent are left out, each named with its reason, and their slots
// are left as they were: the stream holds exactly the good files, each in the slot of
// its place in the list. The job then ends with 5.
TEST_F(CliTest, SendGoesOnPastFilesThatFailAndAccountsForEach)
{
    std::vector<int16_t> first(3000);
    std::vector<int16_t> second(2000);
    for (size_t i = 0; i < first.size(); i++)
        first[i] = static_cast<int16_t>(i * 7 - 9000);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = static_cast<int16_t>(5000 - i * 3);
    const std::string good1 = wav("one.wav", pcm16Wav(1, 44100, first));
    const std::string broken = wav("broken.wav", {'R', 'I', 'F', 'F'});
    const std::string notes = wav("notes.txt", pcm16Wav(1, 44100, first));
    const std::string good2 = wav("two.wav", pcm16Wav(1, 22050, second));
    const std::string missing = dir->file("missing.wav");

    const ProcessResult run = vorlane({"send", "--slot", "20", "--no-play", good1, broken, notes, good2, missing});

    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.err, "sending 2 samples \u00b7 0.0 MB \u00b7 0:05\n"
                       "slot 20 <- " + good1 + " (written, not played)\n" +
                           broken + ": not sent: not a sound file\n" +
                           notes + ": not sent: not a sound file by its name\n" +
                           "slot 23 <- " + good2 + " (written, not played)\n" +
                           missing + ": not sent: file not found\n"
                           "vorlane-cli: wrote 2 of 5 into the stream: 3 not sent\n");
    ASSERT_EQ(lineCount(run.out), 1u) << run.out;
    expectStream(run.lastLine());

    StreamReceiver *received = nullptr;
    ASSERT_EQ(receiver_decode_file(&received, run.lastLine().c_str()), ReceiveOk);
    std::unique_ptr<StreamReceiver, decltype(&receiver_end)> hold(received, receiver_end);
    ReceivedSignal signal;
    ASSERT_EQ(receiver_get_signal(received, &signal), ReceiveOk);
    EXPECT_TRUE(signal.intact);
    ASSERT_EQ(signal.itemCount, 2u);
    const struct {
        uint32_t slot;
        uint32_t rate;
        const std::vector<int16_t> &samples;
    } expected[] = {{20, 44100, first}, {23, 22050, second}};
    for (uint32_t i = 0; i < 2; i++) {
        ReceivedItem item;
        ASSERT_EQ(receiver_get_item(received, i, &item), ReceiveOk);
        EXPECT_EQ(item.number, expected[i].slot);
        EXPECT_EQ(item.sampleRate, expected[i].rate);
        const std::vector<uint8_t> stored(item.data, item.data + item.dataSize);
        const std::vector<uint8_t> sent = pcm16Wav(1, expected[i].rate, expected[i].samples);
        EXPECT_EQ(stored, std::vector<uint8_t>(sent.begin() + 44, sent.end())) << "slot " << expected[i].slot;
    }
}

TEST_F(CliTest, NothingToSendExitsWithOne)
{
    const std::string broken = wav("broken.wav", {'R', 'I', 'F', 'F'});
    // Names that are no sound file's are skipped, whatever they hold.
    const std::string midi = wav("song.mid", pcmWav(1, 44100, 16, {1, 2}));
    const std::string backup = wav("song.wav.bak", pcmWav(1, 44100, 16, {1, 2}));
    for (const std::vector<std::string> &files : std::vector<std::vector<std::string>>{{broken}, {midi, backup}}) {
        std::vector<std::string> call = {"send", "--no-play"};
        call.insert(call.end(), files.begin(), files.end());
        const ProcessResult run = vorlane(call);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.lastLine().rfind(vorlaneTmp(), 0), 0u) << "no stream path printed: " << run.out;
    }
}

TEST_F(CliTest, EraseMakesTheEraseStream)
{
    const ProcessResult run = vorlane({"erase", "3", "--no-play"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.lastLine(), vorlaneTmp() + "/tmp000000.wav");
    EXPECT_EQ(listing(vorlaneTmp()), std::vector<std::string>{"tmp000000.wav"});
    expectStream(run.lastLine());
    EXPECT_EQ(fs::file_size(run.lastLine()), 44u + 104392u * 4);
}

// The all-data files are looked for beside the executable, so a copy of the tool in a
// directory of the test's own shows both outcomes.
TEST_F(CliTest, LoadJobsReadTheDataFileBesideTheExecutable)
{
    const std::string tool = dir->file("vorlane-cli");
    fs::copy_file(cli(), tool);
    // Handed to the caller of an earlier run: must not pass for this job's stream, and
    // is the caller's to keep.
    ASSERT_EQ(mkdir(vorlaneTmp().c_str(), 0700), 0);
    const std::vector<uint8_t> earlier = pcmWav(2, 44100, 16, {1, 1});
    writeBytes(vorlaneTmp() + "/tmp000000.wav", earlier);

    // A file that is nowhere: every directory looked in is named, the program's own first.
    setenv("XDG_DATA_DIRS", (dir->path() + "/system:relative").c_str(), 1);
    for (const char *call : {"load-empty", "load-preset"}) {
        SCOPED_TRACE(call);
        const ProcessResult missing = runProcess({tool, call, "--no-play"});
        EXPECT_EQ(missing.status, 1) << missing.out;
        EXPECT_EQ(missing.out, "") << "no stream path printed";
        const std::string file = std::string("all_sample_") + (std::string(call) == "load-empty" ? "empty" : "preset") + ".alldata";
        EXPECT_EQ(missing.err, "vorlane-cli: " + file + ": data file missing; looked in " + dir->path() + ", " +
                                   getenv("XDG_DATA_HOME") + "/vorlane, " + dir->path() + "/system/vorlane\n");
    }
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(readBytes(vorlaneTmp() + "/tmp000000.wav"), earlier);

    // Too small for the sampler's memory image.
    writeBytes(dir->file("all_sample_empty.alldata"), std::vector<uint8_t>(100, 0x5A));
    const ProcessResult small = runProcess({tool, "load-empty", "--no-play"});
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.err, "vorlane-cli: " + dir->file("all_sample_empty.alldata") + ": data file unusable\n");

    writeBytes(dir->file("all_sample_preset.alldata"), std::vector<uint8_t>(20000, 0x5A));
    const ProcessResult present = runProcess({tool, "load-preset", "--no-play", "--verbose"});
    ASSERT_EQ(present.status, 0) << present.out << present.err;
    EXPECT_NE(present.err.find("filename(" + dir->file("all_sample_preset.alldata") + ")"), std::string::npos)
        << present.err;
    EXPECT_EQ(lineCount(present.out), 1u);
    EXPECT_EQ(present.lastLine(), vorlaneTmp() + "/tmp000001.wav");
    expectStream(present.lastLine());
    EXPECT_EQ(readBytes(vorlaneTmp() + "/tmp000000.wav"), earlier);
}

} // namespace
