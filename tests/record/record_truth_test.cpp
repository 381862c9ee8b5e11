// The record stays true to what the sampler received, whatever happens to a send: each
// case plays through vorlane-cli into an ALSA output paced like a sound card, the
// independent receiver decodes what left the output, and the record is held against it.
// A temporary file removed mid-job, kill -9 at random moments, two sends at once, a lock
// on the record held elsewhere, a full state folder, a forged name, a bad entry; and a
// stream file played: what it carries, stopped or killed at random moments, erases and
// all-data images, and the runs of it that play nothing.
#include "audio_harness.h"
#include "fresh_tmp.h"
#include "private_mounts.h"
#include "temp_dir.h"
#include "wav_files.h"

#include "receiver/receiver.h"
#include "record/record.h"
#include "record/sampler_lock.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the receiver made of one slot's item in what left the output.
enum class Heard { Nothing, Part, Whole };

struct Received {
    Heard heard = Heard::Nothing;
    std::string sha256; // of the sample data, when whole
};

std::map<int, Received> receive(const std::vector<int16_t> &captured)
{
    std::vector<float> frames(captured.size());
    for (size_t i = 0; i < captured.size(); ++i)
        frames[i] = captured[i] / 32768.0f;
    std::map<int, Received> bySlot;
    StreamReceiver *handle = nullptr;
    if (receiver_decode_frames(&handle, frames.data(), static_cast<uint32_t>(frames.size() / 2), 44100) == ReceiveOk) {
        ReceivedItem item;
        for (uint32_t i = 0; receiver_get_item(handle, i, &item) == ReceiveOk; ++i) {
            if (!item.known || item.number >= SignalSlots)
                continue;
            Received &got = bySlot[static_cast<int>(item.number)];
            const bool whole = item.errors == 0 && item.blocks == item.expectedBlocks && item.dataSize == item.size;
            got.heard = whole ? Heard::Whole : Heard::Part;
            if (whole)
                got.sha256 = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(item.data),
                                                                 static_cast<int>(item.dataSize)),
                                                      QCryptographicHash::Sha256)
                                 .toHex()
                                 .toStdString();
        }
    }
    receiver_end(handle);
    return bySlot;
}

// What the record may say of a slot that held `before` and was sent `after`, by what
// the receiver heard of the new item: the old sample (its item not begun) or interrupted
// when nothing, interrupted when a part, interrupted or the new sample when all of it;
// never the old sample over an item heard, never the new one before it was whole.
void expectSlotTrue(const RecordSlot &held, Heard got, const std::string &before, const std::string &after)
{
    if (got == Heard::Whole)
        EXPECT_TRUE(held.state == RECORD_INTERRUPTED || (held.state == RECORD_SAMPLE && held.sample.sha256 == after))
            << record_state_name(held.state) << " " << held.sample.file;
    else if (got == Heard::Part)
        EXPECT_EQ(held.state, RECORD_INTERRUPTED) << held.sample.file;
    else
        EXPECT_TRUE(held.state == RECORD_INTERRUPTED || (held.state == RECORD_SAMPLE && held.sample.sha256 == before))
            << record_state_name(held.state) << " " << held.sample.file;
}

class RecordTruthTest : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        setenv("XDG_STATE_HOME", dir->file("state").c_str(), 1);
    }

    // A mono 16-bit noise WAV at 44100 Hz (sent as it is) and the SHA-256 of its data.
    std::string sample(const std::string &name, size_t frames, uint32_t seed)
    {
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(frames, seed))
            samples.push_back(s);
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, samples));
        QByteArray bytes;
        for (int32_t s : samples) {
            bytes.append(static_cast<char>(s & 0xFF));
            bytes.append(static_cast<char>((s >> 8) & 0xFF));
        }
        digests[dir->file(name)] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        return dir->file(name);
    }

    CliRun send(const std::vector<std::string> &args, const RealtimeSink &sink, CliOptions options = {})
    {
        options.env.push_back("HOME=" + sink.home());
        return runCli(args, options);
    }

    SamplerRecord record()
    {
        SamplerRecord held;
        EXPECT_EQ(record_read(record_path(), &held), RECORD_OK);
        return held;
    }

    // The slots from `first` on hold these samples (made by sample()), as a send of them
    // would have left the record.
    void holdInRecord(int first, const std::vector<std::string> &files)
    {
        ASSERT_EQ(record_change(record_path(),
                                [&](SamplerRecord *r) {
                                    for (size_t i = 0; i < files.size(); ++i) {
                                        RecordSlot &slot = r->slot[first + i];
                                        slot = RecordSlot();
                                        slot.state = RECORD_SAMPLE;
                                        slot.sample.file = files[i];
                                        slot.sample.bytes = 4000;
                                        slot.sample.sampleRate = 44100;
                                        slot.sample.bits = 16;
                                        slot.sample.sha256 = digests[files[i]];
                                    }
                                }),
                  RECORD_OK);
    }

    std::map<std::string, std::string> digests; // by file
};

