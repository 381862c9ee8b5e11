// The record of the sampler as a file that several runs share: what is written is read
// back, concurrent writers lose nothing, a killed writer leaves the old record or the new
// one, a bad entry costs only its slot, what is not a record is set aside under a name of
// its own, and the record writer records each item's beginning and arrival.
#include "commands/commands.h"
#include "record/record.h"
#include "record/record_writer.h"
#include "record/sampler_lock.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

RecordSample someSample(uint32_t bytes)
{
    RecordSample sample;
    sample.file = "/music/kick " + std::to_string(bytes) + ".wav";
    sample.bytes = bytes;
    sample.sampleRate = 22050;
    sample.bits = 16;
    sample.sha256 = std::string(63, 'a') + "0";
    sample.mode = IMPORTER_MODE_X2;
    sample.fit = {IMPORTER_CHANNEL_MIX, 1, -60.5, 1, -1.0, 22050};
    sample.sentAt = 1700000000;
    return sample;
}

void setSample(SamplerRecord *record, int slot, const RecordSample &sample)
{
    record->slot[slot].state = RECORD_SAMPLE;
    record->slot[slot].sample = sample;
}

class RecordTest : public testing::Test
{
protected:
    TempDir dir;
    std::string path = dir.file("state/vorlane/sampler.json");
};

TEST_F(RecordTest, WhatIsWrittenIsReadBack)
{
    SamplerRecord record;
    ASSERT_EQ(record_read(path, &record), RECORD_OK) << "a missing record is all unknown";
    EXPECT_EQ(record.unknownSlots(), SignalSlots);
    EXPECT_FALSE(fs::exists(dir.file("state"))) << "reading makes nothing";

    const RecordSample plain = {"/a.wav", 10000, 44100, 16, std::string(64, 'f'), {}, IMPORTER_MODE_DEFAULT, 1};
    ASSERT_EQ(record_change(path,
                            [&](SamplerRecord *r) {
                                setSample(r, 0, plain);
                                setSample(r, 99, someSample(3000));
                                r->slot[1].state = RECORD_EMPTY;
                                r->slot[2].state = RECORD_PRESET;
                                r->slot[3].state = RECORD_INTERRUPTED;
                            }),
              RECORD_OK);
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    for (int slot = 0; slot < SignalSlots; ++slot) {
        SCOPED_TRACE(slot);
        SamplerRecord expected;
        setSample(&expected, 0, plain);
        setSample(&expected, 99, someSample(3000));
        expected.slot[1].state = RECORD_EMPTY;
        expected.slot[2].state = RECORD_PRESET;
        expected.slot[3].state = RECORD_INTERRUPTED;
        EXPECT_EQ(record_slot_json(record, slot), record_slot_json(expected, slot));
        EXPECT_EQ(record.slot[slot].sample.bits, expected.slot[slot].sample.bits);
    }
    EXPECT_EQ(record.usedBytes(), 13000u);
    EXPECT_EQ(record.unknownSlots(), SignalSlots - 3) << "preset and interrupted slots are of unknown size";
    EXPECT_TRUE(record.slot[99].holds(someSample(3000)));
    RecordSample other = someSample(3000);
    other.sampleRate = 22051;
    EXPECT_FALSE(record.slot[99].holds(other));
}

// Each command says what its item puts into which slots; the record writer makes them
// interrupted when the item begins, what the item put there when it arrives, and what
// they held before when an item told to begin never did.
TEST_F(RecordTest, TheWriterRecordsEachCommandsItem)
{
    struct Case {
        const char *what;
        std::shared_ptr<SamplerCommand> command;
        RecordState arrived; // of slot 7
        bool everySlot;
    };
    const Case cases[] = {
        {"erase", std::make_shared<CommandSampleErase>(7), RECORD_EMPTY, false},
        {"load-empty", std::make_shared<CommandLoadEmpty>(), RECORD_EMPTY, true},
        {"load-preset", std::make_shared<CommandLoadPreset>(), RECORD_PRESET, true},
    };
    enum Fate { Arrived, CutOff, NeverBegun };
    for (const Case &c : cases) {
        for (Fate fate : {Arrived, CutOff, NeverBegun}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(fate));
            ASSERT_EQ(record_change(path,
                                    [](SamplerRecord *r) {
                                        r->forget();
                                        setSample(r, 6, someSample(100));
                                        setSample(r, 7, someSample(200));
                                    }),
                      RECORD_OK);
            RecordWriter *writer = record_writer_open(path);
            ASSERT_NE(writer, nullptr);
            const RecordItem item = c.command->recordItem();
            record_writer_begin(writer, item);
            ASSERT_TRUE(record_writer_settle(writer, 60000));
            SamplerRecord record;
            ASSERT_EQ(record_read(path, &record), RECORD_OK);
            EXPECT_EQ(record.slot[7].state, RECORD_INTERRUPTED) << "before its first frame";
            if (fate == Arrived)
                record_writer_arrive(writer, item);
            else if (fate == NeverBegun)
                record_writer_withdraw(writer, item);
            const RecordWriterOutcome outcome = record_writer_close(writer);
            EXPECT_EQ(outcome.result, RECORD_OK);
            EXPECT_TRUE(outcome.unrecorded.empty());
            ASSERT_EQ(record_read(path, &record), RECORD_OK);
            const RecordState expected =
                fate == Arrived ? c.arrived : fate == CutOff ? RECORD_INTERRUPTED : RECORD_SAMPLE;
            EXPECT_EQ(record.slot[7].state, expected);
            EXPECT_EQ(record.slot[6].state, c.everySlot ? expected : RECORD_SAMPLE);
            if (fate == NeverBegun) {
                EXPECT_TRUE(record.slot[7].holds(someSample(200))) << "as it was";
            }
        }
    }
}

