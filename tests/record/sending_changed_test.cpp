// The record at work through vorlane-cli, each call a process of its own playing into
// an ALSA output faster than a sound card: what the jobs teach the record, kits and --changed sending only what
// the record does not hold, plans weighed against the whole sampler, and `slots`.
#include "audio_harness.h"
#include "importer_files.h"
#include "run_process.h"
#include "temp_dir.h"
#include "wav_files.h"

#include "record/record.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Fixture for tests that each start vorlane-cli as a separate process and then read the record it
// leaves. SetUp steers the child processes' HOME and XDG folders into objects owned by this
// fixture. Helpers build noise WAVs and kit files in the temporary folder, run the tool, parse its
// JSON, read the record and list the slot numbers a --no-play stream carries.
class SendingChangedTest : public testing::Test
{
protected:
    // Runs before any cli() call, so every child process inherits these variables. The
    // ALSA_CONFIG_PATH test below shows the environment does reach the child.
    void SetUp() override
    {
        // The tool plays into an output that takes the stream faster than a sound card.
        setenv("HOME", output.home().c_str(), 1);
        // State and data folders live inside the per-test TempDir. The load jobs' image files are
        // written under data/vorlane further down.
        setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    }

    // The executable from cliPath() goes first, followed by the arguments unchanged. The result
    // carries the exit status, stdout and stderr.
    ProcessResult cli(const std::vector<std::string> &args)
    {
        std::vector<std::string> command = {cliPath()};
        command.insert(command.end(), args.begin(), args.end());
        return runProcess(command);
    }

    // A nonzero exit is reported with stderr, but parsing still happens. parse with
    // allow_exceptions false returns a discarded value instead of throwing, so bad output fails
    // the caller's checks rather than aborting the test.
    Json json(const std::vector<std::string> &args)
    {
        const ProcessResult run = cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return Json::parse(run.out, nullptr, false);
    }

    // A mono 16-bit noise WAV at `rate` in the test's folder.
    std::string wav(const std::string &name, size_t frames, uint32_t seed, uint32_t rate = 44100)
    {
        // pcmWav takes 32-bit samples, so the 16-bit noise is widened one value at a time.
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(frames, seed))
            samples.push_back(s);
        // Creates parent folders so names such as "sub/b.wav" or "drums/kick.wav" can be written.
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        writeBytes(dir.file(name), pcmWav(1, rate, 16, samples));
        // The full path is returned. The record stores this same string as the slot's file, as the
        // first test compares.
        return dir.file(name);
    }

    // Always writes the same kit.toml, overwriting the previous text. A path returned earlier
    // therefore keeps pointing at the newest kit, which the changed-kit cases rely on.
    std::string kit(const std::string &text)
    {
        writeBytes(dir.file("kit.toml"), std::vector<uint8_t>(text.begin(), text.end()));
        return dir.file("kit.toml");
    }

    // EXPECT is used rather than ASSERT because a value-returning function cannot use ASSERT. On a
    // failed read the test is marked failed and whatever `held` holds is returned.
    SamplerRecord record()
    {
        SamplerRecord held;
        EXPECT_EQ(record_read(record_path(), &held), RECORD_OK);
        return held;
    }

    // The slots a --no-play stream of this call holds, in order.
    std::vector<uint32_t> streamSlots(std::vector<std::string> args)
    {
        // With --no-play the stream is kept, not played. This lets the test see which slot numbers
        // a call would send.
        args.push_back("--no-play");
        std::vector<uint32_t> numbers;
        for (const ReceivedSample &item : sendAndReceive(args).samples)
            numbers.push_back(item.number);
        return numbers;
    }

    // Declared before `output`, so it is constructed first. Both live for one test.
    TempDir dir;
    // SetUp takes this sink's home() for HOME.
    RealtimeSink output{kFastOutputSpeed, false};

private:
    // Deterministic noise: each step is seed = seed·1664525 + 1013904223 modulo 2^32, and the top
    // 16 bits become the sample. For seed 1, the first step gives 1015568748, and shifting right
    // by 16 gives 15496. The same seed always rebuilds the same file, and different seeds give
    // files the record can tell apart.
    static std::vector<int16_t> noiseSamples(size_t frames, uint32_t seed)
    {
        std::vector<int16_t> samples(frames);
        for (int16_t &s : samples) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<int16_t>(seed >> 16);
        }
        return samples;
    }
};