// The first prepared files of a send removed while it plays (as another run sharing the
// temporary folder might): nothing changes, neither what arrives nor the account nor
// the record, which keeps every slot it had.
TEST_F(RecordTruthTest, ATemporaryFileRemovedMidJobChangesNothing)
{
    {
        RealtimeSink sink(kFastOutputSpeed, false);
        ASSERT_EQ(send({"send", sample("a.wav", 3000, 1), sample("b.wav", 3000, 2)}, sink).exitCode, 0);
    }
    const std::vector<std::string> files = {sample("c.wav", 6000, 3), sample("d.wav", 6000, 4),
                                            sample("e.wav", 6000, 5)};
    RealtimeSink sink(kFastOutputSpeed);
    CliOptions options;
    int removed = 0;
    // "sending ..." comes once the plan has loaded every item: the job's files go then.
    options.interruptWhen = [&removed](const std::string &err) {
        if (removed == 0 && err.find("sending ") != std::string::npos) {
            for (const fs::directory_entry &entry : fs::recursive_directory_iterator(vorlaneTmp())) {
                if (entry.path().extension() == ".wav")
                    removed += fs::remove(entry.path()) ? 1 : 0;
            }
        }
        return false;
    };
    const CliRun run = send({"send", "--slot", "10", files[0], files[1], files[2]}, sink, options);
    const std::map<int, Received> heard = receive(sink.finish());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(removed, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(run.err.find("slot " + std::to_string(10 + i) + " <- " + files[i]), std::string::npos) << run.err;
        ASSERT_EQ(heard.count(10 + i), 1u);
        EXPECT_EQ(heard.at(10 + i).sha256, digests[files[i]]);
        EXPECT_EQ(record().slot[10 + i].sample.sha256, digests[files[i]]);
    }
    const SamplerRecord after = record();
    EXPECT_EQ(after.slot[0].sample.file, dir->file("a.wav"));
    EXPECT_EQ(after.slot[1].sample.file, dir->file("b.wav"));
    EXPECT_EQ(after.unknownSlots(), SignalSlots - 5);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

// A send killed (kill -9) at random moments: of each slot the record says what it held
// before (its item not begun), that it is interrupted, or the new sample, never the old
// sample over an item the receiver heard any of, never the new one before it was whole.
TEST_F(RecordTruthTest, AKillAtAnyMomentLeavesEachSlotTrue)
{
    const std::vector<std::string> old = {sample("a5.wav", 2000, 11), sample("a6.wav", 2000, 12),
                                          sample("a7.wav", 2000, 13)};
    const std::vector<std::string> fresh = {sample("b5.wav", 3000, 21), sample("b6.wav", 3000, 22),
                                            sample("b7.wav", 3000, 23)};
    std::mt19937 random(27);
    int seen[3] = {}; // of the rounds: slots heard whole, in part, not at all
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        holdInRecord(5, old);
        RealtimeSink sink(4.0);
        CliOptions options;
        // From before the output opens to after the last item.
        options.killAfterMilliseconds = std::uniform_int_distribution<int>(100, 2500)(random);
        const CliRun run = send({"send", "--slot", "5", fresh[0], fresh[1], fresh[2]}, sink, options);
        SCOPED_TRACE("exit " + std::to_string(run.exitCode));
        const std::map<int, Received> heard = receive(sink.finish());
        const SamplerRecord after = record();
        for (int i = 0; i < 3; ++i) {
            const int slot = 5 + i;
            SCOPED_TRACE(slot);
            const Heard got = heard.count(slot) ? heard.at(slot).heard : Heard::Nothing;
            seen[static_cast<int>(got)]++;
            expectSlotTrue(after.slot[slot], got, digests[old[i]], digests[fresh[i]]);
        }
    }
    std::cout << "[ FIGURE   ] slots heard whole " << seen[2] << ", in part " << seen[1] << ", not at all " << seen[0]
              << std::endl;
}