// What the writer is given about a sample is what the record says once it arrives; an
// item that cannot be known makes its slot unknown, an image that cannot be every slot.
TEST_F(RecordTest, TheWriterRecordsSamplesAndTheUnknown)
{
    ASSERT_EQ(record_change(path, [](SamplerRecord *r) { setSample(r, 3, someSample(100)); }), RECORD_OK);
    RecordWriter *writer = record_writer_open(path);
    ASSERT_NE(writer, nullptr);
    RecordItem sample;
    sample.kind = RecordItem::Sample;
    sample.slot = 2;
    sample.sample = someSample(500);
    sample.sample.sentAt = 0;
    RecordItem unknown;
    unknown.slot = 3;
    for (const RecordItem &item : {sample, unknown}) {
        record_writer_begin(writer, item);
        record_writer_arrive(writer, item);
    }
    EXPECT_TRUE(record_writer_close(writer).unrecorded.empty());
    SamplerRecord record;
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    EXPECT_TRUE(record.slot[2].holds(someSample(500)));
    EXPECT_EQ(record.slot[2].sample.file, someSample(500).file);
    EXPECT_GT(record.slot[2].sample.sentAt, 1700000000) << "when it arrived";
    EXPECT_EQ(record.slot[3].state, RECORD_UNKNOWN);

    writer = record_writer_open(path);
    ASSERT_NE(writer, nullptr);
    RecordItem image;
    image.kind = RecordItem::AllUnknown;
    record_writer_begin(writer, image);
    record_writer_arrive(writer, image);
    EXPECT_TRUE(record_writer_close(writer).unrecorded.empty());
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    EXPECT_EQ(record.unknownSlots(), SignalSlots);
    EXPECT_EQ(record.slot[2].state, RECORD_UNKNOWN);
}

// Writers in processes of their own, all at once, each setting slots of its own one
// change at a time: every change is there at the end.
TEST_F(RecordTest, ConcurrentWritersLoseNothing)
{
    constexpr int kWriters = 8;
    constexpr int kSlotsEach = 12;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char go;
            const bool opened = read(gate[0], &go, 1) == 0; // all start when the gate closes
            int failures = opened ? 0 : 1;
            for (int i = 0; i < kSlotsEach; ++i) {
                const int slot = w * kSlotsEach + i;
                failures += record_change(path, [slot](SamplerRecord *r) { setSample(r, slot, someSample(slot + 1)); }) !=
                            RECORD_OK;
            }
            _exit(failures);
        }
        writers.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    SamplerRecord record;
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    for (int slot = 0; slot < SignalSlots; ++slot) {
        const bool written = slot < kWriters * kSlotsEach;
        EXPECT_EQ(record.slot[slot].state, written ? RECORD_SAMPLE : RECORD_UNKNOWN) << "slot " << slot;
        EXPECT_EQ(record.slot[slot].sample.bytes, written ? static_cast<uint32_t>(slot + 1) : 0u) << "slot " << slot;
    }
}

