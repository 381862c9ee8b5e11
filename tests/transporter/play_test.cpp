// vorlane-cli play and devices, each run as its own process so that its PortAudio
// reads the ALSA configuration prepared for it.
#include "audio_harness.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include "encoder/sample_stream.h"

#include <gtest/gtest.h>
#include <math.h>
#include <regex>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr size_t kRate = 44100;

// The samples of a stream of the sampler's signal, interleaved: `erases` erase items,
// each about 1.8 seconds of gap before its header.
std::vector<int16_t> signalSamples(uint32_t erases)
{
    std::vector<StreamData> items;
    for (uint32_t slot = 0; slot < erases; ++slot)
        items.push_back({SampleErase, nullptr, slot, 0, 0, 0, LittleEndian});
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    std::vector<int16_t> samples;
    if (SampleStream_Start(&stream, items.data(), erases, 0, &frames) != StatusOk)
        return samples;
    int16_t left = 0;
    int16_t right = 0;
    while (SampleStream_GetSample(stream, &left, &right) == StatusOk) {
        samples.push_back(left);
        samples.push_back(right);
    }
    SampleStream_End(stream);
    return samples;
}

// The first sample that is not silence.
size_t firstSound(const std::vector<int16_t> &samples)
{
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0)
        i++;
    return i;
}

class PlayTest : public ::testing::Test
{
protected:
    std::string streamFile(const std::vector<int16_t> &samples)
    {
        const std::string path = dir.file("stream.wav");
        writeBytes(path, pcm16Wav(2, kRate, samples));
        return path;
    }

    CliRun play(const std::string &path, CliOptions options = {})
    {
        options.env.push_back("HOME=" + sink.home());
        return runCli({"play", path}, options);
    }

    // The progress lines, "transport N %  MM:SS remaining", wherever they are.
    static std::vector<std::string> progressLines(const std::string &err)
    {
        static const std::regex line("transport [ 0-9]{1,3} %  (--:--|[0-9]{2}:[0-9]{2}) remaining");
        std::vector<std::string> lines;
        for (std::sregex_iterator i(err.begin(), err.end(), line), end; i != end; ++i)
            lines.push_back(i->str());
        return lines;
    }

    TempDir dir;
    RealtimeSink sink;
};

TEST_F(PlayTest, TheOutputReceivesTheStreamFrameForFrame)
{
    const std::vector<int16_t> samples = signalSamples(1);

    const CliRun run = play(streamFile(samples));
    const std::vector<int16_t> captured = sink.finish();

    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Silence while the output starts, the stream, then silence until it is closed.
    // The stream's samples travel as floats of half their 16-bit scale: (v - 0.5)
    // of the WAV library's [0, 1] values, with no gain on the way to the output.
    ASSERT_GE(firstSound(captured), firstSound(samples));
    const size_t start = firstSound(captured) - firstSound(samples);
    ASSERT_EQ(start % 2, 0u);
    ASSERT_GE(captured.size(), start + samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_NEAR(captured[start + i], samples[i] / 2.0, 1.0) << "sample " << i;
    for (size_t i = start + samples.size(); i < captured.size(); i++)
        ASSERT_EQ(captured[i], 0) << "after the stream, sample " << i;
}

// Off a terminal a plain line comes at the start, every 10 seconds and at the end: a
// stream of 4 seconds has the first and the last.
TEST_F(PlayTest, ShowsPlainLinesAtTheStartAndTheEndOffATerminal)
{
    const CliRun run = play(streamFile(signalSamples(2)));

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = progressLines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    // The output may have taken its first buffers before the first report.
    // Before the first frame the time is not known yet; from it on, by the frames left.
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex("transport [0-9] %  (--:--|00:0[0-9]) remaining")))
        << lines.front();
    EXPECT_EQ(lines.back(), "transport 100 %  00:00 remaining");
}

TEST_F(PlayTest, RewritesOneLineOnATerminal)
{
    if (!pseudoTerminalAvailable())
        GTEST_SKIP() << "no pseudo-terminal (devpts is not mounted)";
    CliOptions options;
    options.terminal = true;

    const CliRun run = play(streamFile(signalSamples(2)), options);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = progressLines(run.err);
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines.back(), "transport 100 %  00:00 remaining");
    // Every report rewrites the line; once the clock has ticked the remaining time shows.
    EXPECT_NE(run.err.find("\rtransport"), std::string::npos);
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\rtransport +[0-9]+ %  00:0[0-3] remaining")))
        << run.err;
}

