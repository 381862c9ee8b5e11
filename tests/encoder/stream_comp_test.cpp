/*
 * Exercises StreamComp, which packs 16-bit samples into chunks of at most 2048 samples. Each chunk
 * has a 6-byte header. The header holds a kind in the top bits of byte 0, a 12-bit sample count in
 * the low nibble of byte 0 and in byte 1, a payload length in bytes 2 and 3, and a checksum in
 * bytes 4 and 5. Then comes either a coded or a raw payload. The compress helper checks that
 * GetCompSize, Comp and the MaxCompSize bound agree.
 */
#include "encoder/stream_comp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Low byte first, the layout order 0 reads.
std::vector<uint8_t> littleEndian(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

std::vector<uint8_t> bigEndian(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        bytes.push_back(static_cast<uint8_t>(s));
    }
    return bytes;
}

// n is the byte count halved, so a trailing odd byte is ignored. Sixteen 0xEE guard bytes past the
// announced size reveal any write beyond it.
std::vector<uint8_t> compress(const std::vector<uint8_t> &src, uint32_t bits, int32_t order = 0)
{
    const uint32_t n = static_cast<uint32_t>(src.size() / 2);
    const uint32_t size = StreamComp_GetCompSize(src.data(), n, bits, order);
    EXPECT_LE(size, StreamComp_MaxCompSize(n)) << "a buffer of the bound would overflow";
    std::vector<uint8_t> out(size + 16, 0xEE);
    EXPECT_EQ(StreamComp_Comp(src.data(), out.data(), n, bits, order), size);
    for (size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "wrote past the announced size at " << i;
    out.resize(size);
    return out;
}

// Seeded, full-range samples, so that runs are repeatable and hard to predict or code.
std::vector<int16_t> noise(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<int16_t> samples(n);
    for (int16_t &s : samples)
        s = static_cast<int16_t>(value(random));
    return samples;
}

TEST(Compression, SilenceIsOneCodedChunk)
{
    // 273 = 6 header bytes + 267 payload bytes. Bytes 0 and 1 hold the count 0x800 = 2048, and
    // bytes 2 and 3 hold 0x010B = 267.
    const std::vector<uint8_t> out = compress(littleEndian(std::vector<int16_t>(2048, 0)), 16);
    ASSERT_EQ(out.size(), 273u);
    const std::vector<uint8_t> head(out.begin(), out.begin() + 9);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x08, 0x00, 0x01, 0x0B, 0x00, 0x00, 0xF0, 0x12, 0xC0}));
}

TEST(Compression, EmptyRunIsOneEmptyRawChunk)
{
    const uint8_t none[2] = {};
    // Zero samples still yield one 6-byte raw chunk whose count, length and checksum are all zero.
    EXPECT_EQ(StreamComp_GetCompSize(none, 0, 16, 0), 6u);
    EXPECT_EQ(compress(std::vector<uint8_t>(), 16), (std::vector<uint8_t>{0xE0, 0, 0, 0, 0, 0}));
}

TEST(Compression, RampUsesPredictionInEveryChunkAndIgnoresByteOrder)
{
    std::vector<int16_t> ramp(3000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(3 * i);
    // 3000 samples split into chunks of 2048 and 952, and both carry the 0x40 prediction flag.
    const std::vector<uint8_t> out = compress(littleEndian(ramp), 16);
    ASSERT_GT(out.size(), 6u);
    EXPECT_EQ(out[0], 0x40 | 0x08) << "2048 samples, predicted";
    EXPECT_EQ(out[1], 0x00);
    // The second chunk starts after the first one's header and coded length.
    const size_t second = 6 + (out[2] << 8 | out[3]);
    ASSERT_LT(second + 6, out.size());
    EXPECT_EQ(out[second], 0x40 | (952 >> 8));
    EXPECT_EQ(out[second + 1], 952 & 0xFF);
    EXPECT_EQ(second + 6 + (out[second + 2] << 8 | out[second + 3]), out.size());

    // The same samples given big-endian with order 1 compress to identical bytes.
    EXPECT_EQ(compress(bigEndian(ramp), 16, 1), out);
}

TEST(Compression, NoiseIsStoredRaw)
{
    const std::vector<int16_t> samples = noise(2000, 7);
    const std::vector<uint8_t> out = compress(littleEndian(samples), 16);
    // 6 + 2000 * 2 bytes. 0xE7 0xD0 is the raw kind with count 0x7D0 = 2000, and 0x0FA0 = 4000 is
    // the raw length.
    ASSERT_EQ(out.size(), 4006u);
    EXPECT_EQ(out[0], 0xE7);
    EXPECT_EQ(out[1], 0xD0);
    EXPECT_EQ(out[2], 0x0F);
    EXPECT_EQ(out[3], 0xA0);
    // The checksum is the 16-bit wrapping sum of the samples, stored high byte first.
    uint16_t checksum = 0;
    for (int16_t s : samples)
        checksum = static_cast<uint16_t>(checksum + s);
    EXPECT_EQ(out[4] << 8 | out[5], checksum);
    // At 16 bits the raw payload is the samples big-endian.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), bigEndian(samples));
}

TEST(Compression, ReductionTruncatesTowardZero)
{
    // At 8 bits: -1 -> 0, -256 -> -1 (checksum adds 0xFF00), 255 -> 0, -512 -> -2.
    const std::vector<uint8_t> out = compress(littleEndian({-1, -256, 255, -512}), 8);
    // Four samples at 8 bits: 6 header bytes plus one payload byte each.
    ASSERT_EQ(out.size(), 6u + 4u);
    EXPECT_EQ(out[0], 0xE0);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2] << 8 | out[3], 8) << "raw length field is 2 x count whatever the width";
    // The checksum adds each reduced value shifted back to 16 bits: -1 gives 0xFF00 and -2 gives
    // 0xFE00.
    EXPECT_EQ(out[4] << 8 | out[5], (0xFF00 + 0xFE00) & 0xFFFF);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0xFE}));
}