// A writer killed at any moment leaves a whole record, the one before its last change or
// the one after, never a part; the next change removes what it was writing.
TEST_F(RecordTest, AKilledWriterLeavesAWholeRecord)
{
    std::mt19937 random(19);
    uint32_t last = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = fork();
        if (pid == 0) {
            // Counts up in slot 0, one change after another, until it is killed.
            for (;;)
                record_change(path, [](SamplerRecord *r) {
                    setSample(r, 0, someSample(r->slot[0].state == RECORD_SAMPLE ? r->slot[0].sample.bytes + 1 : 1));
                });
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        SamplerRecord record;
        ASSERT_EQ(record_read(path, &record), RECORD_OK);
        const uint32_t count = record.slot[0].state == RECORD_SAMPLE ? record.slot[0].sample.bytes : 0;
        EXPECT_GE(count, last);
        last = count;
    }
    ASSERT_EQ(record_change(path, [](SamplerRecord *) {}), RECORD_OK);
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_TRUE(entry.path() == path || entry.path() == path + ".lock") << entry.path();
}

// A record that cannot be written does not hold up its caller: what was not written is
// tried again with the next change and written once it can be; what never could be is
// named, slot by slot, when the writer closes.
TEST_F(RecordTest, TheWriterNamesWhatItCouldNotRecord)
{
    // The record's folder would lie under a regular file: no place for it, for now.
    const std::string blocker = dir.file("blocked");
    const std::string blocked = blocker + "/vorlane/sampler.json";
    RecordItem first;
    first.kind = RecordItem::Sample;
    first.slot = 4;
    first.sample = someSample(400);
    RecordItem second;
    second.kind = RecordItem::Erase;
    second.slot = 5;
    for (bool room : {true, false}) {
        SCOPED_TRACE(room ? "room made in between" : "never any room");
        writeBytes(blocker, {'x'});
        RecordWriter *writer = record_writer_open(blocked);
        ASSERT_NE(writer, nullptr);
        record_writer_begin(writer, first);
        record_writer_begin(writer, second);
        ASSERT_TRUE(record_writer_settle(writer, 60000));
        if (room)
            fs::remove(blocker);
        record_writer_arrive(writer, first);
        record_writer_arrive(writer, second);
        const RecordWriterOutcome outcome = record_writer_close(writer);
        EXPECT_EQ(outcome.result, RECORD_ERROR_PLACE) << "the first thing that went wrong";
        if (room) {
            EXPECT_TRUE(outcome.unrecorded.empty());
            SamplerRecord record;
            ASSERT_EQ(record_read(blocked, &record), RECORD_OK);
            EXPECT_TRUE(record.slot[4].holds(someSample(400)));
            EXPECT_EQ(record.slot[5].state, RECORD_EMPTY);
            fs::remove_all(blocker);
        } else {
            EXPECT_EQ(outcome.unrecorded, (std::vector<int>{4, 5}));
            EXPECT_FALSE(outcome.forgotten) << "no file to make say unknown";
            fs::remove(blocker);
        }
    }
}

// A file that is not a record at all is set aside under a name of its own, once, and
// every slot is then unknown; a change made then starts from the unknown record. An
// earlier file set aside is never overwritten. What is not a regular file is never
// waited on nor read without bound.
TEST_F(RecordTest, WhatIsNotARecordIsSetAsideUnderANameOfItsOwn)
{
    const std::string good = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"slots\": [";
    enum Kind { Text, Directory, Fifo, LinkToZero, Huge };
    struct Case {
        const char *what;
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        {"empty", "", Text},
        {"not JSON", "slot 4: kick.wav\n", Text},
        {"binary", std::string("\0\x01\xff{", 4), Text},
        {"cut short", good + "{\"slot\": 4, \"state\": \"empty\"}", Text},
        {"a list", "[]", Text},
        {"another format", "{\"format\": \"other\", \"version\": 1, \"slots\": []}", Text},
        {"another version", "{\"format\": \"vorlane sampler record\", \"version\": 2, \"slots\": []}", Text},
        {"slots not a list", good.substr(0, good.size() - 1) + "{}}", Text},
        {"a directory in its place", "", Directory},
        {"a FIFO in its place", "", Fifo},
        {"a link to /dev/zero", "", LinkToZero},
        {"larger than any record", good + std::string(5 << 20, ' ') + "]}", Huge},
    };
    fs::create_directories(fs::path(path).parent_path());
    auto lay = [&](const Case &c) {
        fs::remove_all(path);
        if (c.kind == Directory)
            fs::create_directories(path + "/inside");
        else if (c.kind == Fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (c.kind == LinkToZero)
            fs::create_symlink("/dev/zero", path);
        else
            writeBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    };
    auto setAside = [&] {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(path).parent_path())) {
            if (entry.path().filename().string().rfind("sampler.json.bad-", 0) == 0)
                names.push_back(entry.path().string());
        }
        return names;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : setAside())
            fs::remove_all(name);
        lay(c);
        SamplerRecord record;
        setSample(&record, 4, someSample(1));
        RecordFindings findings;
        ASSERT_EQ(record_read(path, &record, &findings), RECORD_SET_ASIDE);
        EXPECT_EQ(record.unknownSlots(), SignalSlots);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        ASSERT_EQ(setAside(), std::vector<std::string>{findings.setAsideAs});
        if (c.kind == Text) {
            EXPECT_EQ(readBytes(findings.setAsideAs), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        }
        EXPECT_EQ(record_read(path, &record), RECORD_OK) << "set aside once";

        // Again, within the same second: a change sets it aside beside the first and is
        // made all the same.
        lay(c);
        RecordFindings again;
        EXPECT_EQ(record_change(path, [](SamplerRecord *r) { r->slot[9].state = RECORD_EMPTY; }, &again),
                  RECORD_SET_ASIDE);
        EXPECT_NE(again.setAsideAs, findings.setAsideAs);
        EXPECT_EQ(setAside().size(), 2u) << "the earlier one kept";
        ASSERT_EQ(record_read(path, &record), RECORD_OK);
        EXPECT_EQ(record.unknownSlots(), SignalSlots - 1);
        EXPECT_EQ(record.slot[9].state, RECORD_EMPTY);
    }
}

