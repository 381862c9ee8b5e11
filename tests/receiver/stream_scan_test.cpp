// The stream scan: a stream WAV checked whole before it plays, and what each of its items
// would put into the sampler, for streams the converter makes and for files that only
// look like them.
#include "scan/scan.h"

#include "job/played_stream.h"
#include "stream_files.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

using ScanHandle = std::unique_ptr<StreamScan, decltype(&scan_free)>;

ScanHandle scanOf(const std::string &path, ScanStop stop = nullptr, void *stopData = nullptr)
{
    StreamScan *scan = nullptr;
    scan_file(&scan, path.c_str(), stop, stopData);
    return ScanHandle(scan, scan_free);
}

// A command of the conversion language, as a job holds one.
class TextCommand : public Command
{
public:
    explicit TextCommand(std::string text) : text(std::move(text)) {}
    const char *getCommandText() override { return text.c_str(); }

private:
    std::string text;
};

std::string sha256(const uint8_t *bytes, size_t count)
{
    return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(bytes), static_cast<int>(count)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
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

class StreamScanTest : public testing::Test
{
protected:
    // Plays the commands' stream into a stream WAV, as a job plays it, and keeps where
    // each item's header began in it.
    std::string jobStream(const std::vector<std::string> &texts, std::vector<uint64_t> *headers)
    {
        std::vector<std::unique_ptr<TextCommand>> owned;
        std::vector<Command *> commands;
        for (const std::string &text : texts) {
            owned.push_back(std::make_unique<TextCommand>(text));
            commands.push_back(owned.back().get());
        }
        SilentConverter converter;
        EXPECT_EQ(converter.load(commands), Converter::ConvertOk);
        ConverterStream stream;
        EXPECT_EQ(stream.start(commands), StatusOk);
        std::vector<int16_t> samples(2 * static_cast<size_t>(stream.length()));
        stream.read(samples.data(), stream.length());
        for (size_t k = 0; k < stream.items().size(); ++k)
            headers->push_back(stream.headerFrame(k));
        const std::string path = dir.file("stream.wav");
        writeBytes(path, pcm16Wav(2, 44100, samples));
        return path;
    }

    // A mono 16-bit WAV of a tone, and the sample data the sampler is to hold.
    std::string source(const std::string &name, size_t count, uint32_t seed, std::vector<uint8_t> *data)
    {
        const std::vector<int16_t> samples = toneSamples(count, seed);
        *data = littleEndian(samples);
        writeBytes(dir.file(name), pcm16Wav(1, 22050, samples));
        return dir.file(name);
    }

    TempDir dir;
};

// Seven items of every kind that goes into a slot, a pattern or every slot, the first two
// long enough that the signal is read in many windows (a plain sample's blocks have no
// gap longer than the short one between them): each is found where the job's stream put
// it, and a sample's or an image's identity is that of the data it sends.
TEST_F(StreamScanTest, ItsItemsAreWhereTheJobPlaysThemAndSayWhatTheSamplerStores)
{
    std::vector<uint8_t> longData;
    std::vector<uint8_t> shortData;
    const std::string longFile = source("long.wav", 3 * 22050, 1, &longData);
    const std::string shortFile = source("short.wav", 2000, 2, &shortData);
    writeBytes(dir.file("pattern.bin"), randomBytes(SignalPatternBytes, 3));
    const std::vector<uint8_t> image = randomBytes(SignalAllDataPrefix + 3000, 5);
    writeBytes(dir.file("image.alldata"), image);
    std::vector<uint64_t> headers;
    const std::string stream = jobStream({"s3c16:" + longFile, "s4:" + longFile, "s5c10:" + shortFile, "e7:",
                                          "p2:" + dir.file("pattern.bin"), "ac:" + dir.file("image.alldata"),
                                          "a:" + dir.file("image.alldata")},
                                         &headers);

    const ScanHandle scan = scanOf(stream);

    ASSERT_EQ(scan_result(scan.get()), SCAN_OK) << scan_reason(scan.get());
    EXPECT_STREQ(scan_reason(scan.get()), "");
    ASSERT_EQ(scan_item_count(scan.get()), 7u);
    ASSERT_EQ(headers.size(), 7u);
    EXPECT_GT(scan_frames(scan.get()), 6u << 19) << "read in several windows";
    struct Expected {
        ItemType kind;
        uint32_t number;
        std::string sha256;
        uint32_t bytes;
        uint32_t bits;
        uint32_t rate;
    };
    const uint32_t imageBytes = static_cast<uint32_t>(image.size());
    const Expected expected[] = {
        {SampleCompressed, 3, sha256(longData.data(), longData.size()), static_cast<uint32_t>(longData.size()), 16,
         22050},
        {SamplePlain, 4, sha256(longData.data(), longData.size()), static_cast<uint32_t>(longData.size()), 0, 22050},
        {SampleCompressed, 5, "", static_cast<uint32_t>(shortData.size()), 10, 22050},
        {SampleErase, 7, "", 0, 0, 0},
        {Pattern, 1, "", 0, 0, 0}, // p2: the second pattern
        {AllCompressed, 0xFF, sha256(image.data(), image.size()), imageBytes, 0, 0},
        {AllPlain, 0xFF, sha256(image.data(), image.size()), imageBytes, 0, 0},
    };
    for (uint32_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const ScanItem *item = scan_item(scan.get(), k);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->known, 1);
        EXPECT_EQ(item->headerKnown, 1);
        EXPECT_EQ(item->kind, expected[k].kind);
        EXPECT_EQ(item->number, expected[k].number);
        EXPECT_EQ(item->headerFrame, headers[k]);
        EXPECT_EQ(item->endFrame, k + 1 < 7 ? headers[k + 1] : scan_frames(scan.get()));
        EXPECT_EQ(item->bytes, expected[k].bytes);
        EXPECT_EQ(item->bits, expected[k].bits);
        EXPECT_EQ(item->sampleRate, expected[k].rate);
        if (!expected[k].sha256.empty()) {
            EXPECT_EQ(item->sha256, expected[k].sha256);
        }
    }
    // Below 16 bits the sampler stores each sample cut to its depth: another identity.
    EXPECT_EQ(strlen(scan_item(scan.get(), 2)->sha256), 64u);
    EXPECT_NE(scan_item(scan.get(), 2)->sha256, sha256(shortData.data(), shortData.size()));
    EXPECT_EQ(scan_item(scan.get(), 7), nullptr);
}

