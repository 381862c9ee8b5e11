// Every kind of item, encoded by the encoder and decoded by the receiver, comes back
// exactly: its header fields, its block count and its data (compressed samples as the
// compressor kept them).
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One table row. `number` is the slot or pattern number, `bits` the compression depth and `rate`
// the sample rate. Kinds that have no use for a field carry 0 in it.
struct Case {
    const char *name;
    ItemType type;
    uint32_t number;
    uint32_t size;
    uint32_t bits;
    uint32_t rate;
};

// What the sampler should store: the payload, or for compressed items each 16-bit
// sample as the compressor reduced it (an all-data image's prefix stays as it is).
std::vector<uint8_t> expectedData(const StreamData &item)
{
    // An erase carries no data, so nothing is expected back.
    if (item.type == SampleErase)
        return {};
    std::vector<uint8_t> data(item.data, item.data + item.size);
    const bool compressed = item.type == SampleCompressed || item.type == AllCompressed;
    // For a compressed all-data image, the prefix bytes are copied untouched and only the bytes
    // after them are requantised.
    const uint32_t prefix = item.type == AllCompressed ? SampleStreamAllDataPrefix : 0;
    // Plain items, and an image made of its prefix alone, are expected back byte for byte.
    if (!compressed || item.size == prefix)
        return data;
    // A trailing odd byte after the prefix is dropped: prefix + 7 bytes becomes prefix + 6.
    data.resize(prefix + (item.size - prefix) / 2 * 2);
    // The quantisation step is 2^(16 - bits): 1 at 16 bits (nothing changes), 16 at 12 bits and
    // 256 at 8 bits.
    const int step = 1 << (16 - item.compressionBits);
    for (size_t i = prefix; i + 1 < data.size(); i += 2) {
        const int16_t sample = static_cast<int16_t>(data[i] | data[i + 1] << 8);
        // Integer division truncates toward zero, so magnitudes round down. With step 256, 300
        // becomes 256 and -300 becomes -256.
        const uint16_t kept = static_cast<uint16_t>(sample / step * step);
        data[i] = static_cast<uint8_t>(kept);
        data[i + 1] = static_cast<uint8_t>(kept >> 8);
    }
    return data;
}

// An all-data image of exactly its prefix travels plain.
ItemType sentType(const StreamData &item)
{
    // Expected as AllPlain both in the header type and in having no compression bits.
    return item.type == AllCompressed && item.size == SampleStreamAllDataPrefix ? AllPlain : item.type;
}

// Samples get a tone, everything else random bytes.
std::vector<uint8_t> payloadFor(const Case &c, uint32_t seed)
{
    if (c.type != SamplePlain && c.type != SampleCompressed)
        return randomBytes(c.size, seed);
    // size / 2 + 1 samples always give at least size bytes. For 511 that is 256 samples, or 512
    // bytes, of which 511 are copied.
    const std::vector<int16_t> samples = toneSamples(c.size / 2 + 1, seed);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(samples.data());
    return std::vector<uint8_t>(bytes, bytes + c.size);
}

void expectRoundTrip(const std::vector<StreamData> &items)
{
    StreamReceiver *receiver = nullptr;
    // Decodes the items from their encoded signal in one call. Every later check needs this to
    // succeed.
    ASSERT_EQ(receiver_decode_items(&receiver, items.data(), static_cast<uint32_t>(items.size())), ReceiveOk);
    ReceivedSignal signal;
    receiver_get_signal(receiver, &signal);
    EXPECT_TRUE(signal.intact);
    // A clean round trip raises no findings and neither damages nor corrects any block.
    EXPECT_EQ(signal.findingCount, 0u);
    EXPECT_EQ(signal.damagedBlocks + signal.correctedBlocks, 0u);
    ASSERT_EQ(signal.itemCount, items.size());
    for (uint32_t i = 0; i < signal.itemCount; ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        const StreamData &sent = items[i];
        ReceivedItem got;
        ASSERT_EQ(receiver_get_item(receiver, i, &got), ReceiveOk);
        const bool all = sent.type == AllPlain || sent.type == AllCompressed;
        EXPECT_TRUE(got.known);
        EXPECT_EQ(got.type, sentType(sent));
        // All-data images come back as number 0xFF, whatever number was sent.
        EXPECT_EQ(got.number, all ? 0xFFu : sent.number);
        EXPECT_EQ(got.size, sent.size);
        // Compression bits are expected only for the type actually sent, so a prefix-only image
        // expects 0.
        EXPECT_EQ(got.compressionBits, sentType(sent) == SampleCompressed || sentType(sent) == AllCompressed
                                           ? sent.compressionBits : 0u);
        // Only samples are sent with a rate, so only samples have their rate compared.
        if (sent.type == SamplePlain || sent.type == SampleCompressed) {
            EXPECT_EQ(got.sampleRate, sent.sampleRate);
        }
        // Every item except the last is marked as followed by another.
        EXPECT_EQ(got.followed, i + 1 < signal.itemCount);
        EXPECT_EQ(got.blocks, got.expectedBlocks);
        EXPECT_EQ(got.badChunks, 0u);
        const std::vector<uint8_t> want = expectedData(sent);
        ASSERT_EQ(got.dataSize, want.size());
        // The check stops at the first differing byte and names its index.
        for (uint32_t b = 0; b < got.dataSize; ++b)
            ASSERT_EQ(got.data[b], want[b]) << "byte " << b;
    }
    receiver_end(receiver);
}

