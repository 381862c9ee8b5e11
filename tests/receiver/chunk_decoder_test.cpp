// The chunk decoder against the compressor: every kind of signal at every width comes
// back as the compressor reduced it, and broken chunks are told apart.
#include "encoder/stream_comp.h"
#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <vector>

namespace {

// Low byte first. The cast to uint16_t makes the shift well defined for negative samples, so −2
// gives 0xFE, 0xFF.
std::vector<uint8_t> littleEndian(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

std::vector<uint8_t> compress(const std::vector<int16_t> &samples, uint32_t bits)
{
    const std::vector<uint8_t> src = littleEndian(samples);
    const uint32_t n = static_cast<uint32_t>(samples.size());
    // The size query and the compression get the same arguments, so the buffer fits what is
    // written.
    std::vector<uint8_t> out(StreamComp_GetCompSize(src.data(), n, bits, 0));
    StreamComp_Comp(src.data(), out.data(), n, bits, 0);
    return out;
}

// What the compressor keeps of a sample at `bits` bits, back at 16 bits.
int16_t reduced(int16_t sample, uint32_t bits)
{
    // Divides by 2^(16 − bits), which truncates toward zero, then multiplies back. At 12 bits, 17
    // gives 16 and −17 gives −16; at 16 bits the sample is unchanged.
    const int shift = 16 - static_cast<int>(bits);
    return static_cast<int16_t>(static_cast<uint16_t>((sample / (1 << shift)) * (1 << shift)));
}

// What decodeAll gathers: the samples in order, one status per call, the mode of each decoded
// chunk, and the bytes consumed so far.
struct Decoded {
    std::vector<int16_t> samples;
    std::vector<ChunkStatus> statuses;
    std::vector<int32_t> modes;
    uint32_t consumed = 0;
};

Decoded decodeAll(const std::vector<uint8_t> &bytes, uint32_t bits, uint32_t samples)
{
    Decoded d;
    int16_t chunk[2048];
    // Each call gets what is left of the input and of the requested samples. A checksum mismatch
    // still appends its chunk and moves on; only a malformed or truncated chunk stops the loop.
    while (d.samples.size() < samples) {
        ChunkInfo info;
        const ChunkStatus status = receiver_decode_chunk(bytes.data() + d.consumed,
                                                         static_cast<uint32_t>(bytes.size()) - d.consumed, bits,
                                                         samples - static_cast<uint32_t>(d.samples.size()),
                                                         chunk, &info);
        d.statuses.push_back(status);
        if (status == ChunkMalformed || status == ChunkTruncated)
            break;
        d.modes.push_back(info.mode);
        d.samples.insert(d.samples.end(), chunk, chunk + info.samples);
        d.consumed += info.length;
    }
    return d;
}

struct Signal {
    const char *name;
    std::vector<int16_t> samples;
};

std::vector<Signal> signals()
{
    // The fixed seed makes every signal the same on each run. All the signals draw from this one
    // generator in order, so reordering them changes their contents.
    std::mt19937 random(7);
    std::vector<int16_t> noise(5000);
    for (int16_t &s : noise)
        s = static_cast<int16_t>(random());
    std::vector<int16_t> tone(6000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(20000 * sin(i * 0.01) + static_cast<int>(random() % 65) - 32);
    std::vector<int16_t> ramp(3000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(3 * i);
    // Full-scale extremes: the escape value itself stored at full width.
    std::vector<int16_t> extremes(2100);
    for (size_t i = 0; i < extremes.size(); ++i)
        extremes[i] = i % 7 == 0 ? -32768 : (i % 7 == 3 ? 32767 : static_cast<int16_t>(i % 5));
    // Quiet passages between loud bursts make the coder switch widths often.
    std::vector<int16_t> bursts(4100);
    for (size_t i = 0; i < bursts.size(); ++i)
        bursts[i] = static_cast<int16_t>((i / 40) % 3 == 0 ? static_cast<int16_t>(random()) : static_cast<int>(random() % 9) - 4);
    // Tests pick signals by position (0 silence, 2 noise, 4 ramp), so this order must stay.
    return {
        {"silence", std::vector<int16_t>(2048, 0)}, {"one sample", {-1234}},
        {"noise", noise}, {"tone", tone}, {"ramp", ramp}, {"extremes", extremes}, {"bursts", bursts},
    };
}

TEST(ChunkDecoder, GivesBackWhatTheCompressorKeptAtEveryWidth)
{
    for (const Signal &signal : signals()) {
        for (uint32_t bits = 8; bits <= 16; ++bits) {
            SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(bits) + " bits");
            const std::vector<uint8_t> bytes = compress(signal.samples, bits);
            const Decoded d = decodeAll(bytes, bits, static_cast<uint32_t>(signal.samples.size()));

            for (ChunkStatus status : d.statuses)
                EXPECT_EQ(status, ChunkOk);
            // Taken together, the chunks use every byte the compressor wrote.
            EXPECT_EQ(d.consumed, bytes.size());
            ASSERT_EQ(d.samples.size(), signal.samples.size());
            for (size_t i = 0; i < d.samples.size(); ++i)
                ASSERT_EQ(d.samples[i], reduced(signal.samples[i], bits)) << "sample " << i;
        }
    }
}

TEST(ChunkDecoder, ReadsAllThreeChunkModes)
{
    // Noise is stored raw, silence coded plainly, a ramp with prediction.
    const struct {
        const char *name;
        size_t signal;
        int32_t mode;
    } cases[] = {{"noise", 2, 7}, {"silence", 0, 0}, {"ramp", 4, 2}};
    const std::vector<Signal> all = signals();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> &samples = all[c.signal].samples;
        const Decoded d = decodeAll(compress(samples, 16), 16, static_cast<uint32_t>(samples.size()));
        ASSERT_FALSE(d.modes.empty());
        EXPECT_EQ(d.modes[0], c.mode);
    }
}

TEST(ChunkDecoder, TellsBrokenChunksApart)
{
    // Noise is stored raw, so a flipped sample bit leaves the chunk's form intact.
    const std::vector<int16_t> noise = signals()[2].samples;
    const std::vector<uint8_t> good = compress(noise, 16);
    const uint32_t n = static_cast<uint32_t>(noise.size());
    const struct {
        const char *what;
        size_t offset; // byte changed, or the length kept when `cut`
        uint8_t flip;
        bool cut;
        ChunkStatus status;
    } cases[] = {
        {"a flipped bit in a sample", 100, 0x04, false, ChunkChecksumMismatch},
        {"a flipped bit in the checksum", 5, 0x01, false, ChunkChecksumMismatch},
        {"a reserved header bit", 0, 0x10, false, ChunkMalformed},
        {"a wrong sample count", 1, 0x01, false, ChunkMalformed},
        {"an unknown mode", 0, 0x20, false, ChunkMalformed},
        {"a length field that is not two bytes a sample", 3, 0x02, false, ChunkMalformed},
        {"data that ends inside the chunk", 1000, 0, true, ChunkTruncated},
        {"data that ends inside the header", 4, 0, true, ChunkTruncated},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        // A cut keeps the first `offset` bytes; otherwise one byte is changed by XOR.
        if (c.cut)
            bytes.resize(c.offset);
        else
            bytes[c.offset] ^= c.flip;
        int16_t out[2048];
        ChunkInfo info;
        // Only the first chunk is decoded, with the whole signal's sample count as the limit.
        EXPECT_EQ(receiver_decode_chunk(bytes.data(), static_cast<uint32_t>(bytes.size()), 16, n, out, &info),
                  c.status);
    }
}

} // namespace
