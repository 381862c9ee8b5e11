/*
 * Exercises the sample stream encoder end to end. Items described as StreamData are either started
 * together with SampleStream_Start, or made ready one at a time with SampleStream_Ready and then
 * started with SampleStream_StartReady. Frames are then pulled with SampleStream_GetSample until
 * it stops returning StatusOk, and the handle is closed once with SampleStream_End. The encode and
 * encodeReady helpers collect every frame. headerAt and dataBlockAt turn cycles back into bytes
 * through decodeCycles and check the marker, ECC and CRC-16 against StreamFunc. The tests cover
 * input checks, announced against produced frame counts, header fields, payload byte order and
 * zero fill, handle checks, and whether both start paths give identical frames.
 */
#include "encoder/sample_stream.h"
#include "encoder/stream_func.h"
#include "stream_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <vector>

namespace {

// Start-mark cycle of the first header. A cycle is 8 frames, as the ItemsBegun test shows by
// comparing frame indices with kLeaderCycles * 8.
constexpr size_t kLeaderCycles = 10000;
// Groups decoded for a header block: marker, 32 bytes and 2 CRC bytes, 35 bytes in all.
constexpr size_t kHeaderGroups = 47;
// Groups decoded for a data block: marker, 256 bytes, 3 ECC bytes and 2 CRC bytes, 262 bytes in
// all.
constexpr size_t kDataGroups = 350;
// Cycles from a header's start mark to its end: the 2 start-mark cycles plus the groups. The next
// item's leader begins right after.
constexpr size_t kHeaderCycles = 2 + kHeaderGroups;

// Only the type and slot are set; data, size and every other field stay zero.
StreamData erase(uint32_t slot)
{
    StreamData item = {};
    item.type = SampleErase;
    item.number = slot;
    return item;
}

// Result of one encoding run. announced is the count written by the start call, kept for
// comparison with frames.size().
struct Stream {
    EncodeStatus status = StatusOk;
    uint32_t announced = 0;
    std::vector<StereoFrame> frames; // as many as the encoder produced
};

// Starts the items, drains every frame, then checks that one more GetSample returns
// StatusNoMoreFrames and leaves its outputs alone. If the start fails, the status is returned with
// no frames and no End call, since no handle was made.
Stream encode(const std::vector<StreamData> &items)
{
    Stream stream;
    SampleStream *handle = nullptr;
    stream.status = SampleStream_Start(&handle, items.data(), static_cast<uint32_t>(items.size()), 0, &stream.announced);
    if (stream.status != StatusOk)
        return stream;
    StereoFrame frame;
    // The loop ends on the first status other than StatusOk, so frames holds exactly what the
    // encoder produced.
    while (SampleStream_GetSample(handle, &frame.left, &frame.right) == StatusOk)
        stream.frames.push_back(frame);
    // Past the end nothing is written.
    StereoFrame untouched = {123, -456};
    EXPECT_EQ(SampleStream_GetSample(handle, &untouched.left, &untouched.right), StatusNoMoreFrames);
    EXPECT_EQ(untouched.left, 123);
    EXPECT_EQ(untouched.right, -456);
    EXPECT_EQ(SampleStream_End(handle), StatusOk);
    return stream;
}

// The header block at a cycle: block marker, 32 bytes, CRC-16 (little-endian).
std::vector<uint8_t> headerAt(const Stream &stream, size_t startMarkCycle)
{
    // Decoding starts two cycles after the start mark, which skips the mark itself.
    const std::vector<uint8_t> bytes = decodeCycles(stream.frames, startMarkCycle + 2, kHeaderGroups);
    EXPECT_EQ(bytes[0], 0xA9) << "block marker";
    const std::vector<uint8_t> block(bytes.begin() + 1, bytes.begin() + 33);
    // The CRC covers the 32 header bytes only, not the marker, and is stored low byte first at
    // index 33.
    EXPECT_EQ(bytes[33] | bytes[34] << 8, StreamFunc_CalculateCrc16(block.data(), block.size()));
    return block;
}

// A data block at a cycle: marker, 256 bytes, ECC (24 bits), CRC-16.
std::vector<uint8_t> dataBlockAt(const Stream &stream, size_t startMarkCycle)
{
    const std::vector<uint8_t> bytes = decodeCycles(stream.frames, startMarkCycle + 2, kDataGroups);
    EXPECT_EQ(bytes[0], 0xA9) << "block marker";
    const std::vector<uint8_t> block(bytes.begin() + 1, bytes.begin() + 257);
    // The ECC over the 256 data bytes is stored as 24 bits, low byte first. The CRC follows at 260
    // and 261.
    EXPECT_EQ(bytes[257] | bytes[258] << 8 | bytes[259] << 16u, StreamFunc_CalculateEcc(block.data(), 256));
    EXPECT_EQ(bytes[260] | bytes[261] << 8, StreamFunc_CalculateCrc16(block.data(), 256));
    return block;
}

// Each case runs through both SampleStream_Start and SampleStream_Count, which must agree on
// status and count.
TEST(SampleStreamStart, RefusesBadItemsWithTheFirstFailingCheck)
{
    std::vector<uint8_t> payload(70000, 0x11);
    auto item = [&](int type, uint32_t number, uint32_t size, uint32_t bits) {
        StreamData d = {};
        d.type = static_cast<ItemType>(type);
        d.data = payload.data();
        d.number = number;
        d.size = size;
        d.compressionBits = bits;
        d.sampleRate = 44100;
        return d;
    };
    struct Case {
        const char *what;
        std::vector<StreamData> items;
        EncodeStatus status;
    };
    // The cases bracket each limit: 0 and 110 items are refused and 109 accepted. Slot 100 is
    // refused for samples and erases. Pattern 10 is refused, pattern 9 accepted. 7 and 17 bits are
    // refused for compressed items but ignored for plain ones. All-data images shorter than 16384
    // bytes are refused. Type 6 is refused. In the last case the pattern's number check fails
    // before the later bad type is reached.
    const Case cases[] = {
        {"no items", {}, StatusBadCount},
        {"110 items", std::vector<StreamData>(110, erase(1)), StatusBadCount},
        {"109 items", std::vector<StreamData>(109, erase(1)), StatusOk},
        {"sample slot 100", {item(SamplePlain, 100, 100, 0)}, StatusNumberOutOfRange},
        {"erase slot 100", {item(SampleErase, 100, 0, 0)}, StatusNumberOutOfRange},
        {"pattern 10", {item(Pattern, 10, 2624, 0)}, StatusNumberOutOfRange},
        {"pattern 9", {item(Pattern, 9, 2624, 0)}, StatusOk},
        {"7 bits", {item(SampleCompressed, 1, 100, 7)}, StatusBitsOutOfRange},
        {"17 bits", {item(SampleCompressed, 1, 100, 17)}, StatusBitsOutOfRange},
        {"bits ignored when plain", {item(SamplePlain, 1, 100, 17)}, StatusOk},
        {"all-data 16383", {item(AllPlain, 0, 16383, 0)}, StatusAllDataTooSmall},
        {"all-data compressed 16383", {item(AllCompressed, 0, 16383, 16)}, StatusAllDataTooSmall},
        {"all-data compressed 3 bits", {item(AllCompressed, 0, 16384, 3)}, StatusBitsOutOfRange},
        {"type 6", {item(6, 0, 0, 0)}, StatusBadType},
        {"first failure wins", {erase(1), item(Pattern, 12, 2624, 0), item(6, 0, 0, 0)}, StatusNumberOutOfRange},
    };
    for (const Case &c : cases) {
        SampleStream *handle = nullptr;
        // Preset to 77 so that a failing start can be seen to leave the count unwritten.
        uint32_t frames = 77;
        const EncodeStatus status =
            SampleStream_Start(&handle, c.items.data(), static_cast<uint32_t>(c.items.size()), 0, &frames);
        EXPECT_EQ(status, c.status) << c.what;
        // Counting alone checks the same and announces the same.
        uint32_t counted = 77;
        // Count checks the items the same way without making a handle, and writes the same frame
        // count.
        EXPECT_EQ(SampleStream_Count(c.items.data(), static_cast<uint32_t>(c.items.size()), &counted), c.status)
            << c.what;
        EXPECT_EQ(counted, frames) << c.what;
        if (status == StatusOk) {
            EXPECT_EQ(SampleStream_End(handle), StatusOk);
        } else {
            // On failure no handle is handed out and the count keeps its preset value.
            EXPECT_EQ(handle, nullptr) << c.what;
            EXPECT_EQ(frames, 77u) << c.what;
        }
    }
}

TEST(SampleStreamFrames, ExactCountsAreProducedInFull)
{
    std::vector<uint8_t> pattern(2624, 0x5A);
    std::vector<uint8_t> image(16384, 0x33);
    StreamData patternItem = {Pattern, pattern.data(), 3, 2624, 0, 0, 0};
    StreamData allItem = {AllPlain, image.data(), 0, 16384, 0, 0, 0};
    StreamData shortSample = {SamplePlain, image.data(), 3, 4094, 0, 44100, 0};
    struct Case {
        const char *what;
        StreamData item;
        uint32_t frames;
    };
    // Frames per cycle is 8. 80392 is 8 * (kLeaderCycles + kHeaderCycles), and 3096 is 8 * (2 +
    // kDataGroups + 35) per data block. Erase is 80392 + 24000. Pattern is 104392 + 11 * 3096 =
    // 138448, since 2624 bytes fill 11 blocks of 256. The 4094-byte sample needs 16 blocks.
    const Case cases[] = {
        {"erase", erase(5), 104392},
        {"pattern", patternItem, 138448},
        {"all-data of 64 blocks", allItem, 80392 + 3096 * 64 + 119720 + 24000},
        {"sample of 4094 bytes", shortSample, 80392 + 3096 * 16 + 7720 + 24000},
    };
    for (const Case &c : cases) {
        const Stream stream = encode({c.item});
        EXPECT_EQ(stream.announced, c.frames) << c.what;
        EXPECT_EQ(stream.frames.size(), c.frames) << c.what;
    }
}

// 169368 = 80392 + 3096 * 16 + 2 * 7720 + 24000. That is one 7720 term more than the 4094-byte
// case, so the stream ends 7720 frames short of its announcement.
TEST(SampleStreamFrames, LongItemsAnnounceAnUpperBound)
{
    std::vector<uint8_t> payload(4095, 0x42);
    const StreamData item = {SamplePlain, payload.data(), 0, 4095, 0, 44100, 0};
    const Stream stream = encode({item});
    EXPECT_EQ(stream.announced, 169368u);
    // Only the long gap before the first block is placed.
    EXPECT_EQ(stream.frames.size(), 169368u - 7720u);
}

TEST(SampleStreamFrames, StreamsStartWithIdenticalChannels)
{
    // Checked over the first 16 frames, two cycles of leader.
    const Stream stream = encode({erase(0)});
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(stream.frames[i].left, stream.frames[i].right) << i;
}

TEST(SampleStreamHeader, EraseHeaderBlock)
{
    const Stream stream = encode({erase(42)});
    // Index 20 holds 0x10, the kind of a last item, and index 21 holds the slot 42.
    const std::vector<uint8_t> expected = {0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53, 0x54, 0x45, 0x4D,
                                           0x20, 0x46, 0x49, 0x4C, 0x45, 0xB8, 0x33, 0x00, 0xFF, 0x10, 42,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x40};
    EXPECT_EQ(headerAt(stream, kLeaderCycles), expected);
}

// A header's kind byte at index 20 gains 1 when another item follows, so only the last item keeps
// its base kind.
TEST(SampleStreamHeader, FollowMarkOnAllButTheLastItem)
{
    std::vector<uint8_t> image(16384, 0x01);
    const StreamData all = {AllCompressed, image.data(), 0, 16384, 16, 0, 0};
    const Stream stream = encode({erase(1), all, erase(2)});
    const std::vector<uint8_t> first = headerAt(stream, kLeaderCycles);
    EXPECT_EQ(first[20], 0x11);
    // The all-data image of exactly the prefix size travels plain: kind 0x01, +1 followed.
    const size_t second = kLeaderCycles + kHeaderCycles + kLeaderCycles;
    const std::vector<uint8_t> allHeader = headerAt(stream, second);
    EXPECT_EQ(allHeader[20], 0x02);
    EXPECT_EQ(allHeader[21], 0xFF);
    EXPECT_EQ(allHeader[22], 0xFF);
    EXPECT_EQ(allHeader[23], 0xFF);
    // The image size occupies indices 24 to 26, low byte first.
    EXPECT_EQ(allHeader[24] | allHeader[25] << 8 | allHeader[26] << 16, 16384);
    // 64 blocks, the first behind a long gap of 15000 cycles.
    const size_t third = second + kHeaderCycles + 15000 + 63 * 35 + 64 * (2 + kDataGroups) + kLeaderCycles;
    const std::vector<uint8_t> last = headerAt(stream, third);
    EXPECT_EQ(last[20], 0x10);
    EXPECT_EQ(last[21], 2);
}

// Both byte orders are run. Big-endian input must arrive with each byte pair swapped, so sent byte
// i equals payload[i ^ 1].
TEST(SampleStreamData, PlainSampleBlocksFollowALongGap)
{
    std::vector<uint8_t> payload(300);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int32_t order : {LittleEndian, BigEndian}) {
        const StreamData item = {SamplePlain, payload.data(), 7, 300, 0, 31250, order};
        const Stream stream = encode({item});
        const std::vector<uint8_t> header = headerAt(stream, kLeaderCycles);
        EXPECT_EQ(header[20], 0x10);
        EXPECT_EQ(header[21], 7);
        EXPECT_EQ(header[24] | header[25] << 8, 300);
        // Index 30 and 31 carry the rate code, little-endian.
        EXPECT_EQ(header[30] | header[31] << 8, 0x4000) << "31250 Hz";

        // The first data block's start mark lies 1000 cycles after the header ends.
        const size_t first = kLeaderCycles + kHeaderCycles + 1000;
        const std::vector<uint8_t> block = dataBlockAt(stream, first);
        // The second block starts after the first block's 2 + kDataGroups cycles and a 35-cycle
        // gap.
        const std::vector<uint8_t> lastBlock = dataBlockAt(stream, first + 2 + kDataGroups + 35);
        for (size_t i = 0; i < 300; ++i) {
            const size_t from = order == BigEndian ? i ^ 1 : i;
            const uint8_t sent = i < 256 ? block[i] : lastBlock[i - 256];
            ASSERT_EQ(sent, payload[from]) << "byte " << i << " order " << order;
        }
        // The last block carries 300 - 256 = 44 payload bytes; indices 44 to 255 must be zero.
        for (size_t i = 300 - 256; i < 256; ++i)
            EXPECT_EQ(lastBlock[i], 0) << "zero fill at " << i;
    }
}

