/*
 * Exercises the StreamFunc helpers: CRC-16 and 24-bit ECC over byte blocks, writing little-endian
 * size fields, and building 8-sample cycles into a ChannelWave. A ChannelWave has a 16-sample
 * ring, two halves selected by index, and lastPhase. A cycle's phase (bits >> 1) rotates the base
 * wave by 2 samples per step, and bit 0 picks the larger amplitude. Some phase changes smooth
 * ring[15] and the new cycle's first sample.
 */
#include "encoder/stream_func.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// Half h is ring samples 8 * h to 8 * h + 7.
std::vector<int16_t> half(const ChannelWave &channel, int h)
{
    return std::vector<int16_t>(channel.ring + 8 * h, channel.ring + 8 * h + 8);
}

TEST(Crc16, KnownVectors)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(StreamFunc_CalculateCrc16(text, sizeof text), 0x29B1);
    const uint8_t zeros[256] = {};
    EXPECT_EQ(StreamFunc_CalculateCrc16(zeros, sizeof zeros), 0x41E8);
    // An empty input returns the register's starting value, 0xFFFF.
    EXPECT_EQ(StreamFunc_CalculateCrc16(zeros, 0), 0xFFFF);
}

TEST(Ecc, ZeroBlock)
{
    const uint8_t zeros[256] = {};
    // Even with zero parity, the top byte has its two low bits set, which gives 0x03 << 16.
    EXPECT_EQ(StreamFunc_CalculateEcc(zeros, sizeof zeros), 0x030000u);
}

TEST(Ecc, ColumnParitiesOfSingleBytes)
{
    // Column table entries 0..7; bit 6 (the byte's parity) shows as the row parity of
    // index 0: la = 0, lb = 0xFF, which interleaves to 0x55 0x55.
    const uint8_t table[8] = {0x00, 0x55, 0x56, 0x03, 0x59, 0x0C, 0x0F, 0x5A};
    for (uint8_t b = 0; b < 8; ++b) {
        const uint32_t rows = (table[b] & 0x40) ? 0x5555 : 0;
        // The top byte is the table entry shifted left by 2, with the two low bits set. The row
        // parity is 0x5555 only when bit 6 is set.
        const uint32_t columns = ((table[b] << 2) | 3) & 0xFF;
        EXPECT_EQ(StreamFunc_CalculateEcc(&b, 1), columns << 16 | rows) << "byte " << int(b);
    }
}

TEST(Ecc, RowParitiesLocateTheOddByte)
{
    // One byte with a single set bit at index 0xA5: la = 0xA5, lb = 0x5A.
    uint8_t block[256] = {};
    block[0xA5] = 0x01;
    const uint32_t ecc = StreamFunc_CalculateEcc(block, sizeof block);
    // la 1010 0101, lb 0101 1010 interleaved (la bit above lb bit): 10 01 10 01 01 10 01 10
    EXPECT_EQ(ecc & 0xFF, 0x99u);
    EXPECT_EQ((ecc >> 8) & 0xFF, 0x66u);
    EXPECT_EQ(ecc >> 16, ((0x55u << 2) | 3) & 0xFF);
}

TEST(SetTxSize, StoresLowBytesLittleEndian)
{
    uint8_t bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Only the requested count of low bytes is written; the fifth byte keeps 0xEE.
    StreamFunc_SetTxSize(bytes, 0x12345678, 4);
    const uint8_t expected[5] = {0x78, 0x56, 0x34, 0x12, 0xEE};
    EXPECT_EQ(memcmp(bytes, expected, 5), 0);
    // A 2-byte write leaves byte 2 from the earlier call.
    StreamFunc_SetTxSize(bytes, 0xABCD, 2);
    EXPECT_EQ(bytes[0], 0xCD);
    EXPECT_EQ(bytes[1], 0xAB);
    EXPECT_EQ(bytes[2], 0x34);
}

TEST(Cycle, PhaseZeroCyclesOfEachForm)
{
    struct Case {
        uint8_t bits;
        int shaped;
        std::vector<int16_t> samples;
    };
    // bits 0 and 1 choose amplitude 5461 or 21844. shaped raises the 1/8 and 3/8 points, for
    // example from 3861 to 4992.
    const Case cases[] = {
        {0, 0, {0, 3861, 5461, 3861, 0, -3861, -5461, -3861}},
        {1, 0, {0, 15446, 21844, 15446, 0, -15446, -21844, -15446}},
        {0, 1, {0, 4992, 5461, 4992, 0, -4992, -5461, -4992}},
        {1, 1, {0, 19970, 21844, 19970, 0, -19970, -21844, -19970}},
    };
    for (const Case &c : cases) {
        ChannelWave channel = {};
        StreamFunc_GenerateSingleCycle(&channel, 1, c.bits, c.shaped);
        EXPECT_EQ(half(channel, 1), c.samples) << "bits " << int(c.bits) << " shaped " << c.shaped;
        EXPECT_EQ(channel.ring[7], 0) << "phase 0 after phase 0 is not smoothed";
    }
}

