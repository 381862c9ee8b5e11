// The output choice: named ALSA file captures in a private HOME's .asoundrc, one of
// them chosen by --device (by name or by index), and the warnings about outputs that
// would resample the signal.
#include "audio_harness.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> text(const std::string &content)
{
    return std::vector<uint8_t>(content.begin(), content.end());
}

std::string defaultThrough(const std::string &pcm)
{
    return "pcm.!default {\n    type plug\n    slave.pcm \"" + pcm + "\"\n}\n";
}

// The outputs of the configuration, each a capture into a FIFO that takes the audio like
// a sound card, only faster.
const char *const kOutputs[] = {"house", "vorlane_a", "vorlane_b", "vorlane_48k", "pipewire"};

class DeviceTest : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        if (IsSkipped())
            return;
        home = std::make_unique<TempDir>();
        for (const char *name : kOutputs)
            listen(name);
        const std::string config = capture("house", 44100) + defaultThrough("house") + capture("vorlane_a", 44100) +
                                   capture("vorlane_b", 44100) + capture("vorlane_48k", 48000);
        writeBytes(home->file(".asoundrc"), std::vector<uint8_t>(config.begin(), config.end()));
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(1000, 9))
            samples.push_back(s);
        writeBytes(dir->file("one.wav"), pcmWav(1, 44100, 16, samples));
    }

    CliRun cli(const std::vector<std::string> &args)
    {
        CliOptions options;
        options.env = {"HOME=" + home->path()};
        return runCli(args, options);
    }

    // The index that `devices` shows for a name.
    std::string indexOf(const std::string &name)
    {
        const CliRun devices = cli({"devices"});
        std::smatch match;
        if (!std::regex_search(devices.out, match, std::regex("(^|\n) *([0-9]+) out [ *] " + name + "  ")))
            return "?";
        return match[2];
    }

    // A plug PCM named `name` that converts to 16-bit stereo at `rate` into its FIFO.
    std::string capture(const std::string &name, int rate)
    {
        return alsaCapture(name, home->file(name + ".fifo"), rate);
    }

    void listen(const std::string &name)
    {
        outputs[name] = std::make_unique<PacedFifo>(home->file(name + ".fifo"), kFastOutputSpeed);
    }

    // Bytes of sound (not silence) that reached an output since it was last asked; it
    // listens on for the next player.
    size_t soundIn(const std::string &name)
    {
        size_t sound = 0;
        for (int16_t sample : outputs[name]->finish())
            sound += sample != 0 ? 2 : 0;
        listen(name);
        return sound;
    }

    std::unique_ptr<TempDir> home;
    std::map<std::string, std::unique_ptr<PacedFifo>> outputs;
};

TEST_F(DeviceTest, SendPlaysIntoTheChosenOutputOnly)
{
    struct Case {
        const char *what;
        std::vector<std::string> device;
        const char *receiver;
    };
    const Case cases[] = {
        {"by name", {"--device", "vorlane_b"}, "vorlane_b"},
        {"by index", {"--device", indexOf("vorlane_a")}, "vorlane_a"},
        {"the default", {}, "house"},
    };
    const char *const candidates[] = {"house", "vorlane_a", "vorlane_b"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"send", "--slot", "4", dir->file("one.wav")};
        args.insert(args.end(), c.device.begin(), c.device.end());

        const CliRun run = cli(args);

        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        for (const char *output : candidates)
            EXPECT_EQ(soundIn(output) > 44100u, output == std::string(c.receiver)) << output;
    }
}

// A --device that names no output is a usage error, said before anything is prepared.
TEST_F(DeviceTest, AnOutputThatIsNotThereIsRefusedBeforeAnythingIsPrepared)
{
    const struct {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"erase", "1", "--device", "nowhere"}, "vorlane-cli erase: no audio output 'nowhere'"},
        {{"send", "--device", "nowhere", "--no-play", dir->file("one.wav")}, "vorlane-cli send: no audio output 'nowhere'"},
        {{"load-empty", "--device", "999"}, "vorlane-cli load-empty: no audio output '999'"},
        {{"play", "--device", "999", dir->file("one.wav")}, "vorlane-cli play: no audio output '999'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const CliRun run = cli(c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err.rfind(std::string(c.said) + "; 'vorlane-cli devices' lists them\n", 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(vorlaneTmp())) << "nothing was prepared";
    }
}