// A zeroed buffer and a null pointer are both refused as handles, and the output samples are left
// untouched.
TEST(SampleStreamHandle, RefusesWhatIsNotAHandle)
{
    alignas(16) uint8_t garbage[4096] = {};
    SampleStream *notAHandle = reinterpret_cast<SampleStream *>(garbage);
    int16_t left = 1;
    int16_t right = 2;
    EXPECT_EQ(SampleStream_GetSample(notAHandle, &left, &right), StatusBadHandle);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 2);
    EXPECT_EQ(SampleStream_End(notAHandle), StatusBadHandle);
    EXPECT_EQ(SampleStream_GetSample(nullptr, &left, &right), StatusBadHandle);
}

// Ready items held by RAII, so that a failed assertion leaks nothing.
struct ReadyDeleter {
    // Returns the ready item to the encoder through SampleStream_ReadyRelease.
    void operator()(SampleStreamItem *ready) const { SampleStream_ReadyRelease(ready); }
};
using ReadyItem = std::unique_ptr<SampleStreamItem, ReadyDeleter>;

// The stream of items made ready one by one, and for each item the frame at which
// SampleStream_ItemsBegun first counts it.
struct ReadyStream {
    Stream stream;
    std::vector<size_t> begun;
};

// Makes each item ready on its own and adds up its frames. Expects StartReady to announce that sum
// plus SampleStreamTrailerFrames. For each item, it records the frame index at which ItemsBegun
// first counts it.
ReadyStream encodeReady(const std::vector<StreamData> &items)
{
    ReadyStream result;
    // owned keeps every ready item alive until this function returns, after End has run. ready is
    // the plain pointer array StartReady takes.
    std::vector<ReadyItem> owned;
    std::vector<SampleStreamItem *> ready;
    uint32_t framesOfItems = 0;
    for (const StreamData &item : items) {
        SampleStreamItem *one = nullptr;
        result.stream.status = SampleStream_Ready(&item, &one, nullptr, nullptr);
        // Items made ready so far are released by owned on this early return.
        if (result.stream.status != StatusOk)
            return result;
        owned.emplace_back(one);
        ready.push_back(one);
        framesOfItems += SampleStream_ReadyFrames(one);
    }
    SampleStream *handle = nullptr;
    result.stream.status = SampleStream_StartReady(&handle, ready.data(), static_cast<uint32_t>(ready.size()), 0,
                                                   &result.stream.announced);
    if (result.stream.status != StatusOk)
        return result;
    EXPECT_EQ(result.stream.announced, framesOfItems + SampleStreamTrailerFrames);
    StereoFrame frame;
    for (;;) {
        uint32_t begun = 0;
        EXPECT_EQ(SampleStream_ItemsBegun(handle, &begun), StatusOk);
        // ItemsBegun is read before each GetSample, and once more after the last, so begun[k] is
        // the index of the first frame produced once item k counted.
        while (result.begun.size() < begun)
            result.begun.push_back(result.stream.frames.size());
        if (SampleStream_GetSample(handle, &frame.left, &frame.right) != StatusOk)
            break;
        result.stream.frames.push_back(frame);
    }
    EXPECT_EQ(SampleStream_End(handle), StatusOk);
    return result;
}

