/*
 * Inside the receiver: turns the two channels of a signal into its blocks. Not part of
 * the receiver's surface (receiver.h); only receiver.cpp calls it.
 */
#ifndef VORLANE_DEMODULATOR_H
#define VORLANE_DEMODULATOR_H

#include "receiver/recording.h"

#include <stdint.h>

struct DemodResult {
    ReceivedBlock *blocks; /* malloc'ed; the caller frees it. Each has its frame, kind,
                              state and bytes; item and offset are left 0. */
    uint32_t blockCount;
    double carrierHz;
    double level[2];
    double noise;       /* noise beside the carrier in the gaps, over the carrier (RMS) */
    double distortion;  /* what the decided data cycles miss beyond that noise, likewise */
    uint32_t causes;    /* the ReceiverCause bits the signal shows */
};

/* Returns false when memory runs out (nothing is then held in out). */
bool Demodulator_Run(const Recording *recording, DemodResult *out);

#endif
