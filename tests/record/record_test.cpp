// The record of the sampler as a file that several runs share: what is written is read
// back, concurrent writers lose nothing, a killed writer leaves the old record or the new
// one, and a damaged record is set aside once and read as unknown.
#include "commands/commands.h"
#include "record/record.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

// Each command says what its slots hold once its item has arrived, and once it was cut off.
TEST_F(RecordTest, EachCommandSaysWhatItsSlotsHold)
{
    struct Case {
        const char *what;
        std::shared_ptr<SamplerCommand> command;
        RecordState arrived, interrupted; // of slot 7
        bool everySlot;
    };
    const Case cases[] = {
        {"erase", std::make_shared<CommandSampleErase>(7), RECORD_EMPTY, RECORD_INTERRUPTED, false},
        {"load-empty", std::make_shared<CommandLoadEmpty>(), RECORD_EMPTY, RECORD_INTERRUPTED, true},
        {"load-preset", std::make_shared<CommandLoadPreset>(), RECORD_PRESET, RECORD_INTERRUPTED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool arrived : {true, false}) {
            SamplerRecord record;
            setSample(&record, 6, someSample(100));
            setSample(&record, 7, someSample(200));
            if (arrived)
                c.command->arrived(&record);
            else
                c.command->interrupted(&record);
            EXPECT_EQ(record.slot[7].state, arrived ? c.arrived : c.interrupted);
            EXPECT_EQ(record.slot[6].state, c.everySlot ? record.slot[7].state : RECORD_SAMPLE);
        }
    }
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

// A record that is damaged in any way is set aside as sampler.json.bad, once, and every
// slot is then unknown; a change made then starts from the unknown record.
TEST_F(RecordTest, ADamagedRecordIsSetAsideOnce)
{
    const std::string good = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"slots\": [";
    const std::string sample = "{\"slot\": 4, \"state\": \"sample\", \"file\": \"/a.wav\", \"bytes\": 8, "
                               "\"sampleRate\": 22050, \"bits\": 16, \"sha256\": \"" + std::string(64, 'a') + "\", "
                               "\"fit\": {\"channel\": \"first\", \"trim\": null, \"normalize\": null, \"rate\": null}, "
                               "\"mode\": \"default\", \"sentAt\": \"2024-05-01T12:00:00Z\"";
    struct Case {
        const char *what;
        std::string text; // "" with directory: a directory in its place
        bool directory;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"not JSON", "slot 4: kick.wav\n", false},
        {"binary", std::string("\0\x01\xff{", 4), false},
        {"cut short", good + sample + "}", false},
        {"a list", "[]", false},
        {"another format", "{\"format\": \"other\", \"version\": 1, \"slots\": []}", false},
        {"another version", "{\"format\": \"vorlane sampler record\", \"version\": 2, \"slots\": []}", false},
        {"slots not a list", good.substr(0, good.size() - 1) + "{}}", false},
        {"an unknown state", good + "{\"slot\": 4, \"state\": \"full\"}]}", false},
        {"slot 100", good + "{\"slot\": 100, \"state\": \"empty\"}]}", false},
        {"slot -1", good + "{\"slot\": -1, \"state\": \"empty\"}]}", false},
        {"a slot twice", good + "{\"slot\": 4, \"state\": \"empty\"}, {\"slot\": 4, \"state\": \"empty\"}]}", false},
        {"a sample without its hash", good + "{\"slot\": 4, \"state\": \"sample\", \"file\": \"/a.wav\"}]}", false},
        {"a hash too short", good + sample.substr(0, sample.find("aaaa")) + "abc\"" +
                                 sample.substr(sample.find("aaaa") + 65) + "}]}", false},
        {"bytes below zero", good + sample.substr(0, sample.find("8,")) + "-8," + sample.substr(sample.find("8,") + 2) +
                                 "}]}", false},
        {"a rate out of range",
         good + sample.substr(0, sample.find("\"rate\": null")) + "\"rate\": 500" +
             sample.substr(sample.find("\"rate\": null") + 12) + "}]}", false},
        {"a mode unknown", good + sample.substr(0, sample.find("\"default\"")) + "\"x3\"" +
                               sample.substr(sample.find("\"default\"") + 9) + "}]}", false},
        {"a time that is none", good + sample.substr(0, sample.find("12:00:00")) + "25:00:00" +
                                    sample.substr(sample.find("12:00:00") + 8) + "}]}", false},
        {"a directory in its place", "", true},
    };
    // The good record the cases are cut from is read as it is.
    {
        fs::create_directories(fs::path(path).parent_path());
        const std::string text = good + sample + "}]}";
        writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        SamplerRecord record;
        ASSERT_EQ(record_read(path, &record), RECORD_OK);
        ASSERT_EQ(record.slot[4].state, RECORD_SAMPLE);
        EXPECT_EQ(record.slot[4].sample.sentAt, 1714564800);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path + ".bad");
        fs::remove_all(path);
        if (c.directory)
            fs::create_directories(path + "/inside");
        else
            writeBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));

        SamplerRecord record;
        setSample(&record, 4, someSample(1));
        ASSERT_EQ(record_read(path, &record), RECORD_SET_ASIDE);
        EXPECT_EQ(record.unknownSlots(), SignalSlots);
        EXPECT_FALSE(fs::exists(path));
        if (!c.directory) {
            EXPECT_EQ(readBytes(path + ".bad"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        }
        EXPECT_EQ(record_read(path, &record), RECORD_OK) << "set aside once";

        // Damaged again: a change sets it aside and is made all the same.
        fs::remove_all(path + ".bad");
        if (c.directory)
            fs::create_directories(path + "/inside");
        else
            writeBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        EXPECT_EQ(record_change(path, [](SamplerRecord *r) { r->slot[9].state = RECORD_EMPTY; }), RECORD_SET_ASIDE);
        ASSERT_EQ(record_read(path, &record), RECORD_OK);
        EXPECT_EQ(record.unknownSlots(), SignalSlots - 1);
        EXPECT_EQ(record.slot[9].state, RECORD_EMPTY);
    }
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
