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

TEST_F(PlanTest, UsageErrors)
{
    const std::vector<std::vector<std::string>> calls = {
        {"plan"},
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
