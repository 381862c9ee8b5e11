// verify --send against send --no-play: for the same files and options, the stream that
// send writes is what verify --send expects, and other options make it differ. Each run
// is its own process with a TMPDIR of its own (send prepares its samples under $TMPDIR/Vorlane).
#include "audio_harness.h"
#include "fresh_tmp.h"
#include "stream_files.h"

#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The runs' directories in the temporary root: none once every run has ended.
std::vector<std::string> runDirectories()
{
    // Collects the names in vorlaneTmp() that begin with "run-" (rfind at position 0 is a prefix
    // test); the tests expect the list to be empty once verify has ended.
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload keeps a missing or unreadable temporary root from throwing: the loop
    // then runs zero times and the result is empty, the same as a root with no run left.
    for (const auto &entry : std::filesystem::directory_iterator(vorlaneTmp(), error))
        if (entry.path().filename().string().rfind("run-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// Each test starts from the files SetUp writes into its fresh directory: two mono WAVs at
// different rates, a stereo WAV, a FLAC made from the same stereo samples, and two files send
// cannot use.
class VerifySend : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        // A skip in the base fixture ends SetUp here too, so no file is written for a test that
        // will not run.
        if (IsSkipped())
            return;
        // The fixtures are mono WAVs of different lengths and rates. The later sizes fit tone.wav
        // as 3000 16-bit samples (6000 bytes) and other.wav as 3000 bytes.
        writeBytes(dir->file("tone.wav"), pcm16Wav(1, 44100, toneSamples(3000, 1)));
        writeBytes(dir->file("other.wav"), pcm16Wav(1, 22050, toneSamples(1500, 2)));
        // The same samples go into stereo.wav and tone.flac, so the two hold one signal in two
        // containers.
        std::vector<int16_t> stereo = toneSamples(4000, 3);
        writeBytes(dir->file("stereo.wav"), pcm16Wav(2, 48000, stereo));
        // Neither file is usable audio: notes.txt is the one send skips for its name, and
        // broken.wav stops after the four bytes of a RIFF tag, so send cannot prepare it.
        writeBytes(dir->file("notes.txt"), {'n', 'o'});
        writeBytes(dir->file("broken.wav"), {'R', 'I', 'F', 'F'});
        // SF_INFO starts zeroed and is filled for 16-bit FLAC, 2 channels at 32000 Hz, which
        // sf_open in write mode takes from it.
        SF_INFO info = {};
        info.samplerate = 32000;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE *flac = sf_open(dir->file("tone.flac").c_str(), SFM_WRITE, &info);
        // If sf_open cannot write this FLAC, the test fails here, before any row sends a file that
        // is not there.
        ASSERT_NE(flac, nullptr);
        // The vector holds interleaved left-right values, so its frame count is half its size.
        sf_writef_short(flac, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
        sf_close(flac);
    }

    // The stream send --no-play writes for these arguments.
    std::string sent(const std::vector<std::string> &options, const std::vector<std::string> &files)
    {
        // The order is send --no-play, the options, then the files; verify below passes the same
        // options and files in the same order, so both see one command line.
        std::vector<std::string> args = {"send", "--no-play"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        // The first line of standard output is taken as the stream's path; with no newline, find
        // gives npos and substr keeps the whole output.
        const CliRun run = runCli(args, {});
        // 5: sent, with files left out.
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 5) << run.err;
        // The path is the one line.
        return run.out.substr(0, run.out.find('\n'));
    }

    // The recording comes first, then --send with the options and files send was given; the whole
    // run is returned so a test can check the exit code and each output line.
    CliRun verify(const std::string &stream, const std::vector<std::string> &options,
                  const std::vector<std::string> &files)
    {
        std::vector<std::string> args = {"verify", stream, "--send"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        return runCli(args, {});
    }
};

// Each row sends with some options and files, then verifies that stream against exactly the same
// ones; verify must exit 0, say the stream is what the commands send, and leave no run directory
// behind.
TEST_F(VerifySend, AgreesWithSendForTheSameFilesAndOptions)
{
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> files;
    } rows[] = {
        {"one file, the defaults", {}, {"tone.wav"}},
        {"slot 7", {"--slot", "7"}, {"tone.wav"}},
        {"time compression x2, two files", {"--mode", "x2", "--slot", "10"}, {"tone.wav", "other.wav"}},
        {"time compression x4, a stereo file at 48 kHz", {"--mode", "x4"}, {"stereo.wav"}},
        {"the last slots", {"--slot", "98"}, {"other.wav", "stereo.wav"}},
        {"a file send skips for its name", {"--slot", "3"}, {"notes.txt", "tone.wav"}},
        {"a file send can't prepare", {}, {"broken.wav", "other.wav"}},
        {"a FLAC file", {"--slot", "20"}, {"tone.flac"}},
        {"resampled", {"--rate", "22050"}, {"tone.wav", "tone.flac"}},
        {"channels mixed, normalised, trimmed", {"--channel", "mix", "--normalize", "-1", "--trim", "-50", "--mode", "x2"},
         {"stereo.wav", "tone.flac"}},
        {"at 12 bits", {"--bits", "12", "--slot", "30"}, {"tone.wav", "stereo.wav"}},
        {"at 8 bits, x4 and resampled", {"--bits", "8", "--mode", "x4", "--rate", "16000"}, {"tone.flac"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> files;
        // Paths are made absolute inside the test directory, so send and verify name each file the
        // same way.
        for (const std::string &name : row.files)
            files.push_back(dir->file(name.c_str()));
        const std::string stream = sent(row.options, files);
        const CliRun run = verify(stream, row.options, files);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // Each expected line carries a newline on both sides, so only a whole output line matches,
        // not a part of a longer one.
        EXPECT_NE(run.out.find("\nagainst: the stream is what the commands send\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nverdict: intact\n"), std::string::npos) << run.out;
        // Checked after every row rather than once at the end, so a row whose run directory was
        // left behind is named by its trace.
        EXPECT_EQ(runDirectories(), std::vector<std::string>{}) << "verify --send removed its run's directory";
    }
}

// One stream, slot 4 with tone.wav then other.wav, is checked against commands that each change
// one thing; the stream still decodes, so the exit code is 1 with the verdict that it is intact
// but not what the commands send.
TEST_F(VerifySend, OtherOptionsOrFilesDiffer)
{
    const std::string tone = dir->file("tone.wav");
    const std::string other = dir->file("other.wav");
    const std::string stream = sent({"--slot", "4"}, {tone, other});
    // Worked sizes: tone.wav's 6000 bytes drop to 3000 under x2 or under resampling from 44100 Hz
    // to 22050 Hz. other.wav put first also gives 3000, so three rows expect the same line.
    const struct {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> files;
        const char *difference;
    } rows[] = {
        {"another slot", {"--slot", "5"}, {tone, other}, "against: item 1 goes to slot 4, the commands send it to slot 5"},
        {"another mode", {"--slot", "4", "--mode", "x2"}, {tone, other}, "against: item 1 holds 6000 bytes, the commands send 3000"},
        {"the files the other way round", {"--slot", "4"}, {other, tone},
         "against: item 1 holds 6000 bytes, the commands send 3000"},
        {"one file fewer", {"--slot", "4"}, {tone}, "against: the stream holds 2 items, the commands send 1"},
        {"resampled", {"--slot", "4", "--rate", "22050"}, {tone, other},
         "against: item 1 holds 6000 bytes, the commands send 3000"},
        {"another depth", {"--slot", "4", "--bits", "15"}, {tone, other},
         "against: item 1 is compressed to 16 bits, the commands use 15 (0: plain)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const CliRun run = verify(stream, row.options, row.files);
        // Exit code 1 sets a stream that decodes but differs apart from one that matches (0,
        // above) and from a FIFO that sends nothing (3, below).
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("\n") + row.difference + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nverdict: intact, but not what the commands send\n"), std::string::npos) << run.out;
    }
}

// A kit sent at 12 bits: every item the receiver decodes from the stream says 12 bits,
// and holds the prepared sample as the compression leaves it, each value cut to its
// top 12 bits (towards zero, as the compressor reduces it) and stored as 16 again.
TEST_F(VerifySend, AKitAtTwelveBitsHoldsItsPreparedSamplesAtThatDepth)
{
    // The kit sets 14 bits in [fit] and 10 for slot 6, while the command line says --bits 12;
    // every item is expected at 12, so the command-line depth outweighs both.
    std::ofstream(dir->file("kit.toml")) << "[fit]\nbits = 14\n[slots]\n5 = \"tone.wav\"\n"
                                            "6 = { file = \"stereo.wav\", bits = 10, mode = \"x2\" }\n";
    const std::string stream = dir->file("kit-stream.wav");
    const CliRun sent = runCli({"send", "-o", stream, "--kit", dir->file("kit.toml"), "--bits", "12"}, {});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // The unique_ptr hands the handle to receiver_end on every way out of the test, including the
    // ASSERTs that return early.
    StreamReceiver *handle = nullptr;
    ASSERT_EQ(receiver_decode_file(&handle, stream.c_str()), ReceiveOk);
    const std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> got(handle, receiver_end);
    ReceivedSignal signal = {};
    receiver_get_signal(handle, &signal);
    ASSERT_EQ(signal.itemCount, 2u);
    // Slot 5 keeps the default mode and slot 6 asks for x2, so each reference is prepared with its
    // slot's mode; prepare is given no depth, and its output is reduced below before comparing.
    const struct {
        const char *file;
        const char *mode;
    } slots[] = {{"tone.wav", "default"}, {"stereo.wav", "x2"}};
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(slots[i].file);
        // The same path is overwritten for each item.
        const std::string prepared = dir->file("prepared.wav");
        ASSERT_EQ(runCli({"prepare", slots[i].mode, dir->file(slots[i].file), prepared}, {}).exitCode, 0);
        const std::vector<uint8_t> wav = readBytes(prepared);
        ReceivedItem item = {};
        ASSERT_EQ(receiver_get_item(handle, i, &item), ReceiveOk);
        EXPECT_EQ(item.compressionBits, 12u);
        EXPECT_EQ(item.errors, 0u);
        // The prepared file is read as a 44-byte WAV header followed by 16-bit data, so the item
        // must hold exactly the data part.
        ASSERT_EQ(item.dataSize, wav.size() - 44);
        size_t differing = 0;
        // at + 1 < dataSize keeps the last read inside the data even if its size were odd.
        for (size_t at = 0; at + 1 < item.dataSize; at += 2) {
            // A little-endian 16-bit sample from the prepared file, widened to int so the shift
            // below works on its magnitude.
            const int value = static_cast<int16_t>(wav[44 + at] | wav[45 + at] << 8);
            // Dropping the low 4 of 16 bits toward zero: 100 becomes 6 and is held as 96; -17
            // becomes -(17 >> 4) = -1 and is held as -16, where an arithmetic shift of -17 would
            // give -2 and -32.
            const int reduced = value >= 0 ? value >> 4 : -(-value >> 4);
            const int16_t held = static_cast<int16_t>(item.data[at] | item.data[at + 1] << 8);
            // Multiplying by 16 puts the 12-bit value back at 16-bit scale; each sample that does
            // not match adds one, so the count is the number of differing samples.
            differing += held != static_cast<int16_t>(reduced * 16) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
    }
}

// verify - reads the recording from standard input, a file or a pipe; a FIFO is read as
// a stream, and one that no writer opens is given up on instead of waited for forever.
TEST_F(VerifySend, ReadsStandardInputAndFifos)
{
    const std::string tone = dir->file("tone.wav");
    const std::string stream = sent({}, {tone});
    const std::vector<uint8_t> bytes = readBytes(stream);
    const std::string fifo = dir->file("fifo");
    // The FIFO lives in the test directory; 0600 lets only this user open it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader opens it, so each write runs on its own
    // thread while runCli reads.
    auto writeFifo = [&] { writeBytes(fifo, bytes); };

    // First, standard input is the stream file itself, a regular file.
    CliOptions fromFile;
    fromFile.input = stream;
    const CliRun file = runCli({"verify", "-", "--send", tone}, fromFile);
    EXPECT_EQ(file.exitCode, 0) << file.out << file.err;

    CliOptions fromPipe;
    fromPipe.input = fifo;
    // The writer starts before runCli so verify, reading the FIFO as standard input, has data to
    // take; join waits until every byte is written.
    std::thread pipeWriter(writeFifo);
    const CliRun pipe = runCli({"verify", "-", "--send", tone}, fromPipe);
    pipeWriter.join();
    EXPECT_EQ(pipe.exitCode, 0) << pipe.out << pipe.err;
    EXPECT_NE(pipe.out.find("\nagainst: the stream is what the commands send\n"), std::string::npos) << pipe.out;

    std::thread fifoWriter(writeFifo);
    // This time the FIFO is named on the command line and read as a stream; with no --send, only
    // the stream's own soundness is checked, through the JSON output.
    const CliRun named = runCli({"verify", fifo, "--json"}, {});
    fifoWriter.join();
    EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
    EXPECT_NE(named.out.find("\"intact\": true"), std::string::npos) << named.out;

    // Nobody opens it for writing: verify gives up after its wait.
    const CliRun unwritten = runCli({"verify", fifo}, {});
    EXPECT_EQ(unwritten.exitCode, 3) << unwritten.out << unwritten.err;
    EXPECT_NE(unwritten.err.find("sent nothing within 10 seconds"), std::string::npos) << unwritten.err;
}

} // namespace
