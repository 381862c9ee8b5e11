/*
 * The data signal's format: every fact about the signal that the encoder, which makes it,
 * and the receiver, which reads it back, both need. Named constants and a few pure
 * functions; nothing here allocates or keeps state.
 *
 * The signal is a carrier of one cycle per 8 frames at 44100 frames per second. Each
 * item is a leader gap, a 32-byte header block and 256-byte data blocks behind short or
 * long gaps; the stream ends with a trailer gap. A block is the marker byte, its bytes,
 * a 24-bit ECC (data blocks only) and a CRC-16, sent 6 bits per cycle behind a start-mark
 * and a channel-info cycle.
 */
#ifndef VORLANE_SIGNAL_FORMAT_H
#define VORLANE_SIGNAL_FORMAT_H

#include <stdint.h>

enum {
    SignalStreamRate = 44100,
    SignalCycleFrames = 8,
    SignalBitsPerCycle = 6,     /* 3 per channel */

    SignalHeaderBytes = 32,
    SignalDataBytes = 256,
    SignalEccBytes = 3,
    SignalCrcBytes = 2,
    SignalBlockMarker = 0xA9,
    SignalFramingCycles = 2,    /* start mark and channel info */
    SignalHeaderCycles = 47,    /* marker, 32 bytes, CRC: 280 bits */
    SignalDataCycles = 350,     /* marker, 256 bytes, ECC, CRC: 2096 bits */

    SignalLeaderGapCycles = 10000,
    SignalBlockGapCycles = 35,
    SignalTrailerGapCycles = 3000,

    SignalAllDataPrefix = 16384, /* bytes of an all-data image sent before its chunks */
    SignalChunkSamples = 2048,   /* samples of a compressed chunk, the last one fewer */
    SignalChunkHeaderBytes = 6,
    SignalMinBits = 8,           /* compression keeps 8..16 bits a sample */
    SignalMaxBits = 16,

    SignalPatternBytes = 2624,
    SignalSlots = 100,
    SignalPatterns = 10,
};

/* Byte offsets in the item header. */
enum SignalHeaderOffset {
    SignalOffsetMagic = 16,
    SignalOffsetKind = 20,
    SignalOffsetNumber = 21,
    SignalOffsetBits = 22,
    SignalOffsetAllMark = 23,
    SignalOffsetSize = 24,
    SignalOffsetSampleMark = 28,
    SignalOffsetRate = 30,
};

/* The header's kind byte of a last item. A following item sets bit 0 of a sample,
 * erase or pattern kind and adds 1 to an all-data kind. */
enum SignalKind : uint8_t {
    SignalKindSample = 0x10, /* also an erase: a sample of size 0 */
    SignalKindSampleCompressed = 0x30,
    SignalKindAllPlain = 0x01,
    SignalKindAllCompressed = 0x03,
    SignalKindPattern = 0x20,
};

/* The first 20 bytes of every item header: the item signature and the magic behind it. */
inline constexpr uint8_t SignalItemSignature[16] = {0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53,
                                                    0x54, 0x45, 0x4D, 0x20, 0x46, 0x49, 0x4C, 0x45};
inline constexpr uint8_t SignalHeaderMagic[4] = {0xB8, 0x33, 0x00, 0xFF};

/* An erase item's rate code: the code of 31250 Hz. */
inline constexpr uint32_t SignalEraseRateCode = 0x4000;

/* Long gaps give the sampler time to store what it has received. */
struct SignalLongGap {
    uint32_t interval; /* uncompressed bytes between long gaps */
    int32_t cycles;    /* length of a long gap */
};
inline constexpr SignalLongGap SignalSampleLongGap = {4094, 1000};
inline constexpr SignalLongGap SignalAllDataLongGap = {65536, 15000};
/* Uncompressed bytes of one full compressed chunk. */
inline constexpr uint32_t SignalChunkDataBytes = 2 * SignalChunkSamples;

/* The rate code of a sample rate: Hz x 16384 / 31250 in unsigned 32-bit arithmetic,
 * low 16 bits kept (44100 Hz gives 23121). Only a rate from SignalRateMin to
 * SignalRateMax keeps its own code; any other comes out as the code of another rate. */
inline uint32_t signal_rate_code(uint32_t hz) { return (hz * 16384u / 31250u) & 0xFFFFu; }