// Hashes each sample's low 16 bits in little-endian byte order, giving lowercase hex. This matches
// the 16-bit samples the sampler receives, two bytes per sample, the same count the record's bytes
// field is checked against.
std::string sha256(const std::vector<int32_t> &samples)
{
    QByteArray bytes;
    for (int32_t s : samples) {
        bytes.append(static_cast<char>(s & 0xFF));
        bytes.append(static_cast<char>((s >> 8) & 0xFF));
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// Each job that plays to its end says what its slots now hold; one that is not played
// changes nothing.
TEST_F(SendingChangedTest, JobsThatPlayTellTheRecordWhatArrived)
{
    // The two files differ in length and source rate (44100 and 48000), and both are resampled to
    // 22050.
    const std::string a = wav("a.wav", 9000, 1);
    const std::string b = wav("sub/b.wav", 7001, 2, 48000);
    const std::vector<std::string> send = {"send", "--slot", "3", "--rate", "22050", "--normalize", "-3",
                                           "--mode", "x2", a, b};
    // The same call with --no-play captures the stream, so the hashes and sizes expected in the
    // record come from what would actually be sent.
    std::vector<std::string> noPlay = send;
    noPlay.push_back("--no-play");
    const Received sent = sendAndReceive(noPlay);
    ASSERT_EQ(sent.samples.size(), 2u);

    // The real, played call. With --slot 3, the two files go to consecutive slots 3 and 4.
    ASSERT_EQ(cli(send).status, 0);
    SamplerRecord held = record();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RecordSlot &slot = held.slot[3 + i];
        ASSERT_EQ(slot.state, RECORD_SAMPLE);
        EXPECT_EQ(slot.sample.file, i == 0 ? a : b);
        EXPECT_EQ(slot.sample.sha256, sha256(sent.samples[i].samples)) << "the hash of what the sampler receives";
        EXPECT_EQ(slot.sample.bytes, 2 * sent.samples[i].samples.size());
        EXPECT_EQ(slot.sample.sampleRate, 22050u);
        EXPECT_EQ(slot.sample.bits, 16u);
        EXPECT_EQ(slot.sample.mode, IMPORTER_MODE_X2);
        EXPECT_EQ(slot.sample.fit.rate, 22050u);
        EXPECT_TRUE(slot.sample.fit.normalize && slot.sample.fit.normalize_dbfs == -3.0);
        EXPECT_GT(slot.sample.sentAt, 0);
    }
    // Only the two slots just sent are known; every other slot stays unknown.
    EXPECT_EQ(held.unknownSlots(), SignalSlots - 2);

    // The load jobs' images: any bytes the encoder takes.
    fs::create_directories(dir.file("data/vorlane"));
    // Two 20000-byte images filled with 7 and 9, one per load job.
    writeBytes(dir.file("data/vorlane/all_sample_empty.alldata"), std::vector<uint8_t>(20000, 7));
    writeBytes(dir.file("data/vorlane/all_sample_preset.alldata"), std::vector<uint8_t>(20000, 9));
    struct Step {
        std::vector<std::string> call;
        int slot;
        RecordState state; // of that slot; RECORD_UNKNOWN: the record as it was
        bool everySlot;
    };
    // Only played jobs change the record. An erase sets its slot to empty, load-preset sets every
    // slot to preset, and a played load-empty sets every slot to empty. The --no-play send and
    // load-empty, and the erase written to a file with -o, must leave each slot's JSON exactly as
    // before.
    const Step steps[] = {
        {{"erase", "3"}, 3, RECORD_EMPTY, false},
        {{"send", "--slot", "6", a, "--no-play"}, 6, RECORD_UNKNOWN, false},
        {{"erase", "4", "-o", dir.file("out.wav")}, 4, RECORD_UNKNOWN, false},
        {{"load-preset"}, 0, RECORD_PRESET, true},
        {{"load-empty", "--no-play"}, 0, RECORD_UNKNOWN, true},
        {{"load-empty"}, 0, RECORD_EMPTY, true},
    };
    for (const Step &step : steps) {
        // Labels the step by its first and last word, e.g. "erase 3" or "load-empty --no-play".
        SCOPED_TRACE(step.call[0] + " " + step.call.back());
        const SamplerRecord before = record();
        const ProcessResult run = cli(step.call);
        ASSERT_EQ(run.status, 0) << run.err;
        // A run that prints more than a newline printed a file path. Dropping the trailing newline
        // and deleting it keeps streams from piling up in the folder.
        if (run.out.size() > 1)
            fs::remove(run.out.substr(0, run.out.size() - 1)); // a stream kept by --no-play
        const SamplerRecord after = record();
        for (int slot = 0; slot < SignalSlots; ++slot) {
            // A slot is expected to change only when the step names a state, and either the step
            // covers every slot or this is its slot. Every other slot is compared as JSON with its
            // value before the step.
            const bool changed = step.state != RECORD_UNKNOWN && (step.everySlot || slot == step.slot);
            if (changed)
                EXPECT_EQ(after.slot[slot].state, step.state) << "slot " << slot;
            else
                EXPECT_EQ(record_slot_json(after, slot), record_slot_json(before, slot)) << "slot " << slot;
        }
    }
}

// A kit sent once is not sent again: no stream, no sound, exit 0; plan says why.
TEST_F(SendingChangedTest, AnUnchangedKitSendsNothing)
{
    // Two drum files for slots 10 and 11. Slot 12's empty string asks for an empty slot.
    wav("drums/kick.wav", 6000, 3);
    wav("drums/snare.wav", 5000, 4);
    const std::string path = kit("[fit]\nrate = 16000\n[slots]\n"
                                 "10 = \"drums/kick.wav\"\n"
                                 "11 = { file = \"drums/snare.wav\", normalize = -3 }\n"
                                 "12 = \"\"\n");
    const ProcessResult first = cli({"send", "--kit", path});
    ASSERT_EQ(first.status, 0) << first.err;
    // The first send reports each slot it sends on stderr as "slot N <- path".
    EXPECT_NE(first.err.find("slot 11 <- " + dir.file("drums/snare.wav")), std::string::npos) << first.err;
    // The empty string in the kit becomes an empty slot once played.
    EXPECT_EQ(record().slot[12].state, RECORD_EMPTY);

    // The files are prepared again to be compared, but nothing is loaded to send,
    // converted or kept: the diagnostics (-v) name no file the converter reads.
    const ProcessResult verbose = cli({"send", "-v", "--kit", path, "--no-play"});
    // The repeated call prints no stream path on stdout and ends stderr with the unchanged line
    // counting all 3 kit slots.
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "") << "no stream";
    // Under -v the converter would print "filename(" when it reads a file. Its absence shows no
    // file was loaded for sending.
    EXPECT_EQ(verbose.err.find("filename("), std::string::npos) << verbose.err;
    const std::string unchanged = "unchanged: 3 slots, as the record says the sampler holds them\n";
    ASSERT_GE(verbose.err.size(), unchanged.size());
    EXPECT_EQ(verbose.err.substr(verbose.err.size() - unchanged.size()), unchanged);
    // Nothing is played: a machine with no output at all sends the kit's nothing too.
    const std::string none = dir.file("asound.conf");
    const std::string config = "pcm.!default {\n    type hw\n    card 99\n}\n";
    writeBytes(none, std::vector<uint8_t>(config.begin(), config.end()));
    setenv("ALSA_CONFIG_PATH", none.c_str(), 1);
    const ProcessResult played = cli({"send", "--kit", path});
    // Unset right away so later calls in this test use the usual output again.
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.out, "");
    EXPECT_EQ(played.err, unchanged);
    // The plan for the same kit marks every file not sent. The rfind(..., 0) == 0 check is a
    // prefix test on "unchanged".
    const Json plan = json({"plan", "--json", "--kit", path});
    ASSERT_EQ(plan["files"].size(), 3u) << plan;
    for (const Json &file : plan["files"]) {
        EXPECT_EQ(file["sent"], false);
        EXPECT_EQ(file["reason"].get<std::string>().rfind("unchanged", 0), 0u) << file;
    }
    EXPECT_EQ(plan["totalBytes"], 0);
    // Nothing is replaced, so all bytes the record holds count as other slots.
    EXPECT_EQ(plan["otherSlotsBytes"], record().usedBytes());
    EXPECT_EQ(plan["unknownSlots"], SignalSlots - 3);
}