// Two sends at once into one output: the second waits for the first, saying once which
// slots the first plays, and both arrive whole, one after the other; --no-wait refuses.
TEST_F(RecordTruthTest, TwoSendsAtOnceTakeTurns)
{
    // The first plays long enough (some seconds) for the others to come while it does,
    // even under a sanitizer.
    const std::vector<std::string> first = {sample("f1.wav", 12000, 31), sample("f2.wav", 12000, 32)};
    const std::vector<std::string> second = {sample("g1.wav", 4000, 41), sample("g2.wav", 4000, 42)};
    RealtimeSink sink(4.0);
    std::atomic<bool> firstPlays{false};
    CliRun one;
    std::thread runner([&] {
        CliOptions options;
        options.interruptWhen = [&firstPlays](const std::string &err) {
            firstPlays = firstPlays || err.find("sending ") != std::string::npos;
            return false;
        };
        one = send({"send", "--slot", "20", first[0], first[1]}, sink, options);
    });
    while (!firstPlays)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first may still be planning for a moment: the lock file says when it plays.
    const std::string lock = fs::path(record_path()).parent_path() / "playing.lock";
    for (int i = 0; i < 2000 && (!fs::exists(lock) || fs::file_size(lock) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CliOptions noWait;
    const CliRun refused = send({"send", "--no-wait", "--slot", "30", second[0]}, sink, noWait);
    const CliRun two = send({"send", "--slot", "30", second[0], second[1]}, sink);
    runner.join();
    const std::map<int, Received> heard = receive(sink.finish());

    EXPECT_EQ(refused.exitCode, 3) << refused.err;
    EXPECT_NE(refused.err.find("another send is playing into the sampler (slots 20-21); not sent (--no-wait)"),
              std::string::npos)
        << refused.err;
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(two.exitCode, 0) << two.err;
    const std::string waiting = "another send is playing into the sampler (slots 20-21); waiting for it to end";
    const size_t said = two.err.find(waiting);
    EXPECT_NE(said, std::string::npos) << two.err;
    EXPECT_EQ(two.err.find(waiting, said + 1), std::string::npos) << "said once";
    const std::vector<std::pair<int, std::string>> expected = {
        {20, first[0]}, {21, first[1]}, {30, second[0]}, {31, second[1]}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.first);
        ASSERT_EQ(heard.count(e.first), 1u);
        EXPECT_EQ(heard.at(e.first).sha256, digests[e.second]) << "arrived whole";
        EXPECT_EQ(record().slot[e.first].sample.sha256, digests[e.second]);
    }
}

// Another process holds the record's lock for longer than the whole transfer: the output
// never runs dry (the record waits, not the signal), and the job's end waits for the
// record, so every arrival is recorded before the account.
TEST_F(RecordTruthTest, ALockHeldElsewhereDelaysTheRecordNotTheSignal)
{
    const std::vector<std::string> files = {sample("h1.wav", 6000, 51), sample("h2.wav", 6000, 52),
                                            sample("h3.wav", 6000, 53)};
    fs::create_directories(fs::path(record_path()).parent_path());
    const int held = open((record_path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    std::thread releaser;
    RealtimeSink sink(kFastOutputSpeed);
    CliOptions options;
    // Taken once the send's plan is made (it reads the record before), let go 3 s later:
    // longer than the transfer takes at this speed.
    options.interruptWhen = [&](const std::string &err) {
        if (!releaser.joinable() && err.find("sending ") != std::string::npos) {
            flock(held, LOCK_EX);
            releaser = std::thread([held] {
                std::this_thread::sleep_for(std::chrono::seconds(3));
                flock(held, LOCK_UN);
            });
        }
        return false;
    };
    const CliRun run = send({"send", "--slot", "40", files[0], files[1], files[2]}, sink, options);
    if (releaser.joinable())
        releaser.join();
    close(held);
    const std::map<int, Received> heard = receive(sink.finish());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("ran dry"), std::string::npos) << run.err;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(heard.count(40 + i), 1u);
        EXPECT_EQ(heard.at(40 + i).sha256, digests[files[i]]);
        EXPECT_EQ(record().slot[40 + i].sample.sha256, digests[files[i]]) << "recorded before the account";
    }
}

// A state folder that is full: the send happens (exit 0) and says, in one warning, which
// slot's change is not recorded; the record no longer claims the old sample there.
TEST_F(RecordTruthTest, AFullStateFolderIsSaidAndTheSlotBecomesUnknown)
{
    // Before any thread of this test: a mount namespace is refused to a threaded process.
    const std::string state = dir->file("state");
    if (!enterPrivateMounts() || !mountTmpfs(state, "size=64k,mode=0700"))
        GTEST_SKIP() << "no mount namespace of our own here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{state};
    const std::string a = sample("a.wav", 3000, 61);
    const std::string b = sample("b.wav", 3000, 62);
    {
        RealtimeSink sink(kFastOutputSpeed, false);
        ASSERT_EQ(send({"send", "--slot", "5", a}, sink).exitCode, 0);
    }
    ASSERT_EQ(record().slot[5].sample.file, a);
    struct statvfs fs;
    ASSERT_EQ(statvfs(state.c_str(), &fs), 0);
    writeBytes(state + "/filler", std::vector<uint8_t>(static_cast<size_t>(fs.f_bavail) * fs.f_frsize, 0x77));
    RealtimeSink sink(kFastOutputSpeed, false);
    const CliRun run = send({"send", "--slot", "5", b}, sink);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("slot 5 <- " + b), std::string::npos) << run.err;
    const std::string warning = "warning: the record of the sampler cannot be written (No space left on device): "
                                "slot 5 not recorded; the record now says unknown there";
    EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
    EXPECT_EQ(record().slot[5].state, RECORD_UNKNOWN);
    // Room again: the next send is recorded as ever.
    fs::remove(state + "/filler");
    RealtimeSink again(kFastOutputSpeed, false);
    ASSERT_EQ(send({"send", "--slot", "6", a}, again).exitCode, 0);
    EXPECT_EQ(record().slot[6].sample.file, a);
    EXPECT_EQ(record().slot[5].state, RECORD_UNKNOWN);
}

