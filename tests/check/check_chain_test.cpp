// vorlane-cli check and the chain check behind it. The test signal, as the output plays
// it, is sent through sox with one fault per row, as a chain would do it, and analysed:
// the report names that fault, and only that, and a clean chain gets a clean verdict. The
// command line runs through a real chain of PortAudio and ALSA (the harness's
// LoopbackChain), which carries sound but not the data signal frame for frame: a silent
// chain is named, and what check refuses (no input named, an input or output that is not
// there, an input that gives no audio) ends as it should.
#include "audio_harness.h"
#include "check/check.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <math.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The test signal as a 16-bit output plays it, after `lead` frames of silence and with a
// second of silence after it, as an input records it.
std::vector<int16_t> playedSignal(uint32_t lead)
{
    std::vector<float> signal(2 * static_cast<size_t>(check_signal_frames()));
    EXPECT_EQ(check_make_signal(signal.data()), CheckOk);
    std::vector<int16_t> played(2 * static_cast<size_t>(lead + check_signal_frames() + 44100), 0);
    for (size_t i = 0; i < signal.size(); ++i)
        played[2 * lead + i] = static_cast<int16_t>(lrintf(fmaxf(-32768.0f, fminf(32767.0f, signal[i] * 32767.0f))));
    return played;
}