TEST_F(PlayTest, CtrlCStopsThePlaybackAndExitsWithFour)
{
    const std::vector<int16_t> samples = signalSamples(2);
    CliOptions options;
    options.interruptWhen = [](const std::string &err) {
        return err.find(" remaining\n") != std::string::npos;
    };

    const CliRun run = play(streamFile(samples), options);
    const std::vector<int16_t> captured = sink.finish();

    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("transport cancelled\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("transport 100 %"), std::string::npos) << run.err;
    // The output was closed well before the stream's end.
    EXPECT_LT(captured.size(), samples.size() / 2);
}

struct Refusal {
    const char *what;
    std::vector<uint8_t> bytes; // empty: no file (a FIFO with fifo)
    std::vector<std::string> extraArgs;
    int exitCode;
    const char *message;
    bool fifo = false;
};

WavBytes cutStream()
{
    WavBytes w = wavHeader(2, 44100, 16);
    w.tag("data").u32(4000).raw(std::vector<uint8_t>(1002, 0x11));
    return w;
}

std::vector<uint8_t> littleEndian(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// A stream whose data is split into two data chunks: a player that reads the first stops
// in the middle of an item.
std::vector<uint8_t> splitStream()
{
    const std::vector<uint8_t> data = littleEndian(signalSamples(2));
    const size_t half = data.size() / 2 / 4 * 4;
    WavBytes w = wavHeader(2, kRate, 16);
    w.tag("data").u32(static_cast<uint32_t>(half)).raw({data.begin(), data.begin() + static_cast<long>(half)});
    w.tag("data")
        .u32(static_cast<uint32_t>(data.size() - half))
        .raw({data.begin() + static_cast<long>(half), data.end()});
    return w.done();
}

// A stream with a LIST chunk of 400 bytes before its data, and the data 100 bytes short
// of what its chunk says: the file is as long as a whole stream without the LIST chunk.
std::vector<uint8_t> shortAfterList()
{
    const std::vector<uint8_t> data = littleEndian(signalSamples(2));
    WavBytes w = wavHeader(2, kRate, 16);
    w.tag("LIST").u32(392).raw(std::vector<uint8_t>(392, 0));
    w.tag("data").u32(static_cast<uint32_t>(data.size())).raw({data.begin(), data.end() - 100});
    return w.done();
}

// Three seconds of chords: an ordinary music file at 44.1 kHz.
std::vector<int16_t> musicSamples()
{
    std::vector<int16_t> samples;
    for (size_t i = 0; i < 3 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples.push_back(static_cast<int16_t>(6000 * (sin(2 * M_PI * 220 * t) + sin(2 * M_PI * 277.2 * t))));
        samples.push_back(static_cast<int16_t>(6000 * (sin(2 * M_PI * 330 * t) + sin(2 * M_PI * 440 * t))));
    }
    return samples;
}

// The signal as 32-bit float samples.
std::vector<uint8_t> floatStream()
{
    const std::vector<int16_t> samples = signalSamples(1);
    WavBytes w = wavHeader(2, kRate, 32, 3);
    w.tag("data").u32(static_cast<uint32_t>(samples.size() * 4));
    for (int16_t s : samples) {
        const float value = s / 32768.0f;
        uint32_t bits;
        memcpy(&bits, &value, sizeof bits);
        w.u32(bits);
    }
    return w.done();
}

// The middle of the second item's header block turned upside down: its CRC fails.
std::vector<int16_t> damagedSignal()
{
    std::vector<int16_t> samples = signalSamples(2);
    const size_t secondHeader = 2 * (2 * 80000 + 392);
    for (size_t i = secondHeader + 2 * 150; i < secondHeader + 2 * 250; ++i)
        samples[i] = static_cast<int16_t>(-samples[i]);
    return samples;
}

// Only a whole stream WAV is played; for anything else the reason is the one line, and
// nothing reaches the output.
TEST(PlayRefusalTest, ExitsWithoutPlaying)
{
    const std::vector<uint8_t> text = {'t', 'e', 'x', 't'};
    const Refusal refusals[] = {
        {"missing", {}, {}, 1, "stream.wav: cannot be read: No such file or directory\n"},
        {"not a WAV file", text, {}, 1, "stream.wav: not a WAV file that can be read\n"},
        {"cut inside a frame", cutStream().done(), {}, 1, "stream.wav: cut short"},
        {"48000 Hz", pcm16Wav(2, 48000, noiseSamples(kRate, 3)), {}, 1,
         "stream.wav: not a stream WAV (48000 Hz, 2 channels, 16 bits; a stream is 44100 Hz, 2 channels, 16 bits)\n"},
        {"mono", pcm16Wav(1, kRate, noiseSamples(kRate, 3)), {}, 1, "(44100 Hz, 1 channel, 16 bits;"},
        {"0 Hz", pcm16Wav(2, 0, noiseSamples(kRate, 3)), {}, 1, "(0 Hz, 2 channels, 16 bits;"},
        {"empty", pcm16Wav(2, kRate, {}), {}, 1, "stream.wav: not a stream WAV: it holds no frames\n"},
        {"two files", text, {"more.wav"}, 2, "usage: vorlane-cli play [--device NAME|INDEX] STREAM.wav"},
        {"data in two chunks", splitStream(), {}, 1,
         "stream.wav: its data is split into 2 data chunks: a stream is one, and a player stops at the end of the "
         "first\n"},
        {"a LIST chunk and the data 100 bytes short", shortAfterList(), {}, 1,
         "stream.wav: cut short: its data chunk says 184784 frames, the file holds 184759 of them\n"},
        {"music", pcm16Wav(2, kRate, musicSamples()), {}, 1, "stream.wav: not a stream of the sampler's signal\n"},
        {"32-bit float", floatStream(), {}, 1,
         "stream.wav: not a stream WAV (44100 Hz, 2 channels, 32-bit float; a stream is 44100 Hz, 2 channels, 16 "
         "bits)\n"},
        {"an item damaged", pcm16Wav(2, kRate, damagedSignal()), {}, 1,
         "stream.wav: item 2 of the stream (with no intact header) is not whole: block damaged at frame 160392 "
         "(00:03)\n"},
        {"a FIFO", {}, {}, 1, "stream.wav: not a regular file", true},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        TempDir dir;
        const std::string path = dir.file("stream.wav");
        if (!refusal.bytes.empty())
            writeBytes(path, refusal.bytes);
        if (refusal.fifo)
            mkfifo(path.c_str(), 0600);
        std::vector<std::string> args = {"play", path};
        args.insert(args.end(), refusal.extraArgs.begin(), refusal.extraArgs.end());
        RealtimeSink sink(kFastOutputSpeed);
        CliOptions options;
        options.env = {"HOME=" + sink.home()};

        const CliRun run = runCli(args, options);

        EXPECT_EQ(run.exitCode, refusal.exitCode) << run.err;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("transport"), std::string::npos) << run.err;
        EXPECT_TRUE(sink.finish().empty()) << "nothing was played";
    }
}

// An ALSA configuration whose only PCM, the default, names a card that is not there:
// PortAudio finds no device at all, whatever cards the machine has.
TEST(PlayWithoutOutputTest, ExitsWithThreeAfterTheMessage)
{
    TempDir dir;
    const std::string config = dir.file("asound.conf");
    const char text[] = "pcm.!default {\n    type hw\n    card 99\n}\n";
    writeBytes(config, std::vector<uint8_t>(text, text + sizeof(text) - 1));
    writeBytes(dir.file("stream.wav"), pcm16Wav(2, kRate, signalSamples(1)));
    CliOptions options;
    options.env = {"HOME=" + dir.path(), "ALSA_CONFIG_PATH=" + config};

    const CliRun devices = runCli({"devices"}, options);
    const CliRun run = runCli({"play", dir.file("stream.wav")}, options);

    EXPECT_EQ(devices.exitCode, 3);
    EXPECT_EQ(devices.out, "");
    EXPECT_EQ(devices.err, "vorlane-cli devices: no audio output found\n");
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // PortAudio's JACK host may have its say before; the tool's own is one line.
    const std::string message = "vorlane-cli play: the audio output could not be opened\n";
    ASSERT_GE(run.err.size(), message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message) << run.err;
    EXPECT_EQ(run.err.find("audio_init failed"), std::string::npos) << "diagnostics only with -v";
    EXPECT_EQ(run.out, "");
}

TEST(DevicesTest, ListsTheConfiguredOutputs)
{
    RealtimeSink sink;
    CliOptions options;
    options.env = {"HOME=" + sink.home()};

    const CliRun run = runCli({"devices"}, options);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n) *[0-9]+ out \\* default  default 44100 Hz, opens at 44100 Hz\n")))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n) *[0-9]+ out   vorlane_capture  default 44100 Hz"))) << run.out;
}

} // namespace
