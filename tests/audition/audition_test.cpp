// `vorlane-cli audition` against what the sampler would receive: played into an ALSA
// capture at the sample's rate, the audition is, value for value, the sample that the
// receiver decodes from the stream send writes for the same file and options. It sends
// no data signal, leaves the record alone, and stops at once.
#include "audio_harness.h"
#include "cli_process.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A fixture that gives each test a fresh temporary directory as dir, and points XDG_STATE_HOME at
// its state folder so that the sampler record checked by the first test would be found there.
class AuditionTest : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        // dir is checked before use because the base SetUp may leave it unset, and dereferencing
        // it then would crash.
        if (dir)
            setenv("XDG_STATE_HOME", dir->file("state").c_str(), 1);
    }

    // A mono or stereo 16-bit WAV of a plucked tone over a little noise.
    std::string sound(const std::string &name, uint32_t channels, uint32_t rate, size_t frames)
    {
        std::vector<int32_t> samples;
        // A fixed seed makes every run write the same bytes, so a mismatch is never noise that
        // changed between runs.
        uint32_t seed = 99;
        for (size_t i = 0; i < frames * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // i / channels is the frame index, so both channels of a frame share one envelope.
            // With frames = 6000, frame 3000 gets a decay of 0.5, and the last frame gets just
            // above 0.
            const double decay = 1.0 - static_cast<double>(i / channels) / frames;
            // The tone is a square wave of 97 frames: frames 0..47 are positive and 48..96
            // negative. seed >> 24 lies in 0..255, so the noise adds -128..127, and the peak of
            // 20127 stays inside 16 bits.
            samples.push_back(static_cast<int32_t>(20000 * decay * ((i / channels) % 97 < 48 ? 1 : -1) +
                                                   static_cast<int32_t>(seed >> 24) - 128));
        }
        writeBytes(dir->file(name), pcmWav(channels, rate, 16, samples));
        return dir->file(name);
    }

    // The sample the receiver decodes from the stream that send writes with these options.
    std::vector<int16_t> sentSample(const std::vector<std::string> &options, uint32_t *rate)
    {
        const std::string stream = dir->file("sent.wav");
        std::vector<std::string> args = {"send", "-o", stream};
        args.insert(args.end(), options.begin(), options.end());
        // send writes its stream into the temporary directory, and a nonzero exit shows its
        // stderr.
        const CliRun sent = runCli(args, {});
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
        StreamReceiver *handle = nullptr;
        EXPECT_EQ(receiver_decode_file(&handle, stream.c_str()), ReceiveOk);
        // receiver_end releases the handle when the method returns, even after a failed EXPECT. If
        // decoding left the handle null, no release call is made.
        const std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> got(handle, receiver_end);
        ReceivedItem item = {};
        EXPECT_EQ(receiver_get_item(handle, 0, &item), ReceiveOk);
        EXPECT_EQ(item.errors, 0u);
        *rate = item.sampleRate;
        // The data is little-endian 16-bit. For example, the bytes 0x34, 0x12 become 0x1234. An
        // odd trailing byte is dropped by the halving.
        std::vector<int16_t> samples(item.dataSize / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(item.data[2 * i] | item.data[2 * i + 1] << 8);
        // The stream is removed so that the next row's send cannot leave an earlier stream in its
        // place.
        std::filesystem::remove(stream);
        return samples;
    }

    // A HOME whose default output converts to 16-bit stereo at `rate` and writes into a
    // capture that takes it eight times as fast as a sound card would.
    std::string captureAt(int rate, std::unique_ptr<PacedFifo> *capture)
    {
        const std::string home = dir->file("home");
        std::filesystem::create_directories(home);
        *capture = std::make_unique<PacedFifo>(home + "/capture.fifo", kFastOutputSpeed);
        // The .asoundrc in this HOME redirects the default output into the FIFO at the sample's
        // rate. It only takes effect for runs given HOME=home.
        std::ofstream(home + "/.asoundrc") << alsaCapture("!default", (*capture)->path(), rate);
        return home;
    }
};

