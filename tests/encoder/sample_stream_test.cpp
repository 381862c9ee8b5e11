#include "encoder/sample_stream.h"
#include "encoder/stream_func.h"
#include "stream_probe.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

constexpr size_t kLeaderCycles = 10000;
constexpr size_t kHeaderGroups = 47;
constexpr size_t kDataGroups = 350;
constexpr size_t kHeaderCycles = 2 + kHeaderGroups;

StreamData erase(uint32_t slot)
{
    StreamData item = {};
    item.type = SampleErase;
    item.number = slot;
    return item;
}

struct Stream {
    EncodeStatus status = StatusOk;
    uint32_t announced = 0;
    std::vector<StereoFrame> frames; // as many as the encoder produced
};

Stream encode(const std::vector<StreamData> &items)
{
    Stream stream;
    SampleStream *handle = nullptr;
    stream.status = SampleStream_Start(&handle, items.data(), static_cast<uint32_t>(items.size()), 0, &stream.announced);
    if (stream.status != StatusOk)
        return stream;
    StereoFrame frame;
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
    const std::vector<uint8_t> bytes = decodeCycles(stream.frames, startMarkCycle + 2, kHeaderGroups);
    EXPECT_EQ(bytes[0], 0xA9) << "block marker";
    const std::vector<uint8_t> block(bytes.begin() + 1, bytes.begin() + 33);
    EXPECT_EQ(bytes[33] | bytes[34] << 8, StreamFunc_CalculateCrc16(block.data(), block.size()));
    return block;
}

// A data block at a cycle: marker, 256 bytes, ECC (24 bits), CRC-16.
std::vector<uint8_t> dataBlockAt(const Stream &stream, size_t startMarkCycle)
{
    const std::vector<uint8_t> bytes = decodeCycles(stream.frames, startMarkCycle + 2, kDataGroups);
    EXPECT_EQ(bytes[0], 0xA9) << "block marker";
    const std::vector<uint8_t> block(bytes.begin() + 1, bytes.begin() + 257);
    EXPECT_EQ(bytes[257] | bytes[258] << 8 | bytes[259] << 16u, StreamFunc_CalculateEcc(block.data(), 256));
    EXPECT_EQ(bytes[260] | bytes[261] << 8, StreamFunc_CalculateCrc16(block.data(), 256));
    return block;
}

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
        uint32_t frames = 77;
        const EncodeStatus status =
            SampleStream_Start(&handle, c.items.data(), static_cast<uint32_t>(c.items.size()), 0, &frames);
        EXPECT_EQ(status, c.status) << c.what;
        // Counting alone checks the same and announces the same.
        uint32_t counted = 77;
        EXPECT_EQ(SampleStream_Count(c.items.data(), static_cast<uint32_t>(c.items.size()), &counted), c.status)
            << c.what;
        EXPECT_EQ(counted, frames) << c.what;
        if (status == StatusOk) {
            EXPECT_EQ(SampleStream_End(handle), StatusOk);
        } else {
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
    const Stream stream = encode({erase(0)});
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(stream.frames[i].left, stream.frames[i].right) << i;
}

TEST(SampleStreamHeader, EraseHeaderBlock)
{
    const Stream stream = encode({erase(42)});
    const std::vector<uint8_t> expected = {0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53, 0x54, 0x45, 0x4D,
                                           0x20, 0x46, 0x49, 0x4C, 0x45, 0xB8, 0x33, 0x00, 0xFF, 0x10, 42,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x40};
    EXPECT_EQ(headerAt(stream, kLeaderCycles), expected);
}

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
    EXPECT_EQ(allHeader[24] | allHeader[25] << 8 | allHeader[26] << 16, 16384);
    // 64 blocks, the first behind a long gap of 15000 cycles.
    const size_t third = second + kHeaderCycles + 15000 + 63 * 35 + 64 * (2 + kDataGroups) + kLeaderCycles;
    const std::vector<uint8_t> last = headerAt(stream, third);
    EXPECT_EQ(last[20], 0x10);
    EXPECT_EQ(last[21], 2);
}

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
        EXPECT_EQ(header[30] | header[31] << 8, 0x4000) << "31250 Hz";

        const size_t first = kLeaderCycles + kHeaderCycles + 1000;
        const std::vector<uint8_t> block = dataBlockAt(stream, first);
        const std::vector<uint8_t> lastBlock = dataBlockAt(stream, first + 2 + kDataGroups + 35);
        for (size_t i = 0; i < 300; ++i) {
            const size_t from = order == BigEndian ? i ^ 1 : i;
            const uint8_t sent = i < 256 ? block[i] : lastBlock[i - 256];
            ASSERT_EQ(sent, payload[from]) << "byte " << i << " order " << order;
        }
        for (size_t i = 300 - 256; i < 256; ++i)
            EXPECT_EQ(lastBlock[i], 0) << "zero fill at " << i;
    }
}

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

} // namespace
