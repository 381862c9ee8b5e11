/*
 * Inside the receiver: turns the two channels of a signal into its blocks. Not part of
 * the receiver's surface (receiver.h); only receiver.cpp calls it.
 */
#ifndef VORLANE_DEMODULATOR_H
#define VORLANE_DEMODULATOR_H

#include "receiver/recording.h"

#include <stdint.h>

/* A stretch of the signal, between its first gap and its last block, that is neither
 * a gap nor a block: the carrier is lost there (silence, noise, a cut). */
struct DemodHole {
    uint64_t frame;  /* the recording's frame where it begins */
    uint64_t frames; /* how long it lasts */
};

struct DemodResult {
    ReceivedBlock *blocks; /* malloc'ed; the caller frees it. Each has its frame, kind,
                              state and bytes; item and offset are left 0. */
    uint32_t blockCount;
    double carrierHz;
    double level[2];
    double noise;       /* noise beside the carrier in the gaps, over the carrier (RMS) */
    double distortion;  /* what the decided data cycles miss beyond that noise, likewise */
    uint32_t causes;    /* the ReceiverCause bits the signal shows */
    double channelDelay; /* frames the right channel's start marks come after the left's */
    DemodHole *holes;   /* malloc'ed; the caller frees it */
    uint32_t holeCount;
};

/* Returns false when memory runs out (nothing is then held in out). */
bool demodulator_run(const Recording *recording, DemodResult *out);

#endif
