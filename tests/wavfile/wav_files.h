// WAV images for the WAV library's, the pre-processors' and the commands' tests, on top
// of the byte builder in wav_bytes.h.
#ifndef VORLANE_TESTS_WAV_FILES_H
#define VORLANE_TESTS_WAV_FILES_H

#include "wav_bytes.h"

#include <stdint.h>
#include <vector>

// "RIFF" size "WAVE" and a 40-byte extensible format chunk with the PCM sub-format.
inline WavBytes extensibleHeader(uint32_t channels, uint32_t rate, uint32_t bits)
{
    WavBytes w;
    w.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(40);
    w.u16(0xFFFE).u16(channels).u32(rate).u32(rate * channels * bits / 8).u16(channels * bits / 8).u16(bits);
    w.u16(22).u16(bits).u32(0);
    w.raw({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return w;
}

// Interleaved samples as stored for `bits` (8: unsigned bytes, 16 and 24: signed).
inline std::vector<uint8_t> sampleBytes(uint32_t bits, const std::vector<int32_t> &samples)
{
    WavBytes w;
    for (int32_t s : samples) {
        if (bits == 8)
            w.bytes.push_back(static_cast<uint8_t>(s));
        else if (bits == 16)
            w.u16(static_cast<uint16_t>(s));
        else
            w.s24(s);
    }
    return w.bytes;
}

// A whole PCM (or, with extensible set, extensible) file holding the samples.
inline std::vector<uint8_t> pcmWav(uint32_t channels, uint32_t rate, uint32_t bits, const std::vector<int32_t> &samples,
                                   bool extensible = false)
{
    WavBytes w = extensible ? extensibleHeader(channels, rate, bits) : wavHeader(channels, rate, bits);
    const std::vector<uint8_t> data = sampleBytes(bits, samples);
    w.tag("data").u32(static_cast<uint32_t>(data.size())).raw(data);
    return w.done();
}

inline uint32_t le32(const std::vector<uint8_t> &bytes, size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The signed 16-bit samples after a header of headerSize bytes.
inline std::vector<int32_t> samples16(const std::vector<uint8_t> &file, size_t headerSize)
{
    std::vector<int32_t> samples;
    for (size_t i = headerSize; i + 1 < file.size(); i += 2)
        samples.push_back(static_cast<int16_t>(file[i] | file[i + 1] << 8));
    return samples;
}

#endif