// A bad entry makes its slot unknown and costs the others nothing; the read names it.
TEST_F(RecordTest, ABadEntryCostsOnlyItsSlot)
{
    const std::string head = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"slots\": [";
    const std::string kept = "{\"slot\": 9, \"state\": \"empty\"}, ";
    const std::string sample = "{\"slot\": 4, \"state\": \"sample\", \"file\": \"/a.wav\", \"bytes\": 8, "
                               "\"sampleRate\": 22050, \"bits\": 16, \"sha256\": \"" + std::string(64, 'a') + "\", "
                               "\"fit\": {\"channel\": \"first\", \"trim\": null, \"normalize\": null, \"rate\": null}, "
                               "\"mode\": \"default\", \"sentAt\": \"2024-05-01T12:00:00Z\"";
    auto with = [&](const std::string &from, const std::string &to) {
        std::string changed = sample;
        changed.replace(changed.find(from), from.size(), to);
        return changed + "}";
    };
    struct Case {
        const char *what;
        std::string entry;
        std::vector<int> badSlots;
        int slotless;
    };
    const Case cases[] = {
        {"an unknown state", "{\"slot\": 4, \"state\": \"full\"}", {4}, 0},
        {"slot 100", "{\"slot\": 100, \"state\": \"empty\"}", {}, 1},
        {"slot -1", "{\"slot\": -1, \"state\": \"empty\"}", {}, 1},
        {"not an object", "17", {}, 1},
        {"a slot twice", "{\"slot\": 4, \"state\": \"empty\"}, {\"slot\": 4, \"state\": \"empty\"}", {4}, 0},
        {"a sample without its hash", "{\"slot\": 4, \"state\": \"sample\", \"file\": \"/a.wav\"}", {4}, 0},
        {"an empty hash", with("\"" + std::string(64, 'a') + "\"", "\"\""), {4}, 0},
        {"a hash too short", with(std::string(64, 'a'), "abc"), {4}, 0},
        {"bytes below zero", with("\"bytes\": 8", "\"bytes\": -8"), {4}, 0},
        {"a rate out of range", with("\"rate\": null", "\"rate\": 500"), {4}, 0},
        {"a mode unknown", with("\"default\"", "\"x3\""), {4}, 0},
        {"a time that is none", with("12:00:00", "25:00:00"), {4}, 0},
    };
    fs::create_directories(fs::path(path).parent_path());
    {
        const std::string text = head + kept + sample + "}]}";
        writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        SamplerRecord record;
        ASSERT_EQ(record_read(path, &record), RECORD_OK) << "the good record the cases are cut from";
        ASSERT_EQ(record.slot[4].state, RECORD_SAMPLE);
        EXPECT_EQ(record.slot[4].sample.sentAt, 1714564800);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = head + kept + c.entry + "]}";
        writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        SamplerRecord record;
        RecordFindings findings;
        ASSERT_EQ(record_read(path, &record, &findings), RECORD_BAD_ENTRIES);
        EXPECT_EQ(findings.badSlots, c.badSlots);
        EXPECT_EQ(findings.slotlessEntries, c.slotless);
        EXPECT_TRUE(findings.setAsideAs.empty());
        EXPECT_EQ(record.slot[4].state, RECORD_UNKNOWN);
        EXPECT_EQ(record.slot[9].state, RECORD_EMPTY) << "the good entry kept";
        EXPECT_TRUE(fs::exists(path)) << "not set aside";
    }
}

