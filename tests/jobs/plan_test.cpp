// What `plan` says a job takes against what the job really makes: the frames of the
// stream `send --no-play` writes, and the bytes the receiver decodes from it.
#include "audio_harness.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include "commands/commands.h"
#include "drop/drop.h"
#include "plan/plan.h"
#include "receiver/receiver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <math.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using Receiver = std::unique_ptr<StreamReceiver, decltype(&receiver_end)>;

std::string lastLine(const std::string &text)
{
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    return last;
}

uint64_t jsonNumber(const std::string &json, const std::string &name)
{
    const nlohmann::json plan = nlohmann::json::parse(json, nullptr, false);
    return plan.is_object() && plan.contains(name) ? plan[name].get<uint64_t>() : ~uint64_t{0};
}

// The bytes of the files the plan sends, in order.
std::vector<uint32_t> sentBytes(const std::string &json)
{
    std::vector<uint32_t> bytes;
    const nlohmann::json plan = nlohmann::json::parse(json, nullptr, false);
    if (plan.is_object()) {
        for (const nlohmann::json &file : plan["files"])
            if (file["sent"].get<bool>())
                bytes.push_back(file["bytes"].get<uint32_t>());
    }
    return bytes;
}

struct Stream {
    uint32_t frames = 0;
    std::vector<uint32_t> itemBytes; // decoded, per item
};

Stream decodeStream(const std::string &path)
{
    Stream stream;
    const std::vector<uint8_t> file = readBytes(path);
    EXPECT_GE(file.size(), 44u);
    stream.frames = le32(file, 40) / 4;
    StreamReceiver *handle = nullptr;
    EXPECT_EQ(receiver_decode_file(&handle, path.c_str()), ReceiveOk);
    Receiver receiver(handle, receiver_end);
    ReceivedSignal signal;
    receiver_get_signal(handle, &signal);
    EXPECT_TRUE(signal.intact);
    for (uint32_t i = 0; i < signal.itemCount; ++i) {
        ReceivedItem item;
        receiver_get_item(handle, i, &item);
        stream.itemBytes.push_back(item.dataSize);
    }
    return stream;
}

class PlanTest : public FreshTmpTest
{
protected:
    // A record of the sampler of this test's own, all unknown: the plans weigh against it.
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        if (dir)
            setenv("XDG_STATE_HOME", dir->file("state").c_str(), 1);
    }

    std::string wav(const std::string &name, uint32_t channels, uint32_t rate, uint32_t bits, size_t frames,
                    uint32_t seed)
    {
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(frames * channels / 2 + 1, seed))
            samples.push_back(bits == 24 ? s * 256 : s);
        samples.resize(frames * channels);
        writeBytes(dir->file(name), pcmWav(channels, rate, bits, samples));
        return dir->file(name);
    }

    std::string silence(const std::string &name, size_t frames)
    {
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, std::vector<int32_t>(frames, 0)));
        return dir->file(name);
    }
};