// Raw 16-bit stereo at 44100 Hz through sox with these effects.
std::vector<int16_t> throughSox(const std::vector<int16_t> &in, const std::vector<std::string> &effects,
                                const TempDir &dir)
{
    const std::string from = dir.file("chain-in.raw");
    const std::string to = dir.file("chain-out.raw");
    writeBytes(from, std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(in.data()),
                                          reinterpret_cast<const uint8_t *>(in.data() + in.size())));
    std::vector<std::string> args = {"sox", "-q"};
    for (const std::string &file : {from, to})
        args.insert(args.end(), {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", file});
    args.insert(args.end(), effects.begin(), effects.end());
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    EXPECT_EQ(posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ), 0);
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> bytes = readBytes(to);
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

struct Checked {
    std::set<std::string> findings;
    std::vector<std::string> texts;
    CheckReport report = {};
    std::string verdict;
};

Checked analysed(const std::vector<int16_t> &recorded)
{
    std::vector<float> frames(recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        frames[i] = recorded[i] / 32768.0f;
    ChainCheck *check = nullptr;
    Checked result;
    EXPECT_EQ(check_recording(&check, frames.data(), frames.size() / 2, 2), CheckOk);
    if (!check)
        return result;
    check_get_report(check, &result.report);
    for (uint32_t i = 0; i < result.report.findingCount; ++i) {
        CheckFinding finding;
        char text[CheckTextSize];
        check_get_finding(check, i, &finding);
        check_finding_text(check, i, text, sizeof text);
        result.findings.insert(check_finding_name(finding.kind));
        result.texts.push_back(text);
    }
    char verdict[CheckTextSize];
    check_verdict_text(check, verdict, sizeof verdict);
    result.verdict = verdict;
    check_end(check);
    return result;
}

TEST(CheckSignal, NamesEachFaultOfTheChainAndPassesAClean)
{
    TempDir dir;
    const std::vector<int16_t> played = playedSignal(4410);
    const struct {
        const char *name;
        std::vector<std::string> effects;
        std::set<std::string> findings; // exactly these
        const char *words;              // a finding's text holds them, or ""
    } rows[] = {
        {"a clean chain", {}, {}, ""},
        {"too quiet", {"vol", "0.25"}, {"too quiet"}, "turn the output volume up by 12 dB"},
        {"6 dB too loud, clipping", {"gain", "6"}, {"too loud", "clipping"}, "turn the volume down by 6 dB"},
        {"resampled there and back", {"rate", "48000", "rate", "44100"}, {"resampled"}, "a resampler or a filter"},
        {"a clock that runs fast", {"speed", "1.0015"}, {"clock off"}, "+1500 ppm"},
        {"5 ms of zeros", {"pad", "0.005@4.5"}, {"dropout", "blocks failed"}, "fell silent for 5.0 ms"},
        {"the right channel a frame late", {"delay", "0", "1s"}, {"channel delay"},
         "the right channel is 1 frame (0.023 ms) late"},
        {"the right channel inverted", {"remix", "1", "2v-1"}, {"polarity inverted"}, "the right channel arrives"},
        {"left and right exchanged", {"remix", "2", "1"}, {"channels swapped"}, "swap the plugs"},
        {"a mono path", {"remix", "1,2", "1,2"}, {"mono", "blocks failed"}, "a mono cable"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Checked checked = analysed(row.effects.empty() ? played : throughSox(played, row.effects, dir));
        EXPECT_TRUE(checked.report.heard);
        EXPECT_EQ(checked.findings, row.findings);
        EXPECT_EQ(checked.report.clean != 0, row.findings.empty());
        EXPECT_EQ(checked.verdict.rfind(row.findings.empty() ? "clean: " : "", 0), 0u) << checked.verdict;
        if (*row.words) {
            bool said = false;
            for (const std::string &text : checked.texts)
                said = said || text.find(row.words) != std::string::npos;
            EXPECT_TRUE(said) << row.words << "\n" << testing::PrintToString(checked.texts);
        }
    }
}

// The figures of a clean chain: the level the sampler expects, no clipping, no clock
// offset, no delay, both channels the right way up, every block whole, wide margin; the
// dropout where a stretch of frames went missing, and when in the test signal.
TEST(CheckSignal, MeasuresACleanChainTrueAndPlacesADropout)
{
    const Checked clean = analysed(playedSignal(30000));
    const CheckReport &r = clean.report;
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(r.levelDb[c], 0, 0.2);
        EXPECT_EQ(r.inverted[c], 0);
    }
    EXPECT_EQ(r.clipped, 0u);
    EXPECT_NEAR(r.clockPpm, 0, 5);
    EXPECT_NEAR(r.channelDelay, 0, 0.1);
    EXPECT_EQ(r.intactBlocks, r.blocks);
    EXPECT_GT(r.marginDb, 20);
    EXPECT_NEAR(r.latencySeconds, 30000 / 44100.0, 0.001);

    // 200 frames lost 5 s into the test signal, with no silence where they were.
    std::vector<int16_t> cut = playedSignal(30000);
    const size_t at = 30000 + 5 * 44100;
    cut.erase(cut.begin() + 2 * at, cut.begin() + 2 * (at + 200));
    const Checked lost = analysed(cut);
    EXPECT_TRUE(lost.findings.count("dropout")) << lost.texts.size();
    bool placed = false;
    for (const std::string &text : lost.texts)
        placed = placed || std::regex_search(text, std::regex("dropout near [45]\\.[0-9]+ s of the test signal: 4\\.5 ms"));
    EXPECT_TRUE(placed);
}

nlohmann::json checkThrough(const LoopbackChain &chain, int *exitCode, std::string *err)
{
    CliOptions options;
    options.env = {"HOME=" + chain.home()};
    const CliRun run = runCli({"check", "--input", "default", "--json"}, options);
    *exitCode = run.exitCode;
    *err = run.err;
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out << run.err;
    return nlohmann::json::accept(run.out) ? nlohmann::json::parse(run.out) : nlohmann::json::object();
}

std::set<std::string> findingNames(const nlohmann::json &report)
{
    std::set<std::string> names;
    for (const auto &finding : report.value("findings", nlohmann::json::array()))
        names.insert(finding.value("finding", ""));
    return names;
}

// A chain that carries nothing, through the real audio stack: check hears nothing and
// says so, in words and as JSON.
TEST(CheckChain, ASilentChainIsNothingHeard)
{
    const LoopbackChain chain({"vol", "0"});
    int exitCode = -1;
    std::string err;
    const nlohmann::json report = checkThrough(chain, &exitCode, &err);
    EXPECT_EQ(exitCode, 1) << report.dump(2) << err;
    EXPECT_FALSE(report.value("heard", true));
    EXPECT_EQ(findingNames(report), std::set<std::string>{"nothing heard"});
    EXPECT_EQ(report.value("verdict", ""), "nothing heard: join the output to the input and check again");

    CliOptions options;
    options.env = {"HOME=" + chain.home()};
    const CliRun run = runCli({"check", "--input", "default", "--device", "default"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "output: default\ninput: default\nfinding: nothing heard: no test signal reached the input; "
                       "join the output to the input (a cable or a splitter), or choose the sound server's monitor "
                       "of the output as the input, and turn both up\nverdict: nothing heard: join the output to the "
                       "input and check again\n");
}

TEST(CheckChain, RefusesWhatItCannotCheck)
{
    const LoopbackChain chain;
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *err; // how stderr begins
    } cases[] = {
        {"no input named", {"check"}, "vorlane-cli check: --input names the input to record"},
        {"an unknown option", {"check", "--input", "default", "--fast"}, "vorlane-cli check: unknown option --fast"},
        {"an input that is not there", {"check", "--input", "nowhere"},
         "vorlane-cli check: no audio input 'nowhere'; 'vorlane-cli devices' lists them"},
        {"an output that is not there", {"check", "--input", "default", "--device", "999"},
         "vorlane-cli check: no audio output '999'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CliOptions options;
        options.env = {"HOME=" + chain.home()};
        const CliRun run = runCli(c.args, options);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// An input that opens and then gives nothing (its FIFO held open and never written) ends
// the check with no input, once it has given nothing for a few seconds. The FIFO is let
// go after that: a read that waits in ALSA's file PCM holds the input's close until then.
TEST(CheckChain, AnInputThatGivesNothingIsNoInput)
{
    const LoopbackChain chain;
    const std::string fifo = chain.home() + "/deaf.fifo";
    mkfifo(fifo.c_str(), 0600);
    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string deaf = "pcm.deaf { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + fifo +
                             "\" format \"raw\" }\n";
    std::vector<uint8_t> config = readBytes(chain.home() + "/.asoundrc");
    config.insert(config.end(), deaf.begin(), deaf.end());
    writeBytes(chain.home() + "/.asoundrc", config);
    std::thread letGo([held] {
        sleep(6);
        close(held);
    });
    CliOptions options;
    options.env = {"HOME=" + chain.home()};
    const CliRun run = runCli({"check", "--input", "deaf"}, options);
    letGo.join();
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(run.err, "vorlane-cli check: the audio input could not be opened, or gave no audio\n");
    EXPECT_EQ(run.out, "");
}

// devices lists each side of a device on a line of its own: the loopback's default is an
// output and an input, each marked as the default of its side.
TEST(CheckChain, DevicesListsInputsBesideOutputs)
{
    const LoopbackChain chain;
    CliOptions options;
    options.env = {"HOME=" + chain.home()};
    const CliRun run = runCli({"devices"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char *side : {"out", "in "}) {
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("(^|\n) *[0-9]+ ") + side +
                                                          " \\* default  default 44100 Hz, opens at 44100 Hz\n")))
            << side << "\n" << run.out;
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("(^|\n) *[0-9]+ ") + side + "   loop_in  ")))
            << side << "\n" << run.out;
    }
}

} // namespace