TEST(ReceiverRoundTrip, EveryKindOfItemComesBackExactly)
{
    // Sizes sit around block and chunk boundaries, and odd sizes and compression depths of 8, 12
    // and 16 bits are covered.
    const Case cases[] = {
        {"plain sample of one frame", SamplePlain, 0, 2, 0, 44100},
        {"plain sample of an odd size", SamplePlain, 1, 511, 0, 22050},
        {"plain sample of one long-gap interval", SamplePlain, 2, 4094, 0, 48000},
        {"plain sample past one interval", SamplePlain, 3, 4096, 0, 44100},
        {"plain sample of many blocks", SamplePlain, 99, 30000, 0, 32000},
        {"compressed sample of one frame", SampleCompressed, 4, 2, 16, 44100},
        {"compressed sample of one chunk", SampleCompressed, 5, 4096, 16, 44100},
        {"compressed sample of many chunks", SampleCompressed, 6, 40000, 16, 44100},
        {"compressed sample to 8 bits", SampleCompressed, 7, 10000, 8, 11025},
        {"compressed sample to 12 bits", SampleCompressed, 8, 10000, 12, 44100},
        {"erase of slot 0", SampleErase, 0, 0, 0, 0},
        {"erase of slot 99", SampleErase, 99, 0, 0, 0},
        {"pattern 0", Pattern, 0, 2624, 0, 0},
        {"pattern 9", Pattern, 9, 2624, 0, 0},
        {"plain all-data image", AllPlain, 0, 20000, 0, 0},
        {"compressed all-data image", AllCompressed, 0, 16384 + 30000, 16, 0},
        {"all-data image of only its prefix", AllCompressed, 0, 16384, 16, 0},
    };
    // The seed grows with each case, so no two cases share a payload.
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> payload = payloadFor(c, seed++);
        const StreamData item = {c.type, payload.data(), c.number, c.size, c.bits, c.rate, LittleEndian};
        expectRoundTrip({item});
    }
}

TEST(ReceiverRoundTrip, ManyItemsInOneStream)
{
    const ItemType kinds[] = {SampleCompressed, SamplePlain, SampleErase, Pattern};
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<StreamData> items;
    // Kinds cycle every four items. Patterns (i % 4 == 3) take number i % 10, so i = 11 gives
    // pattern 1. Other items take number i and size 600 + 2i, and erases are sent with size 0.
    for (uint32_t i = 0; i < 40; ++i) {
        const Case c = {"", kinds[i % 4], i % 4 == 3 ? i % 10 : i, kinds[i % 4] == Pattern ? 2624u : 600 + 2 * i,
                        16, 44100};
        // payloads keeps each buffer alive. A moved vector keeps its heap block, so data()
        // pointers stored in items stay valid as the outer vector grows.
        payloads.push_back(payloadFor(c, 100 + i));
        items.push_back({c.type, payloads.back().data(), c.number, c.type == SampleErase ? 0 : c.size, c.bits,
                         c.rate, LittleEndian});
    }
    expectRoundTrip(items);
}

// Data blocks of no item, as the chain check sends them: every block comes back whole and
// in order, and what carries them is no item at all, only blocks without a header.
TEST(ReceiverRoundTrip, BlocksWithoutAnItemAreNoItem)
{
    std::vector<uint8_t> bytes = randomBytes(12 * 256, 9);
    // Each of the 12 blocks of 256 bytes begins with a 0 byte.
    for (size_t b = 0; b < 12; ++b)
        bytes[b * 256] = 0; // no item header begins so
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    ASSERT_EQ(SampleStream_StartBlocks(&stream, bytes.data(), 12, &frames), StatusOk);
    Frames signal;
    int16_t left = 0;
    int16_t right = 0;
    // Turns each 16-bit sample back to full scale 1.0: 16384 becomes 0.5.
    while (SampleStream_GetSample(stream, &left, &right) == StatusOk) {
        signal.push_back(left / 32768.0f);
        signal.push_back(right / 32768.0f);
    }
    // Preset to 99 so the check below shows that SampleStream_ItemsBegun wrote 0.
    uint32_t begun = 99;
    SampleStream_ItemsBegun(stream, &begun);
    SampleStream_End(stream);
    EXPECT_EQ(signal.size() / 2, frames);
    EXPECT_EQ(begun, 0u);

    StreamReceiver *receiver = nullptr;
    // Decodes the frames straight from memory at 44100 Hz, with no WAV file in between.
    ASSERT_EQ(receiver_decode_frames(&receiver, signal.data(), frames, 44100), ReceiveOk);
    ReceivedSignal received;
    receiver_get_signal(receiver, &received);
    EXPECT_EQ(received.blockCount, 12u);
    EXPECT_EQ(received.damagedBlocks, 0u);
    ASSERT_EQ(received.itemCount, 1u);
    ReceivedItem item;
    receiver_get_item(receiver, 0, &item);
    // All 12 blocks come back as one unknown item holding the bytes in order, with a single
    // FaultNoHeader finding.
    EXPECT_EQ(item.known, 0);
    ASSERT_EQ(item.dataSize, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(item.data, item.data + item.dataSize), bytes);
    ASSERT_EQ(received.findingCount, 1u);
    ReceiverFinding finding;
    receiver_get_finding(receiver, 0, &finding);
    EXPECT_EQ(finding.fault, FaultNoHeader);
    receiver_end(receiver);

    // A block count of zero is refused with StatusBadCount.
    EXPECT_EQ(SampleStream_StartBlocks(&stream, bytes.data(), 0, &frames), StatusBadCount);
}

} // namespace