// The left channel from where the sample begins in it (the output may open with
// silence); the right channel is the same.
std::vector<int16_t> heard(const std::vector<int16_t> &captured, const std::vector<int16_t> &sample)
{
    std::vector<int16_t> left;
    // i + 1 < size stops at whole frames, so a trailing half frame is ignored.
    for (size_t i = 0; i + 1 < captured.size(); i += 2) {
        EXPECT_EQ(captured[i], captured[i + 1]) << "frame " << i / 2;
        left.push_back(captured[i]);
    }
    // The first 16 values of the sample locate its start, so callers must pass more than 16. If
    // they are not found, begin is left.end() and the result is empty, which fails the size check
    // that follows.
    const auto begin = std::search(left.begin(), left.end(), sample.begin(), sample.begin() + 16);
    return std::vector<int16_t>(begin, left.end());
}

TEST_F(AuditionTest, PlaysTheSampleTheReceiverDecodesFromTheSentStream)
{
    const std::string mono = sound("mono.wav", 1, 22050, 6000);
    const std::string stereo = sound("stereo.wav", 2, 44100, 9000);
    // The kit fits at 10 bits, and its slot 3 is the stereo file mixed and in x2 mode. The last
    // row overrides the depth to 13 for that one call.
    std::ofstream(dir->file("kit.toml")) << "[fit]\nbits = 10\n[slots]\n"
                                            "3 = { file = \"stereo.wav\", mode = \"x2\", channel = \"mix\" }\n";
    const struct {
        const char *what;
        std::vector<std::string> audition;
        std::vector<std::string> send;
    } rows[] = {
        {"16 bits: the prepared sample itself", {mono}, {mono}},
        {"12 bits at 22050 Hz", {"--bits", "12", mono}, {"--bits", "12", mono}},
        {"8 bits, mixed, resampled, x4",
         {"--bits", "8", "--channel", "mix", "--rate", "16000", "--mode", "x4", stereo},
         {"--bits", "8", "--channel", "mix", "--rate", "16000", "--mode", "x4", stereo}},
        {"a kit's slot", {"--kit", dir->file("kit.toml"), "3"}, {"--kit", dir->file("kit.toml")}},
        {"a kit's slot at another depth for this call",
         {"--kit", dir->file("kit.toml"), "--bits", "13", "3"},
         {"--kit", dir->file("kit.toml"), "--bits", "13"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        uint32_t rate = 0;
        // The sample is decoded before the audition runs, because its rate decides the rate the
        // capture converts to.
        const std::vector<int16_t> sample = sentSample(row.send, &rate);
        ASSERT_GT(sample.size(), 16u);
        std::unique_ptr<PacedFifo> capture;
        const std::string home = captureAt(static_cast<int>(rate), &capture);
        std::vector<std::string> args = {"audition"};
        args.insert(args.end(), row.audition.begin(), row.audition.end());
        CliOptions options;
        options.env = {"HOME=" + home};
        const CliRun run = runCli(args, options);
        // finish is called only after the run has ended, so the capture holds all that was played.
        const std::vector<int16_t> captured = capture->finish();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(" Hz, "), std::string::npos) << run.err;
        std::vector<int16_t> got = heard(captured, sample);
        ASSERT_GE(got.size(), sample.size()) << "heard from its start to its end";
        // Anything after the sample, such as trailing silence, is cut off before the comparison.
        got.resize(sample.size());
        EXPECT_TRUE(got == sample) << "the audition is the sample as the sampler holds it";
        EXPECT_FALSE(std::filesystem::exists(dir->file("state/vorlane/sampler.json"))) << "the record is left alone";
    }
}

// Ctrl-C stops an audition at once, with 4; what has played is only its beginning.
TEST_F(AuditionTest, CtrlCStopsItAtOnce)
{
    // The tone is twenty seconds long at 44100 Hz, and the capture at speed 1.0 takes it in real
    // time, so the audition is still playing when the signal comes.
    const std::string longSound = sound("long.wav", 1, 44100, 44100 * 20);
    std::unique_ptr<PacedFifo> capture;
    const std::string home = dir->file("home");
    std::filesystem::create_directories(home);
    capture = std::make_unique<PacedFifo>(home + "/capture.fifo", 1.0);
    std::ofstream(home + "/.asoundrc") << alsaCapture("!default", capture->path(), 44100);
    CliProcess run({"audition", longSound}, {"HOME=" + home});
    // Waiting for "hearing " on stderr makes SIGINT arrive after playback has begun, not while the
    // command is still starting.
    ASSERT_TRUE(run.waitFor([](const std::string &, const std::string &err) { return err.find("hearing ") != std::string::npos; }))
        << run.err();
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 4) << run.err();
    EXPECT_NE(run.err().find("audition stopped\n"), std::string::npos) << run.err();
    // 2 × 44100 × 10 = 882000 values, which is ten seconds of stereo. That is half the sound, so
    // only an early stop passes.
    EXPECT_LT(capture->finish().size(), 2u * 44100 * 10);
}

