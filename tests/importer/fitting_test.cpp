// The fitting steps and the importer's messages, through the command-line tool: what
// `send --no-play` sends is decoded by the receiver, what `prepare` writes is read back.
#include "importer_files.h"
#include "fresh_tmp.h"

#include "signal/format.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Two helpers on top of the fixture's temporary directory (dir): sendOne goes through
// sendAndReceive, which expects exit status 0 and decodes the stream, while cli only runs the tool
// and returns its status and output unchecked, for the runs that are meant to fail.
class FittingTest : public FreshTmpTest
{
protected:
    // The one sample that `send --no-play FIT... file` sends.
    ReceivedSample sendOne(const std::vector<std::string> &fit, const std::string &file)
    {
        std::vector<std::string> args = {"send", "--no-play"};
        args.insert(args.end(), fit.begin(), fit.end());
        args.push_back(file);
        const Received received = sendAndReceive(args);
        EXPECT_TRUE(received.intact);
        EXPECT_EQ(received.samples.size(), 1u);
        // An empty ReceivedSample is returned when nothing arrived, so the caller's comparison
        // fails instead of reading past the end of an empty vector.
        return received.samples.empty() ? ReceivedSample{} : received.samples[0];
    }

    ProcessResult cli(const std::vector<std::string> &args)
    {
        // cliPath() reads VORLANE_CLI and gives an empty string when it is unset.
        std::vector<std::string> command = {cliPath()};
        command.insert(command.end(), args.begin(), args.end());
        return runProcess(command);
    }
};

// A sine of `frames` samples, each rounded to the nearest integer. At 441 Hz and 44100 Hz one
// period is exactly 100 frames, so 3000 frames hold 30 whole cycles: the burst starts at 0 and its
// last sample is just below zero.
std::vector<int32_t> tone(size_t frames, double hz, double amplitude, uint32_t rate)
{
    std::vector<int32_t> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<int32_t>(lrint(amplitude * sin(2 * M_PI * hz * i / rate)));
    return samples;
}

int32_t peakOf(const std::vector<int32_t> &samples)
{
    // Starting at 0 makes the peak of an empty vector 0.
    int32_t peak = 0;
    for (int32_t s : samples)
        peak = std::max(peak, abs(s));
    return peak;
}