// On a machine without a sound card the libraries underneath (ALSA, JACK) have much to
// say: only -v shows it. devices then says that there is no output, with 3.
TEST_F(DeviceTest, WithoutAnyOutputOnlyThePlainWordsAreSaid)
{
    writeBytes(home->file("asound.conf"), text("pcm.!default {\n    type plug\n    slave.pcm \"nothing\"\n}\n"));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char *err; // all of stderr without -v
    } cases[] = {
        {{"devices"}, 3, "vorlane-cli devices: no audio output found\n"},
        {{"erase", "1"}, 3, "vorlane-cli: audio output could not be opened\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        for (const bool verbose : {false, true}) {
            std::vector<std::string> args = c.args;
            if (verbose)
                args.push_back("-v");
            CliOptions options;
            options.env = {"HOME=" + home->path(), "ALSA_CONFIG_PATH=" + home->file("asound.conf")};
            const CliRun run = runCli(args, options);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_EQ(run.out, "");
            if (verbose) {
                EXPECT_NE(run.err.find("ALSA lib "), std::string::npos) << run.err;
                EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            } else {
                const size_t said = run.err.find("vorlane-cli");
                ASSERT_NE(said, std::string::npos) << run.err;
                EXPECT_EQ(run.err.substr(said), c.err);
                EXPECT_EQ(run.err.find("ALSA"), std::string::npos) << run.err;
                EXPECT_EQ(run.err.find("server"), std::string::npos) << run.err;
            }
        }
    }
}

TEST_F(DeviceTest, DevicesMarksTheDefaultAndShowsRates)
{
    const CliRun run = cli({"devices"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = {
        " out \\* default  default 44100 Hz, opens at 44100 Hz\n",
        " out   vorlane_a  default 44100 Hz, opens at 44100 Hz\n",
        " out   vorlane_48k  default 48000 Hz, opens at 44100 Hz\n",
    };
    for (const std::string &line : lines)
        EXPECT_TRUE(std::regex_search(run.out, std::regex("(^|\n) *[0-9]+" + line))) << line << run.out;
}

// Resampling corrupts the data signal: an output at another rate, or a desktop mixer
// (a sound server's output beside ALSA's default), is warned about before playing.
TEST_F(DeviceTest, OutputsThatResampleAreWarnedAbout)
{
    struct Case {
        const char *device;
        const char *extraConfig;
        const char *warning; // "" for none
    };
    const std::string server = capture("pipewire", 44100);
    const Case cases[] = {
        {"vorlane_a", "", ""},
        {"vorlane_48k", "", "warning: The output \"vorlane_48k\" runs at 48000 Hz, not 44100 Hz"},
        {"default", "", ""},
        {"default", server.c_str(), "warning: The output \"default\" is a mixing layer that resamples"},
        {"pipewire", server.c_str(), "warning: The output \"pipewire\" is a mixing layer that resamples"},
    };
    const std::vector<uint8_t> config = readBytes(home->file(".asoundrc"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device) + (*c.extraConfig ? " beside a sound server" : ""));
        std::vector<uint8_t> text = config;
        text.insert(text.end(), c.extraConfig, c.extraConfig + strlen(c.extraConfig));
        writeBytes(home->file(".asoundrc"), text);

        const CliRun run = cli({"erase", "1", "--device", c.device});

        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (*c.warning == 0) {
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(std::string(c.warning)), std::string::npos) << run.err;
            // Before anything is played.
            EXPECT_LT(run.err.find("warning"), run.err.find("transport")) << run.err;
        }
    }
}

} // namespace