// A file name cannot forge a line of the account or of slots: control characters are
// shown escaped. An unchanged sample under another path is not sent, and the record
// keeps the newest path. Erases are named in the account and counted apart.
TEST_F(RecordTruthTest, TheAccountNamesEveryItemInItsOwnLine)
{
    const std::string forged = dir->file("a\nslot 7 <- kick.wav");
    fs::copy_file(sample("plain.wav", 3000, 71), forged);
    RealtimeSink sink(kFastOutputSpeed, false);
    const CliRun run = send({"send", "--slot", "3", forged}, sink);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string shown = "slot 3 <- " + dir->file("a\\nslot 7 <- kick.wav") + "\n";
    EXPECT_NE(run.err.find(shown), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\nslot 7"), std::string::npos) << run.err;
    const CliRun listed = runCli({"slots"}, {});
    EXPECT_NE(listed.out.find("  3  " + dir->file("a\\nslot 7 <- kick.wav") + "  44100 Hz"), std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.out.find("\nslot 7"), std::string::npos) << listed.out;

    // The same sample under another name: not sent, known by its newest path.
    const CliRun renamed = send({"send", "--changed", "--slot", "3", dir->file("plain.wav")}, sink);
    EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
    EXPECT_NE(renamed.err.find("unchanged: 1 slot"), std::string::npos) << renamed.err;
    EXPECT_EQ(record().slot[3].sample.file, dir->file("plain.wav"));

    // A kit with an erase: counted apart, and named.
    const std::string kit = dir->file("kit.toml");
    const std::string text = "[slots]\n3 = \"plain.wav\"\n4 = \"\"\n8 = \"\"\n";
    writeBytes(kit, std::vector<uint8_t>(text.begin(), text.end()));
    const CliRun plan = runCli({"plan", "--json", "--kit", kit, "--all"}, {});
    const nlohmann::json planned = nlohmann::json::parse(plan.out, nullptr, false);
    EXPECT_EQ(planned.value("samples", -1), 1) << plan.out;
    EXPECT_EQ(planned.value("erases", -1), 2) << plan.out;
    const CliRun kitRun = send({"send", "--kit", kit, "--all"}, sink);
    EXPECT_EQ(kitRun.exitCode, 0) << kitRun.err;
    EXPECT_NE(kitRun.err.find("sending 1 sample and 2 erases \u00b7 "), std::string::npos) << kitRun.err;
    EXPECT_NE(kitRun.err.find("slot 4 <- erased\nslot 8 <- erased\n"), std::string::npos) << kitRun.err;
    const CliRun erase = send({"erase", "9"}, sink);
    EXPECT_EQ(erase.exitCode, 0) << erase.err;
    EXPECT_EQ(erase.err.substr(erase.err.size() - std::string("slot 9 <- erased\n").size()), "slot 9 <- erased\n")
        << erase.err;
}

// A record with one bad entry: that slot is unknown, with one warning naming it, and the
// other entries are kept; a send goes on from there.
TEST_F(RecordTruthTest, OneBadEntryCostsOnlyItsSlot)
{
    fs::create_directories(fs::path(record_path()).parent_path());
    const std::string text = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"slots\": ["
                             "{\"slot\": 5, \"state\": \"sample\", \"file\": \"/a.wav\"}, "
                             "{\"slot\": 6, \"state\": \"empty\"}]}";
    writeBytes(record_path(), std::vector<uint8_t>(text.begin(), text.end()));
    const CliRun listed = runCli({"slots"}, {});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.err, "vorlane-cli: warning: the record of the sampler had a bad entry for slot 5; it is now unknown\n");
    EXPECT_EQ(listed.out.substr(0, 12), "  6  empty\nu");
    RealtimeSink sink(kFastOutputSpeed, false);
    const CliRun run = send({"send", "--slot", "7", sample("c.wav", 3000, 81)}, sink);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(record().slot[6].state, RECORD_EMPTY);
    EXPECT_EQ(record().slot[7].sample.file, dir->file("c.wav"));
}


