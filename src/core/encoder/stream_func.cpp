#include "encoder/stream_func.h"

#include <array>

namespace {

// One carrier period in 8 steps of 45 degrees; 23169 is 32767 * sin 45 truncated.
constexpr int16_t kCarrier[8] = {0, 23169, 32767, 23169, 0, -23169, -32767, -23169};

// The carrier pushed toward full scale: x -> 32767 - (32767 - x)^2 / 32767 for x > 0,
// mirrored for x < 0. Data cycles use this form; framing cycles use the plain one.
constexpr int16_t shape(int32_t x)
{
    if (x > 0)
        return static_cast<int16_t>(32767 - (32767 - x) * (32767 - x) / 32767);
    if (x < 0)
        return static_cast<int16_t>((x + 32767) * (x + 32767) / 32767 - 32767);
    return 0;
}

constexpr int16_t kShapedCarrier[8] = {
    shape(kCarrier[0]), shape(kCarrier[1]), shape(kCarrier[2]), shape(kCarrier[3]),
    shape(kCarrier[4]), shape(kCarrier[5]), shape(kCarrier[6]), shape(kCarrier[7]),
};

// Amplitude factors over 24: bit 0 of a symbol selects high (16/24) or low (4/24).
constexpr int32_t kLowAmplitude = 4;
constexpr int32_t kHighAmplitude = 16;
constexpr int32_t kAmplitudeScale = 24;

// Cycles before transition smoothing: [shaped][high amplitude][table index].
using CycleTable = std::array<std::array<std::array<int16_t, 8>, 2>, 2>;

constexpr CycleTable makeCycleTable()
{
    CycleTable table{};
    for (int shaped = 0; shaped < 2; ++shaped) {
        for (int high = 0; high < 2; ++high) {
            const int32_t factor = high ? kHighAmplitude : kLowAmplitude;
            for (int k = 0; k < 8; ++k) {
                const int32_t x = shaped ? kShapedCarrier[k] : kCarrier[k];
                table[shaped][high][k] = static_cast<int16_t>(x * factor / kAmplitudeScale);
            }
        }
    }
    return table;
}

constexpr CycleTable kCycles = makeCycleTable();

// CRC-16 with polynomial 0x1021, most significant bit first.
constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

constexpr int bitOf(int value, int bit) { return (value >> bit) & 1; }

// Column parities of one byte in bits 0..5, the parity of the whole byte in bit 6.
constexpr std::array<uint8_t, 256> makeEccTable()
{
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const int cp0 = bitOf(b, 0) ^ bitOf(b, 2) ^ bitOf(b, 4) ^ bitOf(b, 6);
        const int cp1 = bitOf(b, 1) ^ bitOf(b, 3) ^ bitOf(b, 5) ^ bitOf(b, 7);
        const int cp2 = bitOf(b, 0) ^ bitOf(b, 1) ^ bitOf(b, 4) ^ bitOf(b, 5);
        const int cp3 = bitOf(b, 2) ^ bitOf(b, 3) ^ bitOf(b, 6) ^ bitOf(b, 7);
        const int cp4 = bitOf(b, 0) ^ bitOf(b, 1) ^ bitOf(b, 2) ^ bitOf(b, 3);
        const int cp5 = bitOf(b, 4) ^ bitOf(b, 5) ^ bitOf(b, 6) ^ bitOf(b, 7);
        const int parity = cp0 ^ cp1;
        table[b] = static_cast<uint8_t>(cp0 | cp1 << 1 | cp2 << 2 | cp3 << 3 | cp4 << 4 | cp5 << 5 |
                                        parity << 6);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kEccTable = makeEccTable();

constexpr uint8_t kEccRowParity = 0x40;

// Symbols of the framing cycles: bit 0 amplitude, bits 1..2 phase.
constexpr uint8_t kGapSymbol = 1;       // phase 0, high
constexpr uint8_t kStartMarkSymbol = 5; // phase 2, high: a half-period jump against the gap
constexpr uint8_t kInfoLeftSymbol = 0;  // phase 0, low
constexpr uint8_t kInfoRightSymbol = 1; // phase 0, high

int previousIndex(int start) { return start == 0 ? StreamFuncRingFrames - 1 : start - 1; }

// A phase step of a quarter period forward, or between the two odd phases, would leave a
// sharp edge between two cycles: move both neighbouring samples a third of the way
// toward each other.
bool smoothsTransition(int32_t from, int32_t to)
{
    if (from == to)
        return false;
    return ((from & 1) && (to & 1)) || to == ((from + 1) & 3);
}

void averageStartMark(ChannelWave *channel, int half)
{
    const int start = StreamFuncCycleFrames * half;
    const int prev = previousIndex(start);
    const int32_t a = channel->ring[prev];
    const int32_t b = channel->ring[start];
    const int32_t c = channel->ring[start + 1];
    const int32_t m = (a + b + c) / 3;
    channel->ring[prev] = static_cast<int16_t>((a + m) / 2);
    channel->ring[start] = static_cast<int16_t>((b + m) / 2);
    channel->ring[start + 1] = static_cast<int16_t>((c + m) / 2);
}

} // namespace

void StreamFunc_GenerateSingleCycle(ChannelWave *channel, int half, uint8_t bits, int shaped)
{
    const int start = StreamFuncCycleFrames * half;
    const int prev = previousIndex(start);
    const int32_t phase = (bits >> 1) & 3;
    const std::array<int16_t, 8> &cycle = kCycles[shaped ? 1 : 0][bits & 1];
    int k = 2 * phase;

    int32_t v = cycle[k];
    if (smoothsTransition(channel->lastPhase, phase)) {
        const int32_t p = channel->ring[prev];
        const int32_t d = (v - p) / 3;
        v -= d;
        channel->ring[prev] = static_cast<int16_t>(p + d);
    }
    channel->ring[start] = static_cast<int16_t>(v);
    for (int j = 1; j < StreamFuncCycleFrames; ++j) {
        k = (k + 1) & 7;
        channel->ring[start + j] = cycle[k];
    }
    channel->lastPhase = phase;
}

void StreamFunc_MakeGap(ChannelWave *channels, int half)
{
    StreamFunc_GenerateSingleCycle(&channels[0], half, kGapSymbol, 0);
    StreamFunc_GenerateSingleCycle(&channels[1], half, kGapSymbol, 0);
}

void StreamFunc_MakeStartMark(ChannelWave *channels, int half)
{
    for (int c = 0; c < 2; ++c) {
        StreamFunc_GenerateSingleCycle(&channels[c], half, kStartMarkSymbol, 0);
        averageStartMark(&channels[c], half);
    }
}

void StreamFunc_MakeChannelInfo(ChannelWave *channels, int half)
{
    StreamFunc_GenerateSingleCycle(&channels[0], half, kInfoLeftSymbol, 1);
    StreamFunc_GenerateSingleCycle(&channels[1], half, kInfoRightSymbol, 1);
}

uint16_t StreamFunc_CalculateCrc16(const uint8_t *bytes, size_t length)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < length; ++i)
        r = static_cast<uint16_t>(kCrcTable[(r >> 8) ^ bytes[i]] ^ ((r & 0xFF) << 8));
    return r;
}

uint32_t StreamFunc_CalculateEcc(const uint8_t *bytes, size_t length)
{
    uint32_t cp = 0;
    uint32_t la = 0; // XOR of the indices of odd-parity bytes
    uint32_t lb = 0; // XOR of their complements
    for (size_t i = 0; i < length; ++i) {
        const uint8_t t = kEccTable[bytes[i]];
        cp ^= t;
        if (t & kEccRowParity) {
            la ^= i & 0xFF;
            lb ^= ~i & 0xFF;
        }
    }
    // Interleave the two row parities, la's bit above lb's, most significant bits first.
    uint32_t rows = 0;
    for (int bit = 7; bit >= 0; --bit)
        rows = rows << 2 | ((la >> bit) & 1) << 1 | ((lb >> bit) & 1);
    const uint32_t first = rows >> 8;
    const uint32_t second = rows & 0xFF;
    const uint32_t third = ((cp << 2) | 3) & 0xFF;
    return third << 16 | second << 8 | first;
}

void StreamFunc_SetTxSize(uint8_t *dest, uint32_t value, int n)
{
    for (int i = 0; i < n; ++i) {
        dest[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}