// The frequency of a tone from its rising zero crossings (interpolated), over the
// middle of the sample where the resampler's edges do not reach.
double measuredFrequency(const std::vector<int32_t> &samples, double rate)
{
    std::vector<double> crossings;
    // Only the middle eight tenths are scanned. For 44100 samples that is indices 4410 to 39689.
    for (size_t i = samples.size() / 10; i + 1 < samples.size() * 9 / 10; ++i) {
        // A rising crossing lies between a sample at or below zero and a positive one. The
        // fraction s[i] / (s[i] - s[i+1]) is in [0, 1). For -100 then 300 it is 0.25, so the
        // crossing is at i + 0.25.
        if (samples[i] <= 0 && samples[i + 1] > 0)
            crossings.push_back(i + samples[i] / static_cast<double>(samples[i] - samples[i + 1]));
    }
    // Fewer than two crossings span no period, so 0 is returned.
    if (crossings.size() < 2)
        return 0;
    // N crossings mark N - 1 periods over the span between the first and last. For example, 11
    // crossings over 220.5 frames at 22050 Hz give 10 × 22050 / 220.5 = 1000 Hz.
    return (crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

TEST_F(FittingTest, TrimCutsToTheFramesWhereTheThresholdIsCrossed)
{
    // Silence, a tone burst that starts and ends at a zero crossing, silence.
    std::vector<int32_t> samples(1000, 0);
    const std::vector<int32_t> burst = tone(3000, 441, 20000, 44100);
    samples.insert(samples.end(), burst.begin(), burst.end());
    samples.insert(samples.end(), 1500, 0);
    writeBytes(dir->file("burst.wav"), pcmWav(1, 44100, 16, samples));

    // With -40, -20 and -6 dBFS, the threshold is about 328, 3277 and 16423 on the 16-bit scale.
    // All are below the burst's peak of 20000, so both searches stop inside the burst.
    for (double dbfs : {-40.0, -20.0, -6.0}) {
        SCOPED_TRACE(dbfs);
        const double threshold = pow(10.0, dbfs / 20.0) * 32768.0;
        // The expected span runs from the first sample whose magnitude reaches the threshold to
        // the last such sample, inclusive.
        size_t first = 0;
        while (abs(samples[first]) < threshold)
            ++first;
        size_t last = samples.size() - 1;
        while (abs(samples[last]) < threshold)
            --last;
        // Sample 1000 is the burst's zero start, so first must lie past the leading silence.
        ASSERT_GT(first, 1000u);
        const ReceivedSample sent = sendOne({"--trim", std::to_string(dbfs)}, dir->file("burst.wav"));
        EXPECT_EQ(sent.samples, std::vector<int32_t>(samples.begin() + first, samples.begin() + last + 1));
    }
}

TEST_F(FittingTest, NormalizeReachesItsTargetPeak)
{
    // The three inputs are a quiet 16-bit tone (peak 3000), a 24-bit stereo FLAC at -30 dB and a
    // tone at -0.1 dB. Each target is therefore reached by raising some inputs and lowering
    // others.
    writeBytes(dir->file("quiet.wav"), pcmWav(1, 44100, 16, tone(8000, 440, 3000, 44100)));
    makeWithSox({"-r", "48000", "-b", "24", "-c", "2"}, dir->file("quiet.flac"), 0.2, {"sine", "300", "gain", "-30"});
    makeWithSox({"-r", "44100", "-b", "16", "-c", "1"}, dir->file("loud.wav"), 0.2, {"sine", "500", "gain", "-0.1"});
    for (const char *file : {"quiet.wav", "quiet.flac", "loud.wav"}) {
        for (double target : {-12.0, -6.0, -0.3}) {
            SCOPED_TRACE(std::string(file) + " to " + std::to_string(target));
            const ReceivedSample sent = sendOne({"--normalize", std::to_string(target)}, dir->file(file));
            // The received peak, in dBFS, must lie within 0.1 dB of the target. For example, -6
            // means a peak of about 16423.
            EXPECT_NEAR(20 * log10(peakOf(sent.samples) / 32768.0), target, 0.1);
        }
    }
}

TEST_F(FittingTest, ResampledToneKeepsItsPitchUnderTheNewRate)
{
    // One second of a 1 kHz tone at 44100 Hz.
    makeWithSox({"-r", "44100", "-b", "16", "-c", "1"}, dir->file("1k.wav"), 1, {"sine", "1000", "gain", "-3"});
    struct Case {
        uint32_t rate;
        uint32_t rateCode; // rate x 16384 / 31250, truncated
    };
    // Worked rate codes: 22050 × 16384 / 31250 = 11560.3 gives 11560, and 16000 gives 8388.6, so
    // 8388.
    for (const Case &c : {Case{31250, 16384}, Case{22050, 11560}, Case{16000, 8388}}) {
        SCOPED_TRACE(c.rate);
        const ReceivedSample sent = sendOne({"--rate", std::to_string(c.rate)}, dir->file("1k.wav"));
        EXPECT_EQ(sent.rateCode, c.rateCode);
        // One second of source must come out as one second at the new rate, give or take a frame.
        EXPECT_NEAR(sent.samples.size(), c.rate, 1.0) << "one second long";
        EXPECT_NEAR(measuredFrequency(sent.samples, c.rate), 1000.0, 1.0);
    }
}

// A rate the header cannot carry as its own code, or one below the lowest rate read, is
// never sent as another: the file is left out with the rate and the way out, in the
// plan and in the send alike. With --rate, a source up to the highest rate read is
// brought to the fitted rate and sent at it.
TEST_F(FittingTest, RatesTheHeaderCannotCarryAreLeftOutOrFitted)
{
    // Rates above 124998 Hz are refused only without --rate. Rates below 1000 Hz, or above 768000
    // Hz, are refused with and without it.
    const std::string aboveSampler = " Hz is above the highest rate the sampler takes (124998 Hz): give it a lower rate";
    const std::string belowRead = " Hz is below the lowest rate read (1000 Hz)";
    makeWithSox({"-r", "176400", "-b", "16", "-c", "1"}, dir->file("176400.flac"), 0.05, {"sine", "440"});
    struct Case {
        std::string file;
        uint32_t rate;  // the file's
        bool fitted;    // with --rate 22050
        std::string reason; // "" when it is sent
    };
    const std::vector<Case> cases = {
        {"192000.wav", 192000, false, "192000" + aboveSampler},
        {"192000.wav", 192000, true, ""},
        {"176400.flac", 176400, false, "176400" + aboveSampler},
        {"176400.flac", 176400, true, ""},
        {"125001.wav", 125001, false, "125001" + aboveSampler},
        {"125001.wav", 125001, true, ""},
        {"124998.wav", 124998, false, ""},
        {"124998.wav", 124998, true, ""},
        {"1000.wav", 1000, false, ""},
        {"1000.wav", 1000, true, ""},
        {"999.wav", 999, false, "999" + belowRead},
        {"999.wav", 999, true, "999" + belowRead},
        {"0.wav", 0, false, "0" + belowRead},
        {"0.wav", 0, true, "0" + belowRead},
        {"4294967295.wav", 4294967295u, false, "4294967295 Hz is above the highest rate read (768000 Hz)"},
        {"4294967295.wav", 4294967295u, true, "4294967295 Hz is above the highest rate read (768000 Hz)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file + (c.fitted ? " with --rate 22050" : ""));
        const std::string path = dir->file(c.file);
        // Every WAV case holds the same 2205 frames computed at 44100 Hz. Only the header's rate
        // differs, which lets rates of 0 and 4294967295 be written.
        if (c.file.find(".wav") != std::string::npos)
            writeBytes(path, pcmWav(1, c.rate, 16, tone(2205, 440, 8000, 44100)));
        std::vector<std::string> fit;
        if (c.fitted)
            fit = {"--rate", "22050"};

        std::vector<std::string> plan = {"plan"};
        plan.insert(plan.end(), fit.begin(), fit.end());
        plan.push_back(path);
        // A plan exits 0 even when a file is left out; the refusal is only a line of its output.
        const ProcessResult planned = cli(plan);
        EXPECT_EQ(planned.status, 0) << planned.err;
        // A refused file must show up in the plan's output as "path  not sent: reason" (two
        // spaces). The send must exit 1 with "path: not sent: reason" on stderr.
        if (!c.reason.empty()) {
            EXPECT_NE(planned.out.find(path + "  not sent: " + c.reason + "\n"), std::string::npos) << planned.out;
            std::vector<std::string> send = {"send", "--no-play"};
            send.insert(send.end(), fit.begin(), fit.end());
            send.push_back(path);
            const ProcessResult sent = cli(send);
            EXPECT_EQ(sent.status, 1);
            EXPECT_NE(sent.err.find(path + ": not sent: " + c.reason + "\n"), std::string::npos) << sent.err;
            // sendOne is skipped here because sendAndReceive expects a successful run.
            continue;
        }
        // An accepted file is planned and sent at the fitted rate when --rate is given, otherwise
        // at its own rate.
        const uint32_t rate = c.fitted ? 22050 : c.rate;
        EXPECT_NE(planned.out.find(" " + std::to_string(rate) + " Hz "), std::string::npos) << planned.out;
        EXPECT_EQ(sendOne(fit, path).rateCode, signal_rate_code(rate));
    }
}

TEST_F(FittingTest, ChannelStepMixesOrPicks)
{
    // Left a tone, right its inverted copy: mixed, they cancel.
    const std::vector<int32_t> left = tone(4000, 300, 20000, 44100);
    // The samples are interleaved left, right, so each frame holds s and -s.
    std::vector<int32_t> stereo;
    for (int32_t s : left) {
        stereo.push_back(s);
        stereo.push_back(-s);
    }
    writeBytes(dir->file("inverted.wav"), pcmWav(2, 44100, 16, stereo));
    // sox re-encodes the same frames as 24-bit FLAC and as 32-bit float WAV. Mixing must still
    // cancel to exact zeros in every format, not just in 16-bit PCM.
    makeWithSox({"-b", "24"}, dir->file("inverted.flac"), 0, {}, dir->file("inverted.wav"));
    makeWithSox({"-e", "floating-point", "-b", "32"}, dir->file("inverted-float.wav"), 0, {}, dir->file("inverted.wav"));
    std::vector<int32_t> right;
    for (int32_t s : left)
        right.push_back(-s);

    struct Case {
        const char *file;
        const char *channel;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"inverted.wav", "mix", std::vector<int32_t>(left.size(), 0)},
        {"inverted.flac", "mix", std::vector<int32_t>(left.size(), 0)},
        {"inverted-float.wav", "mix", std::vector<int32_t>(left.size(), 0)},
        {"inverted.wav", "second", right},
        {"inverted.wav", "first", left},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.channel);
        EXPECT_EQ(sendOne({"--channel", c.channel}, dir->file(c.file)).samples, c.expected);
    }
}

TEST_F(FittingTest, ExtensibleInputIsPreparedAsPlainPcm)
{
    makeWithSox({"-r", "48000", "-b", "24", "-c", "2"}, dir->file("ext.wav"), 0.1, {"sine", "440"});
    // Byte 20 is the low byte of the format tag in a WAV header, and 0xFE is the low byte of the
    // extensible tag. This checks that the input really is extensible before the output is judged.
    ASSERT_EQ(readBytes(dir->file("ext.wav"))[20], 0xFE) << "sox writes 24-bit stereo as extensible";
    const ProcessResult prepared = cli({"prepare", "default", dir->file("ext.wav"), dir->file("out.wav")});
    ASSERT_EQ(prepared.status, 0) << prepared.err;
    const std::vector<uint8_t> out = readBytes(dir->file("out.wav"));
    WavBytes header = wavHeader(1, 48000, 16);
    // 0.1 s at 48000 Hz is 4800 mono frames, or 9600 bytes of 16-bit data.
    header.tag("data").u32(4800 * 2).raw(std::vector<uint8_t>(4800 * 2));
    const std::vector<uint8_t> expected = header.done();
    // Only the 44 header bytes are compared: the size proves the header is the plain 44-byte form,
    // and the audio itself is not checked here.
    ASSERT_EQ(out.size(), 44u + 4800 * 2);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 44),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 44));
}