TEST_F(PlanTest, TransferFramesAndBytesAreThoseOfTheStreamSendWrites)
{
    const std::string mono = wav("mono.wav", 1, 44100, 16, 13000, 1);
    const std::string stereo24 = wav("stereo24.wav", 2, 22050, 24, 9000, 2);
    const std::string shortOne = wav("short.wav", 1, 31250, 16, 1500, 3);
    const std::string quiet = silence("quiet.wav", 44100);
    const std::string text = dir->file("notes.txt");
    writeBytes(text, {'h', 'i'});
    struct Case {
        const char *what;
        std::vector<std::string> args;
        size_t sent;
        int sendExit; // 5: sent, with files left out
    };
    const Case cases[] = {
        {"one file, slot 7", {"--slot", "7", mono}, 1, 0},
        {"x2, stereo 24-bit", {"--mode", "x2", stereo24}, 1, 0},
        {"x4, two files", {"--mode", "x4", mono, shortOne}, 2, 0},
        {"silence compresses", {quiet}, 1, 0},
        {"the last file on slot 99", {"--slot", "97", mono, shortOne, stereo24}, 3, 0},
        {"refused files take no part", {text, mono, dir->file("missing.wav")}, 1, 5},
        {"fitted: mixed and resampled", {"--channel", "mix", "--rate", "31250", stereo24}, 1, 0},
        {"fitted: trimmed and normalized, x2", {"--trim", "-40", "--normalize", "-3", "--mode", "x2", mono}, 1, 0},
        {"at 12 bits", {"--bits", "12", mono, quiet}, 2, 0},
        {"at 8 bits, x2", {"--bits", "8", "--mode", "x2", stereo24}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> planArgs = {"plan", "--json"};
        planArgs.insert(planArgs.end(), c.args.begin(), c.args.end());
        const CliRun plan = runCli(planArgs, {});
        ASSERT_EQ(plan.exitCode, 0) << plan.err;

        std::vector<std::string> sendArgs = {"send", "--no-play"};
        sendArgs.insert(sendArgs.end(), c.args.begin(), c.args.end());
        const CliRun send = runCli(sendArgs, {});
        ASSERT_EQ(send.exitCode, c.sendExit) << send.err;
        const Stream stream = decodeStream(lastLine(send.out));

        EXPECT_EQ(jsonNumber(plan.out, "transferFrames"), stream.frames) << plan.out;
        const std::vector<uint32_t> bytes = sentBytes(plan.out);
        EXPECT_EQ(bytes.size(), c.sent) << plan.out;
        EXPECT_EQ(bytes, stream.itemBytes) << plan.out;
        uint64_t total = 0;
        for (uint32_t b : bytes)
            total += b;
        EXPECT_EQ(jsonNumber(plan.out, "totalBytes"), total);
    }
}

// The files are prepared on several threads; what comes back is in the order given, each
// file with its own slot, command and reason, and the progress counts up once per file
// on the calling thread.
TEST_F(PlanTest, ADropIsPreparedInTheOrderGiven)
{
    const std::string text = dir->file("notes.txt");
    writeBytes(text, {'h', 'i'});
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i)
        files.push_back(wav("s" + std::to_string(i) + ".wav", 1, 44100, 16, 3000 + 500 * i, i + 1));
    files.insert(files.begin() + 2, text);
    files.insert(files.begin() + 5, dir->file("missing.wav"));
    // from slot 90, the last file lands past slot 99
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> told;
    PreparedDrop drop = drop_prepare(files, 90, IMPORTER_MODE_DEFAULT, ImporterFit{}, SignalMaxBits,
                                     [&](int done, int total) {
                                         EXPECT_EQ(std::this_thread::get_id(), caller);
                                         EXPECT_EQ(total, 11);
                                         told.push_back(done);
                                         return true;
                                     });
    std::vector<int> counting(11);
    for (int i = 0; i < 11; ++i)
        counting[i] = i + 1;
    EXPECT_EQ(told, counting);
    ASSERT_EQ(drop.inputs.size(), files.size());
    std::vector<Command *> prepared;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const PlanInput &input = drop.inputs[i];
        EXPECT_EQ(input.file, files[i]);
        EXPECT_EQ(input.slot, 90 + static_cast<int>(i));
        const std::string reason = i == 2 ? "not a sound file by its name" : i == 10 ? "past slot 99" : "";
        if (!reason.empty()) {
            EXPECT_EQ(input.reason, reason);
            EXPECT_EQ(input.command, nullptr);
            continue;
        }
        // A file that cannot be prepared keeps its command, which says why.
        EXPECT_EQ(input.reason, i == 5 ? "file not found" : "");
        ASSERT_NE(input.command, nullptr);
        auto *command = static_cast<CommandSampleTransport *>(input.command);
        EXPECT_EQ(command->getNumber(), input.slot);
        EXPECT_EQ(command->getPath(), files[i]);
        EXPECT_EQ(command->getFailure(), input.reason);
        prepared.push_back(input.command);
    }
    EXPECT_EQ(drop.commands, prepared);
    drop_release(&drop);
}

// A command whose text is given.
class TextCommand : public Command
{
public:
    explicit TextCommand(std::string text) : text(std::move(text)) {}
    const char *getCommandText() override { return text.c_str(); }

private:
    std::string text;
};