TEST(Compression, FullWidthEscapeValueGetsAMarkerBit)
{
    // Silence with one full-scale negative sample in the first three (always full width):
    // the sample -32768 is followed by a 0 bit. Compare against the same chunk with
    // -32767, which needs no marker: exactly one bit longer in the bit count.
    std::vector<int16_t> a(2048, 0);
    std::vector<int16_t> b(2048, 0);
    a[1] = -32768;
    b[1] = -32767;
    const std::vector<uint8_t> withMarker = compress(littleEndian(a), 16);
    const std::vector<uint8_t> without = compress(littleEndian(b), 16);
    // Both are 2131 bits long before the marker; one more bit still fits the 267th byte.
    EXPECT_EQ(withMarker.size(), without.size());
    // Width table 16 bits, start code 2 bits, sample 0 (16 bits), then sample 1 at bit 34.
    const std::vector<uint8_t> expectedStart = {0xF0, 0x12, 0xC0, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(withMarker.begin() + 6, withMarker.begin() + 13), expectedStart);
    // The escape that leaves full width after sample 2 starts one bit later with the
    // marker: at bit 67 instead of 66 (payload byte 8).
    EXPECT_EQ(withMarker[6 + 8], 0x10);
    EXPECT_EQ(without[6 + 8], 0x20);
}

TEST(Compression, AnnouncedSizeMatchesWrittenSizeAcrossSignalsAndWidths)
{
    std::mt19937 random(11);
    std::vector<std::vector<int16_t>> signals;
    signals.push_back(noise(5000, 3));
    std::vector<int16_t> sine(7000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(20000 * std::sin(i * 0.01) + (random() % 64) - 32);
    signals.push_back(sine);
    std::vector<int16_t> bursts(4100, 0);
    for (size_t i = 0; i < bursts.size(); i += 97)
        bursts[i] = static_cast<int16_t>(random());
    signals.push_back(bursts);
    std::vector<int16_t> square(3333);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 40) % 2 ? 32767 : -32768;
    signals.push_back(square);
    signals.push_back({5});
    signals.push_back({-32768, 32767, -32768});

    for (const std::vector<int16_t> &signal : signals) {
        for (uint32_t bits = 8; bits <= 16; ++bits) {
            SCOPED_TRACE(testing::Message() << signal.size() << " samples at " << bits << " bits");
            const std::vector<uint8_t> out = compress(littleEndian(signal), bits);
            // Chunks follow each other: walk them by their headers (coded length field;
            // raw chunks hold ceil(count * B / 8) bytes).
            size_t at = 0;
            size_t samples = 0;
            while (at < out.size()) {
                // The 12-bit count: low nibble of byte 0 above byte 1.
                const uint32_t count = (out[at] & 0x0F) << 8 | out[at + 1];
                // Top three bits all set mark a raw chunk, whose length follows from count and
                // width instead of the length field.
                const bool raw = (out[at] >> 5) == 7;
                const uint32_t payload = raw ? (count * bits + 7) / 8 : (out[at + 2] << 8 | out[at + 3]);
                at += 6 + payload;
                samples += count;
            }
            // The walk must land exactly on the end and account for every input sample.
            EXPECT_EQ(at, out.size());
            EXPECT_EQ(samples, signal.size());
        }
    }
}

TEST(Compression, AStopRequestEndsACompressionBetweenChunks)
{
    // 20 full chunks of 2048 samples, so the stop callback has many chances to be asked.
    const std::vector<uint8_t> src = littleEndian(noise(20 * 2048, 5));
    const uint32_t n = static_cast<uint32_t>(src.size() / 2);
    const std::vector<uint8_t> whole = compress(src, 16);
    std::vector<uint8_t> out(StreamComp_MaxCompSize(n));
    struct Asked {
        int times = 0;
        int stopAt;
    };
    const auto stop = [](void *data) {
        Asked *asked = static_cast<Asked *>(data);
        return ++asked->times >= asked->stopAt;
    };
    Asked never = {0, 1 << 30};
    // A callback that never stops gives the same size and bytes as the plain compressor, and it
    // must be asked at least once.
    EXPECT_EQ(StreamComp_CompStoppable(src.data(), out.data(), n, 16, 0, stop, &never), whole.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + whole.size()), whole);
    EXPECT_GT(never.times, 0);
    Asked first = {0, 1};
    // Stopping at the first query returns 0, and the callback is asked exactly once.
    EXPECT_EQ(StreamComp_CompStoppable(src.data(), out.data(), n, 16, 0, stop, &first), 0u);
    EXPECT_EQ(first.times, 1);
}

} // namespace