// A stream written by a send that does not play changes nothing; played, it puts B into
// slot 5 and the record says so, naming the stream and the item: a later send of B
// finds it unchanged, and one of A sends A.
TEST_F(RecordTruthTest, PlayingAStreamRecordsWhatItCarries)
{
    const std::string a = sample("a.wav", 3000, 91);
    const std::string b = sample("b.wav", 3000, 92);
    RealtimeSink quiet(kFastOutputSpeed, false);
    ASSERT_EQ(send({"send", "--slot", "5", a}, quiet).exitCode, 0);
    const uint32_t bytes = record().slot[5].sample.bytes; // of A, as long as B
    const std::string stream = dir->file("b stream.wav");
    const CliRun written = send({"send", "--slot", "5", b, "-o", stream}, quiet);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(record().slot[5].sample.sha256, digests[a]) << "a stream written is not played";

    RealtimeSink sink(kFastOutputSpeed);
    const CliRun played = send({"play", stream}, sink);
    const std::map<int, Received> heard = receive(sink.finish());
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.err.find("warning"), std::string::npos) << played.err;
    ASSERT_EQ(heard.count(5), 1u);
    EXPECT_EQ(heard.at(5).sha256, digests[b]);
    const SamplerRecord after = record();
    EXPECT_EQ(after.slot[5].state, RECORD_SAMPLE);
    EXPECT_EQ(after.slot[5].sample.sha256, digests[b]);
    EXPECT_EQ(after.slot[5].sample.file, stream + ", item 1");
    EXPECT_EQ(after.slot[5].sample.bytes, bytes);
    EXPECT_EQ(after.slot[5].sample.sampleRate, 44100u);
    EXPECT_EQ(after.slot[5].sample.bits, 16u);
    EXPECT_GT(after.slot[5].sample.sentAt, 0);
    EXPECT_EQ(after.unknownSlots(), SignalSlots - 1);

    const CliRun same = send({"send", "--changed", "--slot", "5", b}, quiet);
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.err.find("unchanged: 1 slot"), std::string::npos) << same.err;
    EXPECT_EQ(record().slot[5].sample.file, b) << "the newest path";
    const CliRun back = send({"send", "--changed", "--slot", "5", a}, quiet);
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_NE(back.err.find("slot 5 <- " + a), std::string::npos) << back.err;
    EXPECT_EQ(record().slot[5].sample.sha256, digests[a]);
}