// The erase and load jobs: what the plan counts for their commands is the length of the
// stream their jobs write.
TEST_F(PlanTest, EraseAndLoadJobsArePlannedToTheFrame)
{
    std::vector<uint8_t> image(70000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 / 300);
    writeBytes(dir->file("image.alldata"), image);
    const std::string out = dir->file("load.wav");
    struct Case {
        const char *what;
        std::shared_ptr<Command> command;
        std::vector<std::string> job;
        std::string stream; // "" for the job's printed path
        uint32_t bytes;
    };
    const Case cases[] = {
        {"erase", std::make_shared<CommandSampleErase>(42), {"erase", "42", "--no-play"}, "", 0},
        {"load", std::make_shared<TextCommand>("ac:" + dir->file("image.alldata")),
         {"convert", out, "ac:" + dir->file("image.alldata")}, out, 70000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Plan plan = plan_job({{c.command.get(), c.what, -1, ""}}, RecordMemoryBytesDefault);
        const CliRun job = runCli(c.job, {});
        ASSERT_EQ(job.exitCode, 0) << job.err;
        const Stream stream = decodeStream(c.stream.empty() ? lastLine(job.out) : c.stream);

        ASSERT_EQ(plan.files.size(), 1u);
        EXPECT_TRUE(plan.files[0].sent) << plan.files[0].reason;
        EXPECT_EQ(plan.transferFrames, stream.frames);
        EXPECT_EQ(plan.files[0].frames + SampleStreamTrailerFrames, stream.frames);
        EXPECT_EQ(plan.files[0].bytes, c.bytes);
        EXPECT_EQ(stream.itemBytes, std::vector<uint32_t>{c.bytes});
    }
}

// The memory figure, the record's (slots --memory sets it; plan --memory overrides it for
// one plan): over it, plan says so and send warns before it starts (and sends all the
// same); under it, neither.
TEST_F(PlanTest, AJobOverTheMemoryFigureIsWarnedAbout)
{
    const std::string file = wav("one.wav", 1, 44100, 16, 5000, 4); // 10000 bytes stored
    struct Case {
        const char *memory;
        bool fits;
    };
    const Case cases[] = {{"10000", true}, {"9999", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.memory);
        const CliRun plan = runCli({"plan", "--memory", c.memory, file}, {});
        ASSERT_EQ(runCli({"slots", "--memory", c.memory}, {}).exitCode, 0);
        const CliRun json = runCli({"plan", "--json", file}, {});
        const CliRun send = runCli({"send", "--no-play", file}, {});
        EXPECT_EQ(std::to_string(jsonNumber(runCli({"slots", "--json"}, {}).out, "memoryBytes")), c.memory);
        EXPECT_EQ(std::to_string(jsonNumber(json.out, "memoryBytes")), c.memory);

        EXPECT_EQ(plan.exitCode, 0);
        EXPECT_EQ(plan.out.find("does not fit") != std::string::npos, !c.fits) << plan.out;
        EXPECT_NE(json.out.find(c.fits ? "\"fits\": true" : "\"fits\": false"), std::string::npos) << json.out;
        EXPECT_EQ(send.exitCode, 0) << send.err;
        EXPECT_NE(send.err.find("sending 1 sample \u00b7 0.0 MB \u00b7 "), std::string::npos) << send.err;
        const std::string warning = "warning: 0.0 MB of samples is more than the sampler's memory of 0.0 MB.";
        EXPECT_EQ(send.err.find(warning) != std::string::npos, !c.fits) << send.err;
    }
    // The override is for its plan only; the figure by default.
    EXPECT_EQ(jsonNumber(runCli({"plan", "--json", "--memory", "123", file}, {}).out, "memoryBytes"), 123u);
    EXPECT_EQ(jsonNumber(runCli({"plan", "--json", file}, {}).out, "memoryBytes"), 9999u);
    ASSERT_EQ(runCli({"slots", "--forget"}, {}).exitCode, 0);
    EXPECT_EQ(jsonNumber(runCli({"plan", "--json", file}, {}).out, "memoryBytes"), 9999u) << "forgetting keeps it";
    EXPECT_EQ(runCli({"send", "--no-play", "--memory", "5", file}, {}).exitCode, 2) << "send takes the record's";
    std::filesystem::remove_all(std::string(getenv("XDG_STATE_HOME")) + "/vorlane");
    EXPECT_EQ(jsonNumber(runCli({"plan", "--json", file}, {}).out, "memoryBytes"), RecordMemoryBytesDefault);
}

// A mono 16-bit noise WAV of this many frames: noise that no coding shortens.
std::string noiseWav(const std::string &path, size_t frames)
{
    std::vector<int16_t> noise = noiseSamples(frames / 2 + 1, 9);
    noise.resize(frames);
    writeBytes(path, pcm16Wav(1, 44100, noise));
    return path;
}

// The longest stream one send makes is what one WAV file holds. A sample whose stream
// would pass it is not sent: the plan says so and why, and send leaves it out before
// the job starts, with the same words. The plan's count of a sample that does not
// compress is the most the format gives for its size, which places that limit.
TEST_F(PlanTest, AFileWhoseStreamPassesAWavFileIsNotSent)
{
    // The most bytes of a sample that never compresses whose stream fits.
    const uint64_t fitting = 76703766;
    ASSERT_TRUE(signal_stream_fits(signal_sample_item_max_frames(fitting) + SignalTrailerFrames));
    ASSERT_FALSE(signal_stream_fits(signal_sample_item_max_frames(fitting + 2) + SignalTrailerFrames));
    const std::string small = noiseWav(dir->file("small.wav"), 100001);
    const std::string over = noiseWav(dir->file("over.wav"), fitting / 2 + 1);
    const std::string reason = "too long for one send: its stream alone would pass 4 GiB of WAV";

    const CliRun plan = runCli({"plan", "--json", small, over}, {});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_EQ(sentBytes(plan.out), std::vector<uint32_t>{2 * 100001}) << plan.out;
    EXPECT_EQ(jsonNumber(plan.out, "transferFrames"), signal_sample_item_max_frames(2 * 100001) + SignalTrailerFrames);
    const nlohmann::json planned = nlohmann::json::parse(plan.out, nullptr, false);
    ASSERT_TRUE(planned.is_object()) << plan.out;
    EXPECT_EQ(planned["files"][1]["sent"], false);
    EXPECT_EQ(planned["files"][1]["reason"], reason);

    const CliRun send = runCli({"send", "--no-play", over}, {});
    EXPECT_EQ(send.exitCode, 1) << send.err;
    EXPECT_NE(send.err.find(over + ": not sent: " + reason + "\n"), std::string::npos) << send.err;
    EXPECT_EQ(send.out, "");
}

// Files that each fit but together would pass the longest stream: each one that would
// carry the stream past it is left out, to be sent in another job, and the ones after
// it that still fit are sent. The plan counts the job's stream in 64 bits.
TEST_F(PlanTest, FilesThatTogetherPassTheLongestStreamAreLeftOutOneByOne)
{
    // All-data images count without an analysis: a 40 MB one takes more than half the
    // longest stream, an 80 MB one more than all of it.
    const std::vector<uint8_t> forty(40000000);
    writeBytes(dir->file("forty.alldata"), forty);
    std::vector<uint8_t> eighty(80000000);
    writeBytes(dir->file("eighty.alldata"), eighty);
    eighty.clear();
    TextCommand first("a:" + dir->file("forty.alldata"));
    TextCommand second("a:" + dir->file("forty.alldata"));
    TextCommand erase("e5:");
    TextCommand alone("a:" + dir->file("eighty.alldata"));
    const Plan plan = plan_job({{&first, "first", -1, ""}, {&second, "second", -1, ""}, {&erase, "erase", 5, ""},
                                {&alone, "alone", -1, ""}},
                               RecordMemoryBytesDefault);

    ASSERT_EQ(plan.files.size(), 4u);
    EXPECT_TRUE(plan.files[0].sent);
    EXPECT_FALSE(plan.files[1].sent);
    EXPECT_EQ(plan.files[1].reason,
              "with the files before it the stream would pass 4 GiB of WAV: send it in another job");
    EXPECT_TRUE(plan.files[2].sent);
    EXPECT_FALSE(plan.files[3].sent);
    EXPECT_EQ(plan.files[3].reason, "too long for one send: its stream alone would pass 4 GiB of WAV");
    EXPECT_GT(2 * uint64_t{plan.files[0].frames}, uint64_t{SignalStreamMaxFrames});
    EXPECT_EQ(plan.transferFrames, plan.files[0].frames + plan.files[2].frames + SignalTrailerFrames);
    EXPECT_TRUE(signal_stream_fits(plan.transferFrames));
}

// The JSON is valid for any file name: quotes, backslashes and control characters are
// escaped, and bytes that are not UTF-8 are replaced (U+FFFD), never passed through.
TEST_F(PlanTest, JsonNamesEveryFileInValidJson)
{
    const struct {
        const char *name;
        const char *shown; // the name as the JSON gives it
    } cases[] = {
        {"plain.wav", "plain.wav"},
        {"quote\"back\\slash.wav", "quote\"back\\slash.wav"},
        {"tab\tbell\a.wav", "tab\tbell\a.wav"},
        {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},
        {"latin1-caf\xe9.wav", "latin1-caf\xef\xbf\xbd.wav"},
        {"cut-\xe2\x82.wav", "cut-\xef\xbf\xbd.wav"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string file = wav(c.name, 1, 44100, 16, 100, 1);
        const CliRun run = runCli({"plan", "--json", file}, {});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json plan = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(plan.is_object()) << run.out;
        ASSERT_EQ(plan["files"].size(), 1u);
        EXPECT_EQ(plan["files"][0]["file"], dir->file(c.shown));
        EXPECT_EQ(plan["files"][0]["sent"], true);
    }
}

// Sounds such as a kit holds, made here: a kick (a falling sine), a snare (a tone and
// noise), a hi-hat (bright noise), a plucked string and a pad of detuned saw waves,
// each dying away as an instrument's does, over the noise floor every recording has
// (about -72 dBFS, which is what a lower depth no longer carries), mono 16-bit at
// 44100 Hz.
std::vector<std::string> instrumentSounds(const TempDir &dir)
{
    const double pi = 3.14159265358979;
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 8) / 8388608.0 - 1.0;
    };
    std::vector<double> pluck(44100 / 220);
    for (double &value : pluck)
        value = noise();
    double previousNoise = 0;
    double lowPassed = 0;
    const struct {
        const char *name;
        double seconds;
        std::function<double(size_t, double)> sound;
    } sounds[] = {
        {"kick.wav", 0.8, [&](size_t, double t) { return exp(-t / 0.12) * sin(2 * pi * (45 * t + 0.9 * (1 - exp(-t / 0.04)))); }},
        {"snare.wav", 0.6,
         [&](size_t, double t) { return exp(-t / 0.07) * (0.6 * noise() + 0.4 * sin(2 * pi * 190 * t)); }},
        {"hat.wav", 0.3,
         [&](size_t, double t) {
             const double n = noise();
             const double bright = n - previousNoise;
             previousNoise = n;
             return 0.5 * exp(-t / 0.03) * bright;
         }},
        {"pluck.wav", 2.5,
         [&](size_t i, double) {
             const size_t at = i % pluck.size();
             const double value = pluck[at];
             pluck[at] = 0.498 * (value + pluck[(at + 1) % pluck.size()]);
             return 0.9 * value;
         }},
        {"pad.wav", 3.0,
         [&](size_t, double t) {
             double saw = 0;
             for (double hz : {110.0, 110.7, 164.6})
                 saw += 2 * (hz * t - floor(hz * t)) - 1;
             lowPassed += 0.08 * (saw / 3 - lowPassed);
             return 0.8 * std::min(1.0, t / 0.3) * exp(-t / 0.8) * lowPassed;
         }},
    };
    std::vector<std::string> paths;
    for (const auto &sound : sounds) {
        std::vector<int32_t> samples;
        for (size_t i = 0; i < static_cast<size_t>(sound.seconds * 44100); ++i)
            samples.push_back(static_cast<int32_t>(lround(30000 * sound.sound(i, i / 44100.0) + 8 * noise())));
        writeBytes(dir.file(sound.name), pcmWav(1, 44100, 16, samples));
        paths.push_back(dir.file(sound.name));
    }
    return paths;
}