TEST(Cycle, OtherPhasesRotateTheCycle)
{
    ChannelWave channel = {};
    channel.lastPhase = 3; // 3 -> 3 is not smoothed
    // bits 7 is phase 3 at high amplitude, so the base cycle starts at its sample 6.
    StreamFunc_GenerateSingleCycle(&channel, 0, 7, 0);
    EXPECT_EQ(half(channel, 0), (std::vector<int16_t>{-21844, -15446, 0, 15446, 21844, 15446, 0, -15446}));
    EXPECT_EQ(channel.lastPhase, 3);
}

TEST(Cycle, GapAfterGapsLeavesThePreviousSample)
{
    // Gaps alternate halves. After four, both halves of both channels hold the high-amplitude
    // phase-0 cycle.
    ChannelWave channels[2] = {};
    for (int i = 0; i < 4; ++i)
        StreamFunc_MakeGap(channels, i & 1);
    const std::vector<int16_t> gap = {0, 15446, 21844, 15446, 0, -15446, -21844, -15446};
    for (const ChannelWave &channel : channels) {
        EXPECT_EQ(half(channel, 0), gap);
        EXPECT_EQ(half(channel, 1), gap);
    }
}

TEST(Cycle, QuarterStepForwardIsSmoothed)
{
    ChannelWave channel = {};
    StreamFunc_GenerateSingleCycle(&channel, 0, 2, 0);
    // Phase 1 starts the low cycle at 5461. Its first sample and the previous ring[15] become two
    // thirds (3641) and one third (1820) of the way from 0 to 5461.
    EXPECT_EQ(half(channel, 0), (std::vector<int16_t>{3641, 3861, 0, -3861, -5461, -3861, 0, 3861}));
    EXPECT_EQ(channel.ring[15], 1820);
    EXPECT_EQ(channel.lastPhase, 1);
}

TEST(Cycle, WhichPhaseTransitionsAreSmoothed)
{
    // from -> to: smoothed for +1 steps and between the odd phases.
    const bool smoothed[4][4] = {
        {false, true, false, false},
        {false, false, true, true},
        {false, false, false, true},
        {true, true, false, false},
    };
    for (int from = 0; from < 4; ++from) {
        for (int to = 0; to < 4; ++to) {
            ChannelWave channel = {};
            channel.lastPhase = from;
            // A marker value in the sample before the new cycle, which changes only when the
            // transition is smoothed.
            channel.ring[15] = 1000;
            StreamFunc_GenerateSingleCycle(&channel, 0, static_cast<uint8_t>(to << 1 | 1), 0);
            EXPECT_EQ(channel.ring[15] != 1000, smoothed[from][to]) << from << " -> " << to;
        }
    }
}

TEST(Cycle, StartMarkAveragesAroundTheJump)
{
    ChannelWave channels[2] = {};
    StreamFunc_MakeGap(channels, 1);
    StreamFunc_MakeStartMark(channels, 0);
    for (const ChannelWave &channel : channels) {
        // a = -15446, b = 0, c = -15446, m = -10297
        EXPECT_EQ(channel.ring[15], -12871);
        EXPECT_EQ(channel.ring[0], -5148);
        EXPECT_EQ(channel.ring[1], -12871);
        EXPECT_EQ(channel.ring[2], -21844);
        EXPECT_EQ(channel.lastPhase, 2);
    }
}

TEST(Cycle, ChannelInfoTellsLeftFromRight)
{
    ChannelWave channels[2] = {};
    // The left channel gets the low shaped cycle and the right the high one, both at phase 0.
    StreamFunc_MakeChannelInfo(channels, 0);
    EXPECT_EQ(half(channels[0], 0), (std::vector<int16_t>{0, 4992, 5461, 4992, 0, -4992, -5461, -4992}));
    EXPECT_EQ(half(channels[1], 0), (std::vector<int16_t>{0, 19970, 21844, 19970, 0, -19970, -21844, -19970}));
}

} // namespace