TEST_F(FittingTest, UnreadableFilesAreNamedWithWhatTheyAre)
{
    writeBytes(dir->file("notes.wav"), {'s', 'h', 'o', 'p', 'p', 'i', 'n', 'g', '\n'});
    WavBytes adpcm = wavHeader(1, 44100, 12, 2);
    adpcm.tag("data").u32(4).u32(0);
    writeBytes(dir->file("old-sampler.wav"), adpcm.done());
    makeWithSox({"-r", "44100", "-c", "1"}, dir->file("whole.flac"), 0.5, {"sine", "440"});
    // Keeping only the first third of a valid FLAC file must be reported as damaged, not as
    // not-a-sound-file.
    std::vector<uint8_t> cut = readBytes(dir->file("whole.flac"));
    cut.resize(cut.size() / 3);
    writeBytes(dir->file("cut.flac"), cut);

    struct Case {
        const char *file;
        const char *says;
    };
    // 0.2 s of zeros: even a trim level of -90 dBFS finds nothing above it.
    makeWithSox({"-r", "44100", "-b", "16", "-c", "1"}, dir->file("silence.wav"), 0, {"trim", "0", "0.2"});
    const Case cases[] = {
        {"notes.wav", "notes.wav: not a sound file"},
        {"silence.wav", "silence.wav: silent: nothing is above the trim level"},
        {"old-sampler.wav", "old-sampler.wav: unsupported: 12-bit ADPCM"},
        {"cut.flac", "cut.flac: damaged"},
        {"missing.aiff", "missing.aiff: cannot be opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // out.wav is reset to "old" before each run, so the check at the end shows that a failed
        // prepare leaves an existing output untouched.
        writeBytes(dir->file("out.wav"), {'o', 'l', 'd'});
        const ProcessResult prepared = cli({"prepare", "x2", dir->file(c.file), dir->file("out.wav"), "--trim", "-90"});
        EXPECT_EQ(prepared.status, 1);
        EXPECT_NE(prepared.err.find(c.says), std::string::npos) << prepared.err;
        // Messages must not contain the word "chunk".
        EXPECT_EQ(prepared.err.find("chunk"), std::string::npos) << "no WAV library internals: " << prepared.err;
        EXPECT_EQ(readBytes(dir->file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

TEST_F(FittingTest, FittingOptionsOutOfRangeAreUsageErrors)
{
    // A valid three-sample file, so exit status 2 can only come from the options.
    writeBytes(dir->file("a.wav"), pcmWav(1, 44100, 16, {1, 2, 3}));
    // Each kind of bad value is covered: a word where a number belongs, a value out of range, a
    // missing value, and nan or infinity.
    const std::vector<std::vector<std::string>> bad = {
        {"--channel", "left"}, {"--trim", "6"}, {"--trim", "loud"}, {"--normalize", "-200"},
        {"--rate", "500"},     {"--rate", "200000"}, {"--rate"},
        {"--trim", "nan"},     {"--normalize", "nan"}, {"--trim", "inf"}, {"--normalize", "-inf"},
    };
    for (const std::vector<std::string> &fit : bad) {
        // {"--rate"} has no value, so the trace name is built from fit[1] only when it exists.
        SCOPED_TRACE(fit[0] + (fit.size() > 1 ? " " + fit[1] : ""));
        std::vector<std::string> prepare = {"prepare", "default", dir->file("a.wav"), dir->file("out.wav")};
        prepare.insert(prepare.end(), fit.begin(), fit.end());
        // Both prepare and send must treat each bad option as a usage error and exit 2.
        EXPECT_EQ(cli(prepare).status, 2);
        std::vector<std::string> send = {"send", "--no-play"};
        send.insert(send.end(), fit.begin(), fit.end());
        send.push_back(dir->file("a.wav"));
        EXPECT_EQ(cli(send).status, 2);
    }
}

} // namespace