// A table of refused auditions. Exit 1 is for a file that cannot be heard, 2 for bad arguments,
// kits or devices, and 3 for an output that cannot be opened.
TEST_F(AuditionTest, WhatCannotBeHeardIsSaid)
{
    const std::string mono = sound("mono.wav", 1, 22050, 3000);
    // These bytes have no WAV header, so the file is read as not a sound file.
    writeBytes(dir->file("text.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    // Slot 2 is set to an empty string, which the kit takes as a slot meant to be empty.
    std::ofstream(dir->file("kit.toml")) << "[slots]\n1 = \"mono.wav\"\n2 = \"\"\n";
    // The value 20 starts in column 33 of the kit's second line, which is the position the error
    // names.
    std::ofstream(dir->file("bad.toml")) << "[slots]\n1 = { file = \"mono.wav\", bits = 20 }\n";
    // Through ALSA_CONFIG_PATH, this makes the default output a hardware card numbered 99, which
    // the row expects cannot be opened.
    std::ofstream(dir->file("asound.conf")) << "pcm.!default {\n    type hw\n    card 99\n}\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        std::string said;
    } rows[] = {
        {"not a sound file", {"audition", dir->file("text.wav")}, {}, 1, ": cannot be heard: not a sound file\n"},
        {"no such file", {"audition", dir->file("gone.wav")}, {}, 1, ": cannot be heard: file not found\n"},
        {"a depth out of range", {"audition", "--bits", "17", mono}, {}, 2, "--bits needs a depth from 8 to 16"},
        {"two files", {"audition", mono, mono}, {}, 2, "usage: vorlane-cli audition"},
        {"a slot the kit does not name", {"audition", "--kit", dir->file("kit.toml"), "5"}, {}, 2,
         "the kit says nothing of slot 5"},
        {"a slot to be empty", {"audition", "--kit", dir->file("kit.toml"), "2"}, {}, 2,
         "the kit sets slot 2 to be empty: nothing to hear"},
        {"a kit with a bad depth", {"audition", "--kit", dir->file("bad.toml"), "1"}, {}, 2,
         "bad.toml:2:33: bits must be a depth in bits from 8 to 16, got 20"},
        {"an output that is not there", {"audition", "--device", "no such output", mono}, {}, 2,
         "no audio output 'no such output'"},
        {"no output at all", {"audition", mono}, {"ALSA_CONFIG_PATH=" + dir->file("asound.conf")}, 3,
         "the output cannot be opened at the sample's rate (22050 Hz)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        CliOptions options;
        options.env = row.env;
        const CliRun run = runCli(row.args, options);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        // Only a part of stderr is matched, so a file path or prefix before it does not matter.
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