/* The rates a sample is sent at, in Hz. The highest is the one of the largest code,
 * 0xFFFF (125000 Hz would need 0x10000). The lowest is the lowest rate a source is read
 * at: below it a sample holds no sound worth the slot, and a rate near 0 Hz would make
 * a few bytes of a file stand for hours of sample. */
enum {
    SignalRateMin = 1000,
    SignalRateMax = 0xFFFF * 31250 / 16384, /* 124998 */
};

/* Whether a sample of this rate is sent at it. */
inline bool signal_rate_carried(uint32_t hz) { return hz >= SignalRateMin && hz <= SignalRateMax; }

/* The rate a code came from: the usual rate whose code it is, else the nearest Hz. */
inline uint32_t signal_rate_from_code(uint32_t code)
{
    const uint32_t usual[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    for (uint32_t rate : usual)
        if (signal_rate_code(rate) == code)
            return rate;
    return static_cast<uint32_t>((static_cast<uint64_t>(code) * 31250u + 8192u) / 16384u);
}

/* Data blocks that carry `bytes` bytes; 64-bit so that no size wraps. */
inline constexpr uint64_t signal_blocks_for_size(uint64_t bytes)
{
    return (bytes + SignalDataBytes - 1) / SignalDataBytes;
}

/* The frames of the gap after the last item of a stream. */
inline constexpr uint32_t SignalTrailerFrames = SignalCycleFrames * SignalTrailerGapCycles;

/* The longest stream of one send, in frames (about 6 h 46 min): what one WAV file holds,
 * whose sizes are 32-bit (a 44-byte header and 4-byte stereo frames). A stream that is
 * played keeps to it as well, so that what is played always equals the stream file of
 * the same send. A job whose stream would be longer cannot be sent. */
inline constexpr uint32_t SignalStreamMaxFrames = (0xFFFFFFFFu - 44u) / 4u;

/* Whether a stream of this many frames (the trailer gap included) can be sent. */
inline constexpr bool signal_stream_fits(uint64_t frames) { return frames <= SignalStreamMaxFrames; }

/* The most frames a 16-bit sample of `bytes` bytes takes in a stream however it is sent,
 * its leader gap and header block included: at worst no chunk of it is shortened by the
 * coding and each is stored raw behind its chunk header, and a long gap comes every
 * SignalSampleLongGap.interval bytes. 64-bit, so that no size wraps. */
inline constexpr uint64_t signal_sample_item_max_frames(uint64_t bytes)
{
    const uint64_t chunks = (bytes + SignalChunkDataBytes - 1) / SignalChunkDataBytes;
    const uint64_t blocks = signal_blocks_for_size(bytes + chunks * SignalChunkHeaderBytes);
    const uint64_t longGaps = (bytes + SignalSampleLongGap.interval - 1) / SignalSampleLongGap.interval;
    return SignalCycleFrames *
           (SignalLeaderGapCycles + SignalFramingCycles + SignalHeaderCycles +
            blocks * (SignalBlockGapCycles + SignalFramingCycles + SignalDataCycles) +
            longGaps * static_cast<uint64_t>(SignalSampleLongGap.cycles - SignalBlockGapCycles));
}

/* The largest sample one send takes, in bytes (153418912 frames of 16 bits): the encoder
 * counts a transfer's frames in 32 bits, and past this size the count of a sample that
 * does not compress would no longer fit. Whether a shorter one fits the longest stream
 * is the count's to say. It also bounds what is allocated to prepare a sample. */
inline constexpr uint32_t SignalSampleMaxBytes = 306837824;
static_assert(signal_sample_item_max_frames(SignalSampleMaxBytes) + SignalTrailerFrames <= 0xFFFFFFFFu &&
                  signal_sample_item_max_frames(SignalSampleMaxBytes + 1) + SignalTrailerFrames > 0xFFFFFFFFu,
              "the largest sample whose count fits 32 bits at worst");

/* Whether the 20 bytes at `header` start an item header. */
inline bool signal_is_item_header(const uint8_t *header)
{
    for (int i = 0; i < 16; ++i)
        if (header[i] != SignalItemSignature[i])
            return false;
    for (int i = 0; i < 4; ++i)
        if (header[SignalOffsetMagic + i] != SignalHeaderMagic[i])
            return false;
    return true;
}

#endif
