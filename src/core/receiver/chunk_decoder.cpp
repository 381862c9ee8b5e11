#include "receiver/receiver.h"

#include "signal/format.h"

namespace {

constexpr uint32_t kChunkSamples = SignalChunkSamples;
constexpr uint32_t kChunkHeaderBytes = SignalChunkHeaderBytes;
constexpr int kWidthCount = 4;
constexpr uint32_t kFullWidthSelector = 3;

enum ChunkMode : int32_t {
    ModePlain = 0,
    ModePredicted = 2,
    ModeRaw = 7,
};

// Reads values most significant bit first; reading past the end sets `overrun`.
struct BitReader {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t bitPos;
    bool overrun;
};

uint32_t readBits(BitReader *reader, int k)
{
    uint32_t value = 0;
    for (int i = 0; i < k; ++i) {
        const uint32_t byte = reader->bitPos >> 3;
        if (byte >= reader->length) {
            reader->overrun = true;
            return 0;
        }
        value = value << 1 | ((reader->bytes[byte] >> (7 - (reader->bitPos & 7))) & 1);
        reader->bitPos++;
    }
    return value;
}

int32_t signExtend(uint32_t value, int width)
{
    const uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// Reduced samples come back scaled to 16 bits, which is also what the checksum adds up.
struct SampleWriter {
    int16_t *dest;
    uint32_t count;
    int shift;
    uint16_t checksum;
};

void putSample(SampleWriter *writer, int32_t value)
{
    const uint32_t scaled = static_cast<uint32_t>(value) << writer->shift;
    writer->dest[writer->count++] = static_cast<int16_t>(static_cast<uint16_t>(scaled));
    writer->checksum = static_cast<uint16_t>(writer->checksum + scaled);
}

bool decodeRaw(BitReader *reader, int bits, uint32_t count, SampleWriter *writer)
{
    for (uint32_t i = 0; i < count; ++i)
        putSample(writer, signExtend(readBits(reader, bits), bits));
    return !reader->overrun;
}

// The coded payload: a table of four widths, then samples at the current width, where
// the value -2^(c-1) (followed by a 1 bit at full width) escapes to a 2-bit selector of
// the next width, and one more escape ends the chunk.
bool decodeCoded(BitReader *reader, int bits, uint32_t count, bool predicted, SampleWriter *writer)
{
    // A width that no sample uses may be listed as 0, which reads back as 16; it is
    // never selected.
    int widths[kWidthCount];
    for (int &w : widths)
        w = static_cast<int>(readBits(reader, 4)) + 1;
    if (readBits(reader, 2) != 3)
        return false;

    int c = bits;
    int index = -1; // position of c in the table; -1 at full width
    int32_t s1 = 0;
    int32_t s2 = 0;
    for (;;) {
        const uint32_t value = readBits(reader, c);
        if (reader->overrun)
            return false;
        const uint32_t escape = 1u << (c - 1);
        bool escaped = false;
        if (value == escape)
            escaped = c < bits || readBits(reader, 1) == 1;
        if (escaped) {
            if (writer->count == count)
                return !reader->overrun;
            const uint32_t selector = readBits(reader, 2);
            int next;
            if (c == bits)
                next = static_cast<int>(selector);
            else if (selector == kFullWidthSelector)
                next = -1;
            else // the width being left takes no code: the ones above it move down one
                next = static_cast<int>(selector) < index ? static_cast<int>(selector) : static_cast<int>(selector) + 1;
            if (next >= 0 && widths[next] >= bits)
                return false;
            index = next;
            c = next < 0 ? bits : widths[next];
            continue;
        }
        if (writer->count == count)
            return false; // a value where the closing escape belongs
        int32_t s = signExtend(value, c);
        if (predicted && c < bits)
            s += 2 * s1 - s2;
        putSample(writer, s);
        s2 = s1;
        s1 = s;
    }
}

} // namespace

ChunkStatus receiver_decode_chunk(const uint8_t *src, uint32_t length, uint32_t bits, uint32_t samplesLeft,
                                  int16_t *dest, ChunkInfo *info)
{
    *info = ChunkInfo{0, 0, 0};
    if (length < kChunkHeaderBytes)
        return ChunkTruncated;
    const int32_t mode = src[0] >> 5;
    const uint32_t count = static_cast<uint32_t>(src[0] & 0x0F) << 8 | src[1];
    const uint32_t field = static_cast<uint32_t>(src[2]) << 8 | src[3];
    const uint16_t checksum = static_cast<uint16_t>(src[4] << 8 | src[5]);
    info->samples = count;
    info->mode = mode;
    // The compressor cuts a run into chunks of 2048 samples and a last, shorter one.
    const uint32_t expected = samplesLeft < kChunkSamples ? samplesLeft : kChunkSamples;
    if ((src[0] & 0x10) || count != expected || bits < SignalMinBits || bits > SignalMaxBits)
        return ChunkMalformed;
    uint32_t payload;
    if (mode == ModeRaw) {
        // The length field says 2 bytes a sample whatever the width; the payload is packed.
        if (field != 2 * count)
            return ChunkMalformed;
        payload = (count * bits + 7) / 8;
    } else if (mode == ModePlain || mode == ModePredicted) {
        payload = field;
    } else {
        return ChunkMalformed;
    }
    info->length = kChunkHeaderBytes + payload;
    if (info->length > length)
        return ChunkTruncated;

    BitReader reader = {src + kChunkHeaderBytes, payload, 0, false};
    SampleWriter writer = {dest, 0, 16 - static_cast<int>(bits), 0};
    const int width = static_cast<int>(bits);
    bool formed;
    if (mode == ModeRaw)
        formed = decodeRaw(&reader, width, count, &writer);
    else // the coded payload ends at the byte after its closing escape
        formed = decodeCoded(&reader, width, count, mode == ModePredicted, &writer) &&
                 (reader.bitPos + 7) / 8 == payload;
    if (!formed)
        return ChunkMalformed;
    return writer.checksum == checksum ? ChunkOk : ChunkChecksumMismatch;
}