nlohmann::json planJson(std::vector<std::string> args)
{
    args.insert(args.begin(), {"plan", "--json"});
    const CliRun run = runCli(args, {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

// A lower depth shortens the transfer of instrument sounds by more than a quarter at 12
// bits, and the plan counts it to the frame of the stream send writes at that depth.
TEST_F(PlanTest, ALowerDepthShortensTheTransferAndIsPlannedToTheFrame)
{
    const std::vector<std::string> sounds = instrumentSounds(*dir);
    const nlohmann::json at16 = planJson(sounds);
    std::vector<std::string> args = {"--bits", "12"};
    args.insert(args.end(), sounds.begin(), sounds.end());
    const nlohmann::json at12 = planJson(args);
    EXPECT_LE(at12["transferFrames"].get<double>(), 0.75 * at16["transferFrames"].get<double>());
    EXPECT_EQ(at12["totalBytes"], at16["totalBytes"]) << "the sampler stores 16 bits whatever the depth";
    EXPECT_EQ(at16["bits"], 16);
    EXPECT_EQ(at12["bits"], 12);
    EXPECT_NEAR(at12["noiseFloorDb"].get<double>(), -6.02 * 12, 0.1);
    for (const nlohmann::json &file : at12["files"])
        EXPECT_EQ(file["bits"], 12) << file;
    EXPECT_EQ(at12.contains("withinSeconds"), false) << "only with --within";

    args.insert(args.begin(), {"send", "--no-play"});
    const CliRun send = runCli(args, {});
    ASSERT_EQ(send.exitCode, 0) << send.err;
    EXPECT_EQ(decodeStream(lastLine(send.out)).frames, at12["transferFrames"]);
    const CliRun text = runCli({"plan", "--bits", "12", sounds[0]}, {});
    EXPECT_NE(text.out.find(" bytes  12 bits  "), std::string::npos) << text.out;
}

// The budget is weighed against the exact transfer at every depth: for budgets just
// above and just below each, fitBits is the highest depth that keeps to it.
TEST_F(PlanTest, WithinNamesTheHighestDepthThatKeepsToTheBudget)
{
    const std::vector<std::string> sounds = instrumentSounds(*dir);
    uint64_t frames[SignalMaxBits + 1] = {};
    for (int bits = SignalMinBits; bits <= SignalMaxBits; ++bits) {
        std::vector<std::string> args = {"--bits", std::to_string(bits)};
        args.insert(args.end(), sounds.begin(), sounds.end());
        frames[bits] = planJson(args)["transferFrames"];
    }
    for (int bits = SignalMinBits; bits <= SignalMaxBits; ++bits) {
        const uint64_t seconds = (frames[bits] + SignalStreamRate - 1) / SignalStreamRate;
        for (uint64_t budget : {seconds, seconds - 1}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, budget " + std::to_string(budget) + " s");
            int expected = 0;
            for (int depth = SignalMaxBits - 1; depth >= SignalMinBits && !expected; --depth)
                expected = frames[depth] <= budget * SignalStreamRate ? depth : 0;
            const bool fits = frames[SignalMaxBits] <= budget * SignalStreamRate;
            char within[16];
            snprintf(within, sizeof within, "%d:%02d", static_cast<int>(budget / 60), static_cast<int>(budget % 60));
            std::vector<std::string> args = {"--within", within};
            args.insert(args.end(), sounds.begin(), sounds.end());
            const nlohmann::json plan = planJson(args);
            EXPECT_EQ(plan["withinSeconds"], budget);
            EXPECT_EQ(plan["fitsTime"], fits);
            if (fits || !expected)
                EXPECT_TRUE(plan["fitBits"].is_null()) << plan["fitBits"];
            else
                EXPECT_EQ(plan["fitBits"], expected);
        }
    }
}

// Advice in the words of what was used; and when no depth is enough, the rate that is.
TEST_F(PlanTest, WithinAdvisesInTheWordsOfFilesAndKits)
{
    const std::vector<std::string> sounds = instrumentSounds(*dir);
    std::vector<std::string> files = {"--bits", "12"};
    files.insert(files.end(), sounds.begin(), sounds.end());
    // A budget that 12 bits keeps to and 16 does not.
    const int seconds = (planJson(files)["transferFrames"].get<int>() + SignalStreamRate - 1) / SignalStreamRate;
    char text[16];
    snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    const std::string within = text;
    files[0] = "--within";
    files[1] = within;
    const nlohmann::json at16 = planJson(files);
    ASSERT_EQ(at16["fitsTime"], false) << at16;
    ASSERT_TRUE(at16["fitBits"].is_number()) << at16;
    const int bits = at16["fitBits"];
    std::vector<std::string> plan = {"plan"};
    plan.insert(plan.end(), files.begin(), files.end());
    const std::string option = "--bits " + std::to_string(bits);
    EXPECT_NE(runCli(plan, {}).out.find("within " + within + ": does not fit (transfer "), std::string::npos);
    EXPECT_NE(runCli(plan, {}).out.find(" bits it takes "), std::string::npos);
    EXPECT_NE(runCli(plan, {}).out.find("(" + option + ")\n"), std::string::npos) << runCli(plan, {}).out;

    std::string kit = "[fit]\nwithin = \"" + within + "\"\n[slots]\n";
    for (size_t i = 0; i < sounds.size(); ++i)
        kit += std::to_string(i) + " = \"" + sounds[i] + "\"\n";
    writeBytes(dir->file("kit.toml"), std::vector<uint8_t>(kit.begin(), kit.end()));
    const CliRun kitPlan = runCli({"plan", "--kit", dir->file("kit.toml")}, {});
    EXPECT_NE(kitPlan.out.find("(bits = " + std::to_string(bits) + " in the kit's [fit], or " + option + " for this call)\n"),
              std::string::npos)
        << kitPlan.out;
    // --within overrides the kit's; the advice at that depth keeps to the budget.
    const nlohmann::json kitJson = planJson({"--kit", dir->file("kit.toml"), "--within", "9:00"});
    EXPECT_EQ(kitJson["withinSeconds"], 540);
    EXPECT_EQ(kitJson["fitsTime"], true);
    files.insert(files.end(), {"--bits", std::to_string(bits)});
    EXPECT_EQ(planJson(files)["fitsTime"], true);

    // Send says so before it plays, and sends all the same.
    std::vector<std::string> send = {"send", "--no-play", "--within", within};
    send.insert(send.end(), sounds.begin(), sounds.end());
    const CliRun sent = runCli(send, {});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_NE(sent.err.find(", more than the time budget of " + within + ". At " + std::to_string(bits) + " bits it would take "),
              std::string::npos)
        << sent.err;

    // A budget not even 8 bits keeps to: a rate that does at any depth, with the memory.
    const nlohmann::json tight = planJson({"--within", "0:15", sounds[3], sounds[4]});
    EXPECT_EQ(tight["fitsTime"], false);
    EXPECT_TRUE(tight["fitBits"].is_null());
    ASSERT_TRUE(tight["fitRate"].is_number()) << tight;
    const std::string rate = std::to_string(tight["fitRate"].get<uint32_t>());
    for (const char *depth : {"16", "8"}) {
        SCOPED_TRACE(depth);
        const nlohmann::json resampled = planJson({"--within", "0:15", "--rate", rate, "--bits", depth, sounds[3], sounds[4]});
        EXPECT_EQ(resampled["fitsTime"], true) << resampled;
        EXPECT_EQ(resampled["fits"], true);
    }
    EXPECT_NE(runCli({"plan", "--within", "0:15", sounds[3], sounds[4]}, {})
                  .out.find("not even at 8 bits; at a rate of " + rate + " Hz it would, at any depth (--rate " + rate + ")\n"),
              std::string::npos);
}

TEST_F(PlanTest, UsageErrors)
{
    const std::vector<std::vector<std::string>> calls = {
        {"plan"},
        {"plan", "--within", "5", "a.wav"},
        {"plan", "--within", "0:00", "a.wav"},
        {"plan", "--within", "4:75", "a.wav"},
        {"send", "--within", "-1:00", "a.wav"},
        {"erase", "3", "--within", "1:00"},
        {"plan", "--memory", "-5", "a.wav"},
        {"plan", "--memory", "lots", "a.wav"},
        {"plan", "--no-play", "a.wav"},
        {"plan", "--device", "x", "a.wav"},
    };
    for (const std::vector<std::string> &call : calls) {
        const CliRun run = runCli(call, {});
        EXPECT_EQ(run.exitCode, 2) << call.size();
        EXPECT_TRUE(run.out.empty());
    }
}

} // namespace