// The frames of a stream of two compressed samples, as the converter writes them.
Frames twoSamples(const TempDir &dir)
{
    writeBytes(dir.file("a.wav"), pcm16Wav(1, 22050, toneSamples(3000, 4)));
    return convertToFrames(dir.file("converted.wav"), {"s1c16:" + dir.file("a.wav"), "s2c16:" + dir.file("a.wav")});
}

std::vector<uint8_t> framesBytes(const Frames &frames, size_t from, size_t to)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 2 * from; i < 2 * to; ++i) {
        const int16_t s = static_cast<int16_t>(lrintf(frames[i] * 32768.0f));
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

struct Hidden {
    const char *what;
    std::vector<uint8_t> bytes; // empty: a FIFO
    ScanResult result;
    std::string reason;
    // The items found: for each, whether it is known (-1: none listed at all).
    std::vector<int> known;
};

// Whatever a file hides, the scan finds it before a frame is played, and says what.
TEST_F(StreamScanTest, AStreamThatHidesItsEndIsRefusedWithTheReason)
{
    const Frames frames = twoSamples(dir);
    const size_t length = frames.size() / 2;
    std::vector<uint64_t> headers;
    {
        const ScanHandle whole = scanOf(dir.file("converted.wav"));
        ASSERT_EQ(scan_result(whole.get()), SCAN_OK) << scan_reason(whole.get());
        ASSERT_EQ(scan_item_count(whole.get()), 2u);
        headers = {scan_item(whole.get(), 0)->headerFrame, scan_item(whole.get(), 1)->headerFrame};
    }
    const size_t half = length / 2;
    std::vector<uint8_t> damaged = framesBytes(frames, 0, length);
    // A stretch of silence in the middle of the second item's blocks.
    const size_t middle = (headers[1] + length - SignalTrailerFrames) / 2;
    std::fill(damaged.begin() + 4 * static_cast<long>(middle), damaged.begin() + 4 * static_cast<long>(middle + 2000),
              0);
    std::vector<float> music;
    for (size_t i = 0; i < 3 * 44100; ++i) {
        music.push_back(static_cast<float>(0.3 * sin(i * 0.0314) + 0.2 * sin(i * 0.0471)));
        music.push_back(static_cast<float>(0.3 * sin(i * 0.0397)));
    }
    const Hidden cases[] = {
        {"two data chunks",
         wavHeader(2, 44100, 16)
             .tag("data")
             .u32(static_cast<uint32_t>(4 * half))
             .raw(framesBytes(frames, 0, half))
             .tag("data")
             .u32(static_cast<uint32_t>(4 * (length - half)))
             .raw(framesBytes(frames, half, length))
             .done(),
         SCAN_ERROR_DATA_CHUNKS, "its data is split into 2 data chunks", {}},
        {"a LIST chunk and the data 100 bytes short",
         wavHeader(2, 44100, 16)
             .tag("LIST")
             .u32(392)
             .raw(std::vector<uint8_t>(392))
             .tag("data")
             .u32(static_cast<uint32_t>(4 * length))
             .raw([&] {
                 std::vector<uint8_t> bytes = framesBytes(frames, 0, length);
                 bytes.resize(bytes.size() - 100);
                 return bytes;
             }())
             .done(),
         SCAN_ERROR_CUT_SHORT, "cut short: its data chunk says " + std::to_string(length) + " frames, the file holds " +
                                   std::to_string(length - 25) + " of them",
         {}},
        {"cut in the second item, its header written to match",
         pcm16Frames(Frames(frames.begin(), frames.begin() + 2 * static_cast<long>(headers[1] + 10000)), 44100),
         SCAN_ERROR_ITEM, "item 2 of the stream (sample for slot 2) is not whole: ", {1, 0}},
        {"cut after the first item, in the gap before the second",
         pcm16Frames(Frames(frames.begin(), frames.begin() + 2 * static_cast<long>(headers[1] - 1000)), 44100),
         SCAN_ERROR_CUT_SHORT, "cut short: its last item (sample for slot 1) announces another", {1}},
        {"cut in the gap after the last item", pcm16Frames(Frames(frames.begin(), frames.end() - 2 * 100), 44100),
         SCAN_ERROR_CUT_SHORT, "cut short: the gap after its last item lacks 100 frames", {1, 1}},
        {"silence in an item",
         wavHeader(2, 44100, 16).tag("data").u32(static_cast<uint32_t>(damaged.size())).raw(damaged).done(),
         SCAN_ERROR_ITEM, "item 2 of the stream (sample for slot 2) is not whole: ", {1, 0}},
        {"music", pcm16Frames(music, 44100), SCAN_ERROR_NO_SIGNAL, "not a stream of the sampler's signal", {}},
        {"32-bit float", floatFrames(frames, 44100), SCAN_ERROR_FORMAT,
         "not a stream WAV (44100 Hz, 2 channels, 32-bit float; a stream is 44100 Hz, 2 channels, 16 bits)", {}},
        {"no data chunk", wavHeader(2, 44100, 16).done(), SCAN_ERROR_DATA_CHUNKS,
         "not a stream WAV: it has no data chunk", {}},
        {"a FIFO", {}, SCAN_ERROR_READ, "not a regular file", {}},
    };
    for (const Hidden &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("hidden.wav");
        unlink(path.c_str());
        if (c.bytes.empty())
            mkfifo(path.c_str(), 0600);
        else
            writeBytes(path, c.bytes);

        const ScanHandle scan = scanOf(path);

        EXPECT_EQ(scan_result(scan.get()), c.result) << scan_reason(scan.get());
        EXPECT_EQ(std::string(scan_reason(scan.get())).rfind(c.reason, 0), 0u) << scan_reason(scan.get());
        std::vector<int> known;
        for (uint32_t k = 0; k < scan_item_count(scan.get()); ++k)
            known.push_back(scan_item(scan.get(), k)->known);
        EXPECT_EQ(known, c.known);
    }
}

// The stop is asked before each window of the signal is read.
TEST_F(StreamScanTest, AStopEndsTheScan)
{
    twoSamples(dir);
    int asked = 0;
    const ScanHandle scan =
        scanOf(dir.file("converted.wav"), [](void *count) { return ++*static_cast<int *>(count) > 0; }, &asked);

    EXPECT_EQ(scan_result(scan.get()), SCAN_STOPPED);
    EXPECT_STREQ(scan_reason(scan.get()), "stopped");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(scan_item_count(scan.get()), 0u);
}


// What the record learns of each item found (job_scanned_items): a sample its identity,
// under the stream's name and the item's place; an erase, and the images of the load
// jobs (their data files, byte for byte, plain or compressed), what those jobs record;
// any other image every slot unknown; a pattern nothing. An item that is not whole makes
// its slot unknown, one with no intact header every slot.
TEST_F(StreamScanTest, TheRecordLearnsWhatEachItemPutsIntoTheSampler)
{
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    std::filesystem::create_directories(dir.file("data/vorlane"));
    const std::string empty = dir.file("data/vorlane/all_sample_empty.alldata");
    const std::string preset = dir.file("data/vorlane/all_sample_preset.alldata");
    writeBytes(empty, std::vector<uint8_t>(20000, 7));
    writeBytes(preset, randomBytes(20000, 8));
    writeBytes(dir.file("other.alldata"), std::vector<uint8_t>(20000, 5));
    writeBytes(dir.file("pattern.bin"), randomBytes(SignalPatternBytes, 3));
    std::vector<uint8_t> data;
    const std::string file = source("a.wav", 2000, 6, &data);
    std::vector<uint64_t> headers;
    const std::string stream = jobStream({"s3c16:" + file, "e7:", "ac:" + empty, "a:" + preset,
                                          "ac:" + dir.file("other.alldata"), "p2:" + dir.file("pattern.bin")},
                                         &headers);
    const ScanHandle scan = scanOf(stream);
    ASSERT_EQ(scan_result(scan.get()), SCAN_OK) << scan_reason(scan.get());
    const std::vector<PlayedItem> items = job_scanned_items(scan.get(), "/streams/s.wav");
    struct Expected {
        bool recorded;
        RecordItem::Kind kind;
        int slot;
    };
    const Expected expected[] = {
        {true, RecordItem::Sample, 3},     {true, RecordItem::Erase, 7},      {true, RecordItem::AllEmpty, 0},
        {true, RecordItem::AllPreset, 0}, {true, RecordItem::AllUnknown, 0}, {false, RecordItem::Unknown, 0},
    };
    ASSERT_EQ(items.size(), 6u);
    for (size_t k = 0; k < items.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(items[k].recorded, expected[k].recorded);
        if (expected[k].recorded) {
            EXPECT_EQ(items[k].item.kind, expected[k].kind);
            EXPECT_EQ(items[k].item.slot, expected[k].slot);
        }
    }
    const RecordSample &sample = items[0].item.sample;
    EXPECT_EQ(sample.file, "/streams/s.wav, item 1");
    EXPECT_EQ(sample.sha256, sha256(data.data(), data.size()));
    EXPECT_EQ(sample.bytes, data.size());
    EXPECT_EQ(sample.sampleRate, 22050u);
    EXPECT_EQ(sample.bits, 16u);
    EXPECT_EQ(job_slots_played(items), "every slot");
    EXPECT_EQ(job_slots_played(std::vector<PlayedItem>(items.begin(), items.begin() + 2)), "slots 3, 7");

    // The second of two samples damaged: silence amid its blocks, or its header block
    // upside down.
    const Frames frames = twoSamples(dir);
    const ScanHandle whole = scanOf(dir.file("converted.wav"));
    ASSERT_EQ(scan_item_count(whole.get()), 2u);
    const size_t second = scan_item(whole.get(), 1)->headerFrame;
    const size_t middle = (second + frames.size() / 2 - SignalTrailerFrames) / 2;
    struct Damage {
        const char *what;
        size_t from, to;
        float factor;
        RecordItem::Kind kind;
    };
    const Damage damages[] = {
        {"silence amid its blocks", middle, middle + 2000, 0.0f, RecordItem::Unknown},
        {"its header upside down", second + 150, second + 250, -1.0f, RecordItem::AllUnknown},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        Frames damaged = frames;
        for (size_t i = 2 * damage.from; i < 2 * damage.to; ++i)
            damaged[i] *= damage.factor;
        writeBytes(dir.file("damaged.wav"), pcm16Frames(damaged, 44100));
        const ScanHandle found = scanOf(dir.file("damaged.wav"));
        EXPECT_EQ(scan_result(found.get()), SCAN_ERROR_ITEM) << scan_reason(found.get());
        const std::vector<PlayedItem> learnt = job_scanned_items(found.get(), "/d.wav");
        ASSERT_EQ(learnt.size(), 2u);
        EXPECT_EQ(learnt[0].item.kind, RecordItem::Sample);
        EXPECT_EQ(learnt[0].item.slot, 1);
        EXPECT_TRUE(learnt[1].recorded);
        EXPECT_EQ(learnt[1].item.kind, damage.kind);
        if (damage.kind == RecordItem::Unknown) {
            EXPECT_EQ(learnt[1].item.slot, 2);
        }
    }
}

} // namespace