// A play stopped (Ctrl-C) or killed (kill -9) at random moments: each slot as it was,
// interrupted, or the new sample, as for a send.
TEST_F(RecordTruthTest, AStoppedOrKilledPlayLeavesEachSlotTrue)
{
    const std::vector<std::string> old = {sample("a5.wav", 2000, 101), sample("a6.wav", 2000, 102),
                                          sample("a7.wav", 2000, 103)};
    const std::vector<std::string> fresh = {sample("b5.wav", 3000, 111), sample("b6.wav", 3000, 112),
                                            sample("b7.wav", 3000, 113)};
    const std::string stream = dir->file("fresh.wav");
    RealtimeSink quiet(kFastOutputSpeed, false);
    ASSERT_EQ(send({"send", "--slot", "5", fresh[0], fresh[1], fresh[2], "-o", stream}, quiet).exitCode, 0);
    std::mt19937 random(2727);
    int seen[3] = {}; // of the rounds: slots heard whole, in part, not at all
    for (int round = 0; round < 8; ++round) {
        const int signal = round % 2 ? SIGINT : SIGKILL;
        SCOPED_TRACE(std::to_string(round) + (signal == SIGINT ? " stopped" : " killed"));
        holdInRecord(5, old);
        RealtimeSink sink(kFastOutputSpeed);
        CliOptions options;
        // From before the output opens to after the last item.
        options.killAfterMilliseconds = std::uniform_int_distribution<int>(100, 2800)(random);
        options.killSignal = signal;
        const CliRun run = send({"play", stream}, sink, options);
        SCOPED_TRACE("exit " + std::to_string(run.exitCode) + ": " + run.err);
        const std::map<int, Received> heard = receive(sink.finish());
        if (signal == SIGINT) {
            EXPECT_TRUE(run.exitCode == 4 || run.exitCode == 0);
        }
        const SamplerRecord after = record();
        for (int i = 0; i < 3; ++i) {
            const int slot = 5 + i;
            SCOPED_TRACE(slot);
            const Heard got = heard.count(slot) ? heard.at(slot).heard : Heard::Nothing;
            seen[static_cast<int>(got)]++;
            expectSlotTrue(after.slot[slot], got, digests[old[i]], digests[fresh[i]]);
        }
    }
    std::cout << "[ FIGURE   ] slots heard whole " << seen[2] << ", in part " << seen[1] << ", not at all " << seen[0]
              << std::endl;
}

// Erases and all-data images in a stream are recorded as the jobs record them: an erase
// empty, the images of load-empty and load-preset (the data files, byte for byte) every
// slot empty or preset, any other image every slot unknown.
TEST_F(RecordTruthTest, ErasesAndImagesInAStreamAreRecordedAsTheJobsDo)
{
    setenv("XDG_DATA_HOME", dir->file("data").c_str(), 1);
    fs::create_directories(dir->file("data/vorlane"));
    const std::string empty = dir->file("data/vorlane/all_sample_empty.alldata");
    const std::string preset = dir->file("data/vorlane/all_sample_preset.alldata");
    writeBytes(empty, std::vector<uint8_t>(20000, 7));
    writeBytes(preset, std::vector<uint8_t>(20000, 9));
    writeBytes(dir->file("other.alldata"), std::vector<uint8_t>(20000, 5));
    const std::string b = sample("b.wav", 3000, 121);
    struct Case {
        std::vector<std::string> texts; // the stream's, for convert; empty: load-empty's
        RecordState others;             // what every slot but those below holds then
        std::map<int, RecordState> bySlot;
    };
    const Case cases[] = {
        {{}, RECORD_EMPTY, {}},
        {{"ac:" + preset, "e7:", "s9c16:" + b}, RECORD_PRESET, {{7, RECORD_EMPTY}, {9, RECORD_SAMPLE}}},
        {{"a:" + empty, "s9c16:" + b}, RECORD_EMPTY, {{9, RECORD_SAMPLE}}},
        {{"e4:", "ac:" + dir->file("other.alldata")}, RECORD_UNKNOWN, {}},
    };
    RealtimeSink quiet(kFastOutputSpeed, false);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(k);
        const std::string stream = dir->file("stream" + std::to_string(k) + ".wav");
        std::vector<std::string> make = {"load-empty", "-o", stream};
        if (!c.texts.empty()) {
            make = {"convert", stream};
            make.insert(make.end(), c.texts.begin(), c.texts.end());
        }
        ASSERT_EQ(runCli(make, {}).exitCode, 0);
        const CliRun played = send({"play", stream}, quiet);
        ASSERT_EQ(played.exitCode, 0) << played.err;
        const SamplerRecord after = record();
        for (int slot = 0; slot < SignalSlots; ++slot) {
            const RecordState state = c.bySlot.count(slot) ? c.bySlot.at(slot) : c.others;
            EXPECT_EQ(after.slot[slot].state, state) << "slot " << slot;
        }
        if (c.bySlot.count(9)) {
            EXPECT_EQ(after.slot[9].sample.sha256, digests[b]);
            EXPECT_EQ(after.slot[9].sample.file, stream + ", item " + std::to_string(c.texts.size()));
        }
    }
}

