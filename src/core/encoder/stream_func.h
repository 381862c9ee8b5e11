/*
 * Signal primitives of the sample stream: one 8-frame carrier cycle per 3-bit symbol
 * (four phase steps, two amplitudes), the fixed framing cycles (gap, start mark,
 * channel info), and the CRC-16 and 24-bit ECC that protect every block.
 * Pure functions over constant tables; only the cycle generator writes into the
 * channel it is given.
 */
#ifndef VORLANE_STREAM_FUNC_H
#define VORLANE_STREAM_FUNC_H

#include "signal/format.h"

#include <stddef.h>
#include <stdint.h>

enum {
    StreamFuncCycleFrames = SignalCycleFrames,
    StreamFuncRingFrames = 16,
};

/* One output channel: two ring halves of one cycle each, the phase of the cycle
 * written last, and the output filter's previous value. */
struct ChannelWave {
    int16_t ring[StreamFuncRingFrames];
    int32_t lastPhase;
    int32_t filterState;
};

/* Symbol bits: bit 0 amplitude (1 high), bits 1..2 phase in quarter periods. */
void StreamFunc_GenerateSingleCycle(ChannelWave *channel, int half, uint8_t bits, int shaped);

/* Framing cycles for both channels (channels[0] left, channels[1] right). */
void StreamFunc_MakeGap(ChannelWave *channels, int half);
void StreamFunc_MakeStartMark(ChannelWave *channels, int half);
void StreamFunc_MakeChannelInfo(ChannelWave *channels, int half);

/* CRC-16, polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR. */
uint16_t StreamFunc_CalculateCrc16(const uint8_t *bytes, size_t length);
/* 24-bit Hamming ECC (row and column parities) of a block, first byte in bits 0..7. */
uint32_t StreamFunc_CalculateEcc(const uint8_t *bytes, size_t length);
/* Stores the n low bytes of value little-endian. */
void StreamFunc_SetTxSize(uint8_t *dest, uint32_t value, int n);

#endif
