// Builds RIFF/WAVE files byte by byte, so tests can make both valid and broken ones.
#ifndef VORLANE_TESTS_WAV_BYTES_H
#define VORLANE_TESTS_WAV_BYTES_H

#include <stdint.h>
#include <string>
#include <vector>

// Appends little-endian fields in call order. Each method returns *this, so a whole header can be
// chained in one expression.
struct WavBytes {
    std::vector<uint8_t> bytes;

    WavBytes &tag(const char *fourCC)
    {
        // Copies exactly four characters, with no terminator.
        bytes.insert(bytes.end(), fourCC, fourCC + 4);
        return *this;
    }
    WavBytes &u16(uint32_t v)
    {
        // Low byte first: u16(0x1234) appends 0x34 then 0x12. Bits above 16 are dropped.
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    WavBytes &u32(uint32_t v)
    {
        // Two 16-bit halves, low half first, give the four-byte little-endian order.
        u16(v & 0xFFFF);
        return u16(v >> 16);
    }
    WavBytes &s24(int32_t v)
    {
        // The three low bytes of v, low first. For -1 the arithmetic shifts keep the sign bits,
        // giving FF FF FF.
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v >> 16));
        return *this;
    }
    WavBytes &raw(const std::vector<uint8_t> &more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Patches the RIFF size to the current length.
    std::vector<uint8_t> done()
    {
        // The RIFF size counts everything after the tag and the size field, hence minus 8. A
        // wavHeader is 36 bytes and the data tag and size add 8; three stereo frames add 12 more,
        // making 56 bytes and a size of 48.
        const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
        return bytes;
    }
};

// "RIFF" size "WAVE" and a 16-byte PCM format chunk.
inline WavBytes wavHeader(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t format = 1)
{
    WavBytes w;
    w.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(16);
    // The byte rate and block align are derived from the fields: 2 channels at 44100 Hz with 16
    // bits give 176400 bytes per second and 4 bytes per frame.
    w.u16(format).u16(channels).u32(rate).u32(rate * channels * bits / 8).u16(channels * bits / 8).u16(bits);
    return w;
}

inline std::vector<uint8_t> pcm16Wav(uint32_t channels, uint32_t rate, const std::vector<int16_t> &samples)
{
    WavBytes w = wavHeader(channels, rate, 16);
    // The size is two bytes per sample, and samples holds each channel's value separately.
    w.tag("data").u32(static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples)
        w.u16(static_cast<uint16_t>(s));
    return w.done();
}

#endif