// A play that does not play changes nothing: a stream cut short (refused), another send
// holding the sampler with --no-wait, an output that cannot be opened (the first item's
// beginning recorded and taken back). Without --no-wait it waits, saying so once, and
// plays once the other has ended.
TEST_F(RecordTruthTest, APlayThatDoesNotPlayChangesNothing)
{
    const std::string a = sample("a.wav", 3000, 131);
    const std::string b = sample("b.wav", 3000, 132);
    holdInRecord(5, {a});
    const std::string stream = dir->file("b.stream.wav");
    RealtimeSink quiet(kFastOutputSpeed, false);
    ASSERT_EQ(send({"send", "--slot", "5", b, "-o", stream}, quiet).exitCode, 0);
    std::vector<uint8_t> cut = readBytes(stream);
    cut.resize(cut.size() - 4000);
    writeBytes(dir->file("cut.wav"), cut);
    const char noCard[] = "pcm.!default {\n    type hw\n    card 99\n}\n";
    writeBytes(dir->file("asound.conf"), std::vector<uint8_t>(noCard, noCard + sizeof noCard - 1));
    const std::string busy = "another send is playing into the sampler (slots 1-2)";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool samplerBusy;
        bool noOutput;
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {"cut short", {"play", dir->file("cut.wav")}, false, false, 1, "cut short"},
        {"stopped while it waits", {"play", stream}, true, false, 4, busy + "; waiting for it to end"},
        {"no output", {"play", stream}, false, true, 3, "the audio output could not be opened"},
    };
    const SamplerRecord before = record();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SamplerLock *held = nullptr;
        if (c.samplerBusy) {
            ASSERT_EQ(sampler_lock_take(record_path(), "slots 1-2", false, {}, {}, &held), SAMPLER_LOCK_TAKEN);
        }
        CliOptions options;
        if (c.samplerBusy)
            options.interruptWhen = [](const std::string &err) { return err.find("waiting for it to end") != std::string::npos; };
        if (c.noOutput)
            options.env = {"HOME=" + dir->path(), "ALSA_CONFIG_PATH=" + dir->file("asound.conf")};
        const CliRun run = c.noOutput ? runCli(c.args, options) : send(c.args, quiet, options);
        sampler_lock_release(held);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        const SamplerRecord after = record();
        for (int slot = 0; slot < SignalSlots; ++slot)
            EXPECT_EQ(record_slot_json(after, slot), record_slot_json(before, slot)) << "slot " << slot;
    }

    // Held, and let go once the play says it waits.
    SamplerLock *held = nullptr;
    ASSERT_EQ(sampler_lock_take(record_path(), "slots 1-2", false, {}, {}, &held), SAMPLER_LOCK_TAKEN);
    CliOptions waiting;
    waiting.interruptWhen = [&held](const std::string &err) {
        if (held && err.find("waiting for it to end") != std::string::npos) {
            sampler_lock_release(held);
            held = nullptr;
        }
        return false;
    };
    const CliRun waited = send({"play", stream}, quiet, waiting);
    sampler_lock_release(held);
    EXPECT_EQ(waited.exitCode, 0) << waited.err;
    const std::string words = busy + "; waiting for it to end";
    EXPECT_NE(waited.err.find(words), std::string::npos) << waited.err;
    EXPECT_EQ(waited.err.find(words, waited.err.find(words) + 1), std::string::npos) << "said once";
    EXPECT_EQ(record().slot[5].sample.sha256, digests[b]);
}

} // namespace
