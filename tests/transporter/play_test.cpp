// vorlane-cli play and devices, each run as its own process so that its PortAudio
// reads the ALSA configuration prepared for it.
#include "audio_harness.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>
#include <regex>
#include <stdlib.h>

namespace {

constexpr size_t kRate = 44100;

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
    const std::vector<int16_t> samples = noiseSamples(kRate / 2, 11);

    const CliRun run = play(streamFile(samples));
    const std::vector<int16_t> captured = sink.finish();

    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Silence while the output starts, the stream, then silence until it is closed.
    // The stream's samples travel as floats of half their 16-bit scale: (v - 0.5)
    // of the WAV library's [0, 1] values, with no gain on the way to the output.
    size_t start = 0;
    while (start < captured.size() && captured[start] == 0)
        start++;
    start -= start % 2;
    ASSERT_GE(captured.size(), start + samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_NEAR(captured[start + i], samples[i] / 2.0, 1.0) << "sample " << i;
    for (size_t i = start + samples.size(); i < captured.size(); i++)
        ASSERT_EQ(captured[i], 0) << "after the stream, sample " << i;
}

// Off a terminal a plain line comes at the start, every 10 seconds and at the end: a
// stream of 3 seconds has the first and the last.
TEST_F(PlayTest, ShowsPlainLinesAtTheStartAndTheEndOffATerminal)
{
    const CliRun run = play(streamFile(noiseSamples(3 * kRate, 12)));

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = progressLines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    // The output may have taken its first buffers before the first report.
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex("transport [0-9] %  --:-- remaining"))) << lines.front();
    EXPECT_EQ(lines.back(), "transport 100 %  00:00 remaining");
}

TEST_F(PlayTest, RewritesOneLineOnATerminal)
{
    if (!pseudoTerminalAvailable())
        GTEST_SKIP() << "no pseudo-terminal (devpts is not mounted)";
    CliOptions options;
    options.terminal = true;

    const CliRun run = play(streamFile(noiseSamples(3 * kRate, 13)), options);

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
    const std::vector<int16_t> samples = noiseSamples(4 * kRate, 14);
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
    std::vector<uint8_t> bytes; // empty: no file
    std::vector<std::string> extraArgs;
    int exitCode;
    const char *message;
};

WavBytes cutStream()
{
    WavBytes w = wavHeader(2, 44100, 16);
    w.tag("data").u32(4000).raw(std::vector<uint8_t>(1002, 0x11));
    return w;
}

// Only a whole stream WAV is played; for anything else the reason is the one line.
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
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        TempDir dir;
        const std::string path = dir.file("stream.wav");
        if (!refusal.bytes.empty())
            writeBytes(path, refusal.bytes);
        std::vector<std::string> args = {"play", path};
        args.insert(args.end(), refusal.extraArgs.begin(), refusal.extraArgs.end());

        const CliRun run = runCli(args, {});

        EXPECT_EQ(run.exitCode, refusal.exitCode) << run.err;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("transport"), std::string::npos) << run.err;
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
    writeBytes(dir.file("stream.wav"), pcm16Wav(2, kRate, noiseSamples(kRate, 15)));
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