// Only the slots whose sample would differ, or that are to be empty but may not be, are
// sent; --all sends the whole kit; a missing file leaves its slot out.
TEST_F(SendingChangedTest, AChangedKitSendsExactlyItsChangedSlots)
{
    // This first send sets the record every case below is compared with. The cases use --no-play,
    // so they do not add to it.
    wav("a.wav", 6000, 5);
    wav("b.wav", 5000, 6);
    wav("c.wav", 4000, 7);
    const std::string path = kit("[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n12 = \"\"\n");
    ASSERT_EQ(cli({"send", "--kit", path}).status, 0);

    struct Case {
        const char *what;
        std::string kit;
        std::vector<uint32_t> sent; // by a --no-play stream
    };
    // Each case lists the slots a --no-play stream should carry. Slot 12 was recorded empty, so
    // leaving it out or keeping it costs nothing, but unknown slot 14 must be sent to become
    // empty. copy.wav has a.wav's bytes, so slot 10 counts as unchanged under another name. bits =
    // 16 matches the recorded depth and sends nothing.
    const Case cases[] = {
        {"as it was", "[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n12 = \"\"\n", {}},
        {"another fitting", "[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -6 }\n12 = \"\"\n", {11}},
        {"a new slot, an unknown one to be empty",
         "[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n13 = \"c.wav\"\n14 = \"\"\n", {13, 14}},
        {"another file in a slot", "[slots]\n10 = \"c.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n", {10}},
        {"a slot with a sample to be empty", "[slots]\n10 = \"\"\n", {10}},
        {"the same sample under another name", "[fit]\nmode = \"default\"\n[slots]\n20 = \"b.wav\"\n10 = \"copy.wav\"\n",
         {20}},
        {"the kit at another depth", "[fit]\nbits = 12\n[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n",
         {10, 11}},
        {"one slot at another depth", "[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3, bits = 15 }\n",
         {11}},
        {"16 bits said aloud", "[fit]\nbits = 16\n[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n",
         {}},
    };
    // Made before the loop because the sixth case names copy.wav.
    fs::copy_file(dir.file("a.wav"), dir.file("copy.wav"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites the file behind `path`, so the send below reads this case's kit.
        kit(c.kit);
        EXPECT_EQ(streamSlots({"send", "--kit", path}), c.sent);
    }

    // --all sends every slot of the kit, changed or not.
    kit("[slots]\n10 = \"a.wav\"\n11 = { file = \"b.wav\", normalize = -3 }\n12 = \"\"\n");
    // --all includes slot 12 although the record already holds it empty.
    EXPECT_EQ(streamSlots({"send", "--kit", path, "--all"}), (std::vector<uint32_t>{10, 11, 12}));

    // A file that is not there: its slot is left out, the rest sent, and then unchanged.
    kit("[slots]\n1 = \"a.wav\"\n2 = \"gone.wav\"\n");
    // Exit status 5 both times. The first round sends slot 1, so "sending" appears only in round
    // 0. In round 1, slot 1 is unchanged and gone.wav is reported again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProcessResult run = cli({"send", "--kit", path});
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_NE(run.err.find(dir.file("gone.wav") + ": not sent: file not found\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("sending") == std::string::npos, round == 1) << run.err;
    }
    EXPECT_EQ(record().slot[1].state, RECORD_SAMPLE);
    // A file that is not found never touches its slot's record.
    EXPECT_EQ(record().slot[2].state, RECORD_UNKNOWN);
}

// send --changed: the same rule for a plain list of files.
TEST_F(SendingChangedTest, SendChangedLeavesOutWhatTheSlotsHold)
{
    const std::string a = wav("a.wav", 6000, 8);
    const std::string b = wav("b.wav", 5000, 9);
    const std::string c = wav("c.wav", 4000, 10);
    // a goes to slot 20 and b to 21, played at the tool's default fitting.
    ASSERT_EQ(cli({"send", "--slot", "20", a, b}).status, 0);
    // a matches slot 20 but c differs from b, so only 21 is sent.
    EXPECT_EQ(streamSlots({"send", "--changed", "--slot", "20", a, c}), std::vector<uint32_t>{21});
    // A different rate makes both samples differ from what the record holds.
    EXPECT_EQ(streamSlots({"send", "--changed", "--slot", "20", "--rate", "22050", a, b}),
              (std::vector<uint32_t>{20, 21}));
    EXPECT_EQ(streamSlots({"send", "--slot", "20", a, b}), (std::vector<uint32_t>{20, 21})) << "without --changed";
    // Played, everything unchanged: exit 0 and one stderr line counting 2 slots.
    const ProcessResult unchanged = cli({"send", "--changed", "--slot", "20", a, b});
    EXPECT_EQ(unchanged.status, 0);
    EXPECT_EQ(unchanged.err, "unchanged: 2 slots, as the record says the sampler holds them\n");
    // The same sample at another depth is another sample for the slot; sent at that
    // depth, the record knows it so, and it is unchanged at that depth only.
    EXPECT_EQ(streamSlots({"send", "--changed", "--slot", "20", "--bits", "12", a, b}),
              (std::vector<uint32_t>{20, 21}));
    // Plays b to slot 21 at 12 bits, so the record now holds slot 20 at 16 bits and slot 21 at 12.
    ASSERT_EQ(cli({"send", "--slot", "21", "--bits", "12", b}).status, 0);
    EXPECT_EQ(record().slot[21].sample.bits, 12u);
    EXPECT_EQ(record().slot[20].sample.bits, 16u);
    // At 12 bits only slot 20 differs; at the default depth only slot 21 does.
    EXPECT_EQ(streamSlots({"send", "--changed", "--slot", "20", "--bits", "12", a, b}), std::vector<uint32_t>{20});
    EXPECT_EQ(streamSlots({"send", "--changed", "--slot", "20", a, b}), std::vector<uint32_t>{21});
    const Json listed = json({"slots", "--json"});
    EXPECT_EQ(listed["slots"][21]["bits"], 12) << listed["slots"][21];
    EXPECT_EQ(listed["slots"][20]["bits"], 16) << listed["slots"][20];
    // A slot the record knows nothing of has a null depth.
    EXPECT_EQ(listed["slots"][22]["bits"], nullptr);
    const std::string text = cli({"slots"}).out;
    const size_t line = text.find(" 21  " + b);
    ASSERT_NE(line, std::string::npos) << text;
    // Cuts slot 21's line from the text listing. Its last 10 characters must be " --bits 12", and
    // the default depth never appears as --bits 16.
    const std::string slot21 = text.substr(line, text.find('\n', line) - line);
    EXPECT_EQ(slot21.substr(slot21.size() - 10), " --bits 12") << "said as the option that sends it so: " << text;
    EXPECT_EQ(text.find("--bits 16"), std::string::npos) << text;
}

// The plan counts what the record says the slots it does not replace hold.
TEST_F(SendingChangedTest, APlanIsWeighedAgainstTheWholeSampler)
{
    // 5000 mono 16-bit frames are 10000 bytes to send.
    const std::string file = wav("one.wav", 5000, 11); // 10000 bytes
    // Writes the record directly. The second sample field is the byte count the plan adds up: 5000
    // for slot 10 and 30000 for slot 50. Slots 51 to 53 get the three other states.
    ASSERT_EQ(record_change(record_path(),
                            [](SamplerRecord *r) {
                                for (int slot : {10, 50}) {
                                    r->slot[slot].state = RECORD_SAMPLE;
                                    r->slot[slot].sample = {"/x.wav", slot == 10 ? 5000u : 30000u, 22050, 16,
                                                            std::string(64, 'b'), {}, 0, 1};
                                }
                                r->slot[51].state = RECORD_EMPTY;
                                r->slot[52].state = RECORD_PRESET;
                                r->slot[53].state = RECORD_INTERRUPTED;
                            }),
              RECORD_OK);
    struct Case {
        const char *memory;
        bool fits;
    };
    // Slot 10 is replaced, so its 5000 bytes drop out. 10000 new plus slot 50's 30000 gives 40000,
    // which fits exactly, while 39999 does not.
    for (const Case &c : {Case{"40000", true}, Case{"39999", false}}) {
        SCOPED_TRACE(c.memory);
        const Json plan = json({"plan", "--json", "--slot", "10", "--memory", c.memory, file});
        EXPECT_EQ(plan["totalBytes"], 10000);
        EXPECT_EQ(plan["otherSlotsBytes"], 30000) << "slot 10 is replaced";
        // Only slots 10, 50 and 51 count as known.
        EXPECT_EQ(plan["unknownSlots"], SignalSlots - 3) << "preset and interrupted slots count as unknown";
        EXPECT_EQ(plan["fits"], c.fits);
        // The send below passes no --memory, so whether it warns depends on the size given to
        // slots here.
        ASSERT_EQ(cli({"slots", "--memory", c.memory}).status, 0);
        const ProcessResult send = cli({"send", "--no-play", "--slot", "10", file});
        // Sizes this small print as 0.0 MB. The warning must appear exactly when the plan does not
        // fit.
        EXPECT_EQ(send.err.find("warning: 0.0 MB of samples and the 0.0 MB the other slots hold are more than the "
                                "sampler's memory of 0.0 MB. At a rate of ") != std::string::npos,
                  !c.fits)
            << send.err;
        // lastLine is the kept stream's path, removed so the next round starts clean.
        fs::remove(send.lastLine());
    }
}

// fitRate is exact: the plan prepared at that rate fits, one Hz above it does not.
TEST_F(SendingChangedTest, FitRateIsTheHighestRateThatFits)
{
    // Sources at 44100, 22050 and 96000 Hz, with frame counts that do not divide evenly, so the
    // search for a fitting rate cannot land on round numbers.
    const std::string mono = wav("mono.wav", 13001, 12);
    const std::string slow = wav("slow.wav", 7777, 13, 22050);
    const std::string fast = wav("fast.wav", 20011, 14, 96000);
    makeWithSox({"-r", "44100", "-c", "2"}, dir.file("tone.flac"), 0.75, {"sine", "300", "sine", "500"});
    std::vector<int32_t> stereo;
    // Frame i/2 is silent up to frame 300 and from 8500 on, which gives --trim something to cut.
    // Multiplying by 256 scales the values into the 24-bit range pcmWav is asked to write.
    for (int i = 0; i < 2 * 9000; ++i)
        stereo.push_back((i * 7919 % 65536 - 32768) * 256 * (i / 2 > 300 && i / 2 < 8500));
    writeBytes(dir.file("stereo24.wav"), pcmWav(2, 32000, 24, stereo));
    // Gives the plan a non-zero otherSlotsBytes whenever slot 90 is not replaced, as in the --slot
    // 89 case.
    ASSERT_EQ(record_change(record_path(),
                            [](SamplerRecord *r) {
                                r->slot[90].state = RECORD_SAMPLE;
                                r->slot[90].sample = {"/x.wav", 7001, 22050, 16, std::string(64, 'c'), {}, 0, 1};
                            }),
              RECORD_OK);
    struct Case {
        const char *what;
        std::vector<std::string> args; // files and options
        double share;                  // memory as a share of what the plan needs now
    };
    const Case cases[] = {
        {"mono, as it is", {mono}, 0.5},
        {"22050 Hz, x2", {"--mode", "x2", slow}, 0.77},
        {"96000 Hz, x4, with the other slots", {"--mode", "x4", fast, "--slot", "89"}, 0.9},
        {"flac, mixed", {"--channel", "mix", dir.file("tone.flac")}, 0.31},
        {"24-bit stereo, trimmed", {"--trim", "-50", dir.file("stereo24.wav")}, 0.6},
        {"already resampled, several files", {"--rate", "30000", mono, slow, fast}, 0.45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> plan = {"plan", "--json"};
        plan.insert(plan.end(), c.args.begin(), c.args.end());
        const Json now = json(plan);
        // The memory is a share of the whole need, truncated: for example, needed 40000 at share
        // 0.45 gives "18000".
        const uint64_t needed = now["totalBytes"].get<uint64_t>() + now["otherSlotsBytes"].get<uint64_t>();
        const std::string memory = std::to_string(static_cast<uint64_t>(needed * c.share));
        plan.insert(plan.end(), {"--memory", memory});
        const Json over = json(plan);
        // The share is below 1, so the plan must not fit and must offer a numeric fitRate.
        ASSERT_EQ(over["fits"], false) << over;
        ASSERT_TRUE(over["fitRate"].is_number()) << over;
        const uint32_t rate = over["fitRate"];
        // Exactness is checked from both sides: at fitRate the plan fits, and one Hz more does
        // not.
        for (uint32_t at : {rate, rate + 1}) {
            std::vector<std::string> resampled = plan;
            resampled.insert(resampled.end(), {"--rate", std::to_string(at)});
            const Json tried = json(resampled);
            EXPECT_EQ(tried["fits"], at == rate) << at << " Hz: " << tried["totalBytes"] << " of " << memory;
        }
    }
    // Null when it fits, and when not even 1000 Hz would do.
    EXPECT_TRUE(json({"plan", "--json", mono})["fitRate"].is_null());
    // 500 bytes is too small for the file even at the lowest rate, so no rate is advised.
    EXPECT_TRUE(json({"plan", "--json", "--memory", "500", mono})["fitRate"].is_null());
}

// With --kit, --mode and the fitting options override the kit's fitting for the call: the
// advice a kit's plan gives works as printed, in the kit's words and on the command line.
TEST_F(SendingChangedTest, AKitTakesTheFittingOptionsAndItsAdviceWorksAsPrinted)
{
    wav("mono.wav", 13001, 12);
    wav("slow.wav", 7777, 13, 22050);
    // Slot 2 sets its own rate of 16000, which a --rate on the command line must override.
    const std::string path = kit("[fit]\nmode = \"default\"\n[slots]\n1 = \"mono.wav\"\n"
                                 "2 = { file = \"slow.wav\", rate = 16000 }\n");
    const Json now = json({"plan", "--json", "--kit", path});
    // Half of the kit's current need, so the plan cannot fit as written.
    const std::string memory = std::to_string(now["totalBytes"].get<uint64_t>() / 2);
    const ProcessResult advice = cli({"plan", "--kit", path, "--memory", memory});
    const uint32_t rate = json({"plan", "--json", "--kit", path, "--memory", memory})["fitRate"];
    // The human-readable advice gives the same rate in both forms: as a [fit] key and as a --rate
    // option.
    const std::string words = "fits at a rate of " + std::to_string(rate) + " Hz (rate = " + std::to_string(rate) +
                              " in the kit's [fit], or --rate " + std::to_string(rate) + " for this call)";
    EXPECT_NE(advice.out.find(words), std::string::npos) << advice.out;
    for (uint32_t at : {rate, rate + 1}) {
        const Json tried = json({"plan", "--json", "--kit", path, "--memory", memory, "--rate", std::to_string(at)});
        EXPECT_EQ(tried["fits"], at == rate) << at;
        // Every file, including slot 2 with its own rate, is planned at the rate given.
        for (const Json &file : tried["files"])
            EXPECT_EQ(file["sampleRate"], at) << "every slot at the rate given, its own rate overridden";
    }
    const Json x2 = json({"plan", "--json", "--kit", path, "--mode", "x2"});
    // --mode applies to every slot, and x2 must bring the total below 60% of the default plan.
    EXPECT_LT(x2["totalBytes"].get<uint64_t>(), now["totalBytes"].get<uint64_t>() * 6 / 10) << "--mode for every slot";
}

TEST_F(SendingChangedTest, SlotsShowsTheRecordAndForgetsIt)
{
    const std::string a = wav("a.wav", 6000, 15);
    // A played send to slot 7. The text line below shows 3000 bytes, a quarter of the 12000 that
    // 6000 16-bit frames take.
    ASSERT_EQ(cli({"send", "--slot", "7", "--mode", "x4", "--channel", "mix", a}).status, 0);
    ASSERT_EQ(cli({"erase", "8"}).status, 0);
    const ProcessResult text = cli({"slots"});
    EXPECT_EQ(text.status, 0);
    // An empty prefix returns every line: slot 7, slot 8 and the summary. Unknown slots are not
    // listed.
    const std::vector<std::string> lines = text.linesStartingWith("");
    ASSERT_EQ(lines.size(), 3u) << text.out;
    // The send time is printed as a UTC timestamp, followed by the non-default options in the form
    // the command line takes them.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("  7  " + a + "  44100 Hz  3000 bytes  sent "
                                                      "[0-9-]{10}T[0-9:]{8}Z --channel mix --mode x4")))
        << lines[0];
    EXPECT_EQ(lines[1], "  8  empty");
    // Two known slots out of 100 leave 98 unknown against the 4000000-byte memory.
    EXPECT_EQ(lines[2], "used: 0.0 MB of 4.0 MB (3000 of 4000000 bytes); 98 slots unknown");

    const Json shown = json({"slots", "--json"});
    EXPECT_EQ(shown["usedBytes"], 3000);
    EXPECT_EQ(shown["unknownSlots"], 98);
    ASSERT_EQ(shown["slots"].size(), static_cast<size_t>(SignalSlots));
    EXPECT_EQ(shown["slots"][7]["state"], "sample");
    EXPECT_EQ(shown["slots"][7]["fit"]["channel"], "mix");
    EXPECT_EQ(shown["slots"][7]["mode"], "x4");
    EXPECT_EQ(shown["slots"][8]["state"], "empty");
    EXPECT_TRUE(shown["slots"][8]["file"].is_null());
    EXPECT_EQ(shown["slots"][9]["state"], "unknown");

    EXPECT_EQ(cli({"slots", "--forget"}).status, 0);
    // --forget makes every slot unknown again.
    EXPECT_EQ(record().unknownSlots(), SignalSlots);

    // A damaged record: one warning, from whichever call meets it first.
    writeBytes(record_path(), {'{', '"'});
    for (int round = 0; round < 2; ++round) {
        const ProcessResult run = cli({"slots"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err.find("warning: the record of the sampler was not a record") != std::string::npos, round == 0)
            << run.err;
        // Both rounds behave as if the record were forgotten: no bytes used, all 100 slots
        // unknown.
        EXPECT_EQ(run.out, "used: 0.0 MB of 4.0 MB (0 of 4000000 bytes); 100 slots unknown\n");
    }
}

TEST_F(SendingChangedTest, UsageErrors)
{
    const std::string a = wav("a.wav", 3000, 16);
    // In the third line of the kit, column 30 is the quotation mark before "fast", the position
    // the error below reports.
    const std::string path = kit("[slots]\n1 = \"a.wav\"\n2 = { file = \"a.wav\", rate = \"fast\" }\n");
    const std::string nan = dir.file("nan.toml");
    const std::string text = "[fit]\ntrim = nan\n[slots]\n1 = \"a.wav\"\n";
    writeBytes(nan, std::vector<uint8_t>(text.begin(), text.end()));
    // A table header of 40000 parts: 80 kB that the TOML parser would recurse into.
    const std::string deep = dir.file("deep.toml");
    // "[a" followed by 39999 ".a" makes 40000 parts of two characters each, about 80000 bytes.
    std::string header = "[slots]\n1 = \"a.wav\"\n[a";
    for (int i = 1; i < 40000; ++i)
        header += ".a";
    header += "]\n";
    writeBytes(deep, std::vector<uint8_t>(header.begin(), header.end()));
    struct Case {
        std::vector<std::string> call;
        const char *says; // on stderr
    };
    const Case cases[] = {
        {{"send", "--kit", path}, ":3:30: rate must be a number of Hz from 1000 to 96000, got \"fast\"\n"},
        {{"plan", "--kit", path}, ":3:30: rate must be a number of Hz from 1000 to 96000, got \"fast\"\n"},
        {{"send", "--kit", dir.file("none.toml")}, "none.toml: cannot be read (No such file or directory)\n"},
        {{"send", "--kit", nan}, "nan.toml:2:8: trim must be a level in dBFS from -120 to 0, got nan\n"},
        {{"send", "--kit", deep}, "deep.toml:3:33: too deeply nested"},
        {{"plan", "--kit", deep}, "deep.toml:3:33: too deeply nested"},
        {{"send", "--kit", path, a}, "--kit takes no FILE"},
        {{"plan", "--kit", path, "--slot", "3"}, "--kit takes no FILE"},
        {{"send", "--kit", path, "--changed"}, "--kit takes no FILE"},
        {{"send", "--all", a}, "--all goes with --kit"},
        {{"send", "--kit"}, "--kit needs a kit file"},
        {{"plan", "--changed", a}, "unknown option '--changed'"},
        {{"slots", "--json", "--forget"}, "usage: vorlane-cli slots"},
        {{"slots", "7"}, "usage: vorlane-cli slots"},
    };
    // Every usage error exits 2, prints its message on stderr and writes nothing to stdout.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call.back() + ": " + c.says);
        const ProcessResult run = cli(c.call);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // None of these calls reached the record.
    EXPECT_EQ(record().unknownSlots(), SignalSlots) << "nothing sent";
}

} // namespace