// Repeatable byte noise from a linear congruential generator. Each byte is bits 16 to 23 of the
// state.
std::vector<uint8_t> noiseBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed;
    for (uint8_t &byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Each case is encoded through Start, through Ready and StartReady, and counted alone. All three
// must give the same count, and both streams must give the same frames byte for byte.
TEST(SampleStreamReady, ReadyItemsMakeTheStreamStartMakes)
{
    const std::vector<uint8_t> noise = noiseBytes(90000, 7);
    std::vector<uint8_t> ramp(60000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i / 2 % 256);
    std::vector<uint8_t> image(16384 + 40000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i % 13);
    std::vector<uint8_t> pattern(2624, 0x5A);
    const StreamData compressedRamp = {SampleCompressed, ramp.data(), 4, 60000, 12, 22050, BigEndian};
    const StreamData compressedNoise = {SampleCompressed, noise.data(), 5, 90000, 16, 44100, LittleEndian};
    // One byte is less than one 16-bit sample, so this sample compresses to an empty run.
    const StreamData emptyCompressed = {SampleCompressed, noise.data(), 6, 1, 16, 44100, LittleEndian};
    const StreamData plain = {SamplePlain, noise.data(), 7, 9000, 0, 31250, LittleEndian};
    const StreamData all = {AllCompressed, image.data(), 0, static_cast<uint32_t>(image.size()), 16, 0, 0};
    const StreamData prefixOnly = {AllCompressed, image.data(), 0, 16384, 16, 0, 0};
    const StreamData patternItem = {Pattern, pattern.data(), 2, 2624, 0, 0, 0};
    struct Case {
        const char *what;
        std::vector<StreamData> items;
    };
    const Case cases[] = {
        {"compressed samples and an erase", {compressedRamp, erase(9), compressedNoise}},
        {"an empty compressed sample", {emptyCompressed}},
        {"plain sample and pattern", {plain, patternItem}},
        {"compressed all-data image", {all}},
        {"all-data image of the prefix alone, then a sample", {prefixOnly, compressedRamp}},
    };
    for (const Case &c : cases) {
        const Stream started = encode(c.items);
        const ReadyStream ready = encodeReady(c.items);
        uint32_t counted = 0;
        EXPECT_EQ(SampleStream_Count(c.items.data(), static_cast<uint32_t>(c.items.size()), &counted), StatusOk);
        ASSERT_EQ(started.status, StatusOk) << c.what;
        ASSERT_EQ(ready.stream.status, StatusOk) << c.what;
        EXPECT_EQ(ready.stream.announced, started.announced) << c.what;
        EXPECT_EQ(counted, started.announced) << c.what;
        ASSERT_EQ(ready.stream.frames.size(), started.frames.size()) << c.what;
        EXPECT_EQ(memcmp(ready.stream.frames.data(), started.frames.data(), started.frames.size() * sizeof(StereoFrame)),
                  0)
            << c.what;
        // By the end, every item has been counted as begun.
        EXPECT_EQ(ready.begun.size(), c.items.size()) << c.what;
    }
}

TEST(SampleStreamReady, ItemsBegunCountsEachItemAtItsHeader)
{
    std::vector<uint8_t> payload(4094, 0x42);
    std::vector<uint8_t> pattern(2624, 0x5A);
    const StreamData sample = {SamplePlain, payload.data(), 3, 4094, 0, 44100, 0};
    const StreamData patternItem = {Pattern, pattern.data(), 1, 2624, 0, 0, 0};
    const std::vector<StreamData> items = {erase(1), sample, patternItem};
    const ReadyStream ready = encodeReady(items);
    ASSERT_EQ(ready.stream.status, StatusOk);
    ASSERT_EQ(ready.begun.size(), 3u);
    // These items' counts are exact: each header lies one leader gap after the frames
    // of the items before it.
    size_t before = 0;
    // Each item is made ready again only to learn its frame count. held releases it at the end of
    // each pass.
    for (size_t k = 0; k < items.size(); ++k) {
        SampleStreamItem *one = nullptr;
        ASSERT_EQ(SampleStream_Ready(&items[k], &one, nullptr, nullptr), StatusOk);
        const ReadyItem held(one);
        // Each header's start mark lies one leader after the frames of all earlier items.
        EXPECT_EQ(ready.begun[k], before + kLeaderCycles * 8) << "item " << k;
        // begun[k] is a frame index, so dividing by 8 gives the start-mark cycle that headerAt
        // expects.
        const std::vector<uint8_t> header = headerAt(ready.stream, ready.begun[k] / 8);
        EXPECT_TRUE(signal_is_item_header(header.data())) << "item " << k;
        EXPECT_EQ(header[21], items[k].number) << "item " << k;
        before += SampleStream_ReadyFrames(one);
    }
}

TEST(SampleStreamReady, AStopEndsTheCompressionAndBadItemsAreRefused)
{
    const std::vector<uint8_t> noise = noiseBytes(200000, 3);
    const StreamData item = {SampleCompressed, noise.data(), 0, 200000, 16, 44100, 0};
    SampleStreamItem *ready = nullptr;
    // A stop callback that always returns true cancels preparation, and no item is handed out.
    EXPECT_EQ(SampleStream_Ready(&item, &ready, [](void *) { return true; }, nullptr), StatusCancelled);
    EXPECT_EQ(ready, nullptr);
    const StreamData badSlot = {SamplePlain, noise.data(), 100, 2000, 0, 44100, 0};
    const StreamData badBits = {SampleCompressed, noise.data(), 1, 2000, 17, 44100, 0};
    // Ready refuses bad slots and widths with the same statuses as Start.
    EXPECT_EQ(SampleStream_Ready(&badSlot, &ready, nullptr, nullptr), StatusNumberOutOfRange);
    EXPECT_EQ(SampleStream_Ready(&badBits, &ready, nullptr, nullptr), StatusBitsOutOfRange);
    EXPECT_EQ(ready, nullptr);
}

} // namespace