// The writer writes nothing its reader would reject: whatever a change makes of a slot,
// an entry that would not read back is left out (the slot unknown, named), and the
// record stays one that reads whole.
TEST_F(RecordTest, TheWriterWritesOnlyWhatReadsBack)
{
    struct Case {
        const char *what;
        std::function<void(RecordSample *)> spoil;
    };
    const Case cases[] = {
        {"no hash (a prepared file that vanished)", [](RecordSample *s) { s->sha256.clear(); }},
        {"a hash in capitals", [](RecordSample *s) { s->sha256 = std::string(64, 'A'); }},
        {"no file", [](RecordSample *s) { s->file.clear(); }},
        {"no rate", [](RecordSample *s) { s->sampleRate = 0; }},
        {"bits out of range", [](RecordSample *s) { s->bits = 17; }},
        {"no such mode", [](RecordSample *s) { s->mode = 7; }},
        {"no such channel", [](RecordSample *s) { s->fit.channel = 9; }},
        {"a fitting rate out of range", [](RecordSample *s) { s->fit.rate = 500; }},
        {"a time before any", [](RecordSample *s) { s->sentAt = INT64_MIN; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordSample spoiled = someSample(77);
        c.spoil(&spoiled);
        RecordFindings findings;
        EXPECT_EQ(record_change(path,
                                [&](SamplerRecord *r) {
                                    r->forget();
                                    setSample(r, 1, someSample(10));
                                    setSample(r, 2, spoiled);
                                },
                                &findings),
                  RECORD_BAD_ENTRIES);
        EXPECT_EQ(findings.badSlots, std::vector<int>{2});
        SamplerRecord record;
        RecordFindings read;
        ASSERT_EQ(record_read(path, &record, &read), RECORD_OK) << "every entry written reads back";
        EXPECT_TRUE(record.slot[1].holds(someSample(10)));
        EXPECT_EQ(record.slot[2].state, RECORD_UNKNOWN);
    }
}

// The memory figure lives in the record: set, kept through other changes, read back; a
// record without one (or with one that makes no sense) has the default.
TEST_F(RecordTest, TheMemoryFigureLivesInTheRecord)
{
    SamplerRecord record;
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    EXPECT_EQ(record.memoryBytes, RecordMemoryBytesDefault);
    ASSERT_EQ(record_change(path, [](SamplerRecord *r) { r->memoryBytes = 3000000; }), RECORD_OK);
    ASSERT_EQ(record_change(path, [](SamplerRecord *r) { r->forget(); }), RECORD_OK);
    ASSERT_EQ(record_read(path, &record), RECORD_OK);
    EXPECT_EQ(record.memoryBytes, 3000000u);
    const std::string text = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"memoryBytes\": \"lots\", "
                             "\"slots\": [{\"slot\": 9, \"state\": \"empty\"}]}";
    writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    RecordFindings findings;
    ASSERT_EQ(record_read(path, &record, &findings), RECORD_BAD_ENTRIES);
    EXPECT_TRUE(findings.badMemory);
    EXPECT_EQ(record.memoryBytes, RecordMemoryBytesDefault);
    EXPECT_EQ(record.slot[9].state, RECORD_EMPTY);
}

// The lock beside the record is a regular file of its own: a link there is refused and
// its target never made; so is the sampler's lock.
TEST_F(RecordTest, ALinkInPlaceOfALockIsRefused)
{
    fs::create_directories(fs::path(path).parent_path());
    const std::string target = dir.file("made-by-the-link");
    fs::create_symlink(target, path + ".lock");
    EXPECT_EQ(record_change(path, [](SamplerRecord *r) { r->slot[1].state = RECORD_EMPTY; }), RECORD_ERROR_LOCK);
    fs::create_symlink(target, fs::path(path).parent_path() / "playing.lock");
    SamplerLock *lock = nullptr;
    EXPECT_EQ(sampler_lock_take(path, "slot 1", true, {}, {}, &lock), SAMPLER_LOCK_UNUSABLE);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// The place of the record follows XDG_STATE_HOME, else HOME.
TEST(RecordPath, FollowsTheStateHome)
{
    struct Case {
        const char *state;
        const char *home;
        const char *path;
    };
    const Case cases[] = {
        {"/s", "/h", "/s/vorlane/sampler.json"},
        {nullptr, "/h", "/h/.local/state/vorlane/sampler.json"},
        {"relative", "/h", "/h/.local/state/vorlane/sampler.json"},
        {nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(record_path(), c.path);
    }
}

} // namespace
