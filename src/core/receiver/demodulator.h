/*
 * Inside the receiver: turns the two channels of a signal into its blocks. Not part of
 * the receiver's surface (receiver.h); only receiver.cpp calls it.
 */
#ifndef VORLANE_DEMODULATOR_H
#define VORLANE_DEMODULATOR_H

#include <stdint.h>

struct DemodBlock {
    uint32_t frame; /* file frame of the start mark */
    int32_t header; /* 1: 32-byte item header, 0: 256-byte data block */
    int32_t state;  /* BlockState */
    uint8_t bytes[256];
};

struct DemodResult {
    DemodBlock *blocks; /* malloc'ed; the caller frees it */
    uint32_t blockCount;
    double carrierHz;
    double level[2];
    double peak[2];
    uint32_t causes; /* the ReceiverCause bits the signal shows */
};

/* left and right (frames samples each, full scale 1.0) are the caller's and are
 * overwritten. Returns false when memory runs out (nothing is then held in out). */
bool Demodulator_Run(float *left, float *right, uint32_t frames, uint32_t sampleRate, DemodResult *out);

#endif
