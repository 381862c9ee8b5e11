/*
 * Inside the receiver: turns the two channels of a signal into its blocks as the
 * recording comes. Not part of the receiver's surface (receiver.h); only receiver.cpp
 * calls it.
 *
 * It first looks for the carrier (a steady stretch, such as the gap before an item) and
 * measures its rate from the seconds that follow; from then on it walks the signal, gap
 * by gap and block by block, a little behind what the recording holds, and hands over
 * each block as soon as it is decoded. What lies behind the walk is released.
 */
#ifndef VORLANE_DEMODULATOR_H
#define VORLANE_DEMODULATOR_H

#include "receiver/recording.h"

#include <stdint.h>

/* A stretch of the signal, between its first gap and a later block, that is neither a
 * gap nor a block: the carrier is lost there (silence, noise, a cut). */
struct DemodHole {
    uint64_t frame;  /* the recording's frame where it begins */
    uint64_t frames; /* how long it lasts */
};

/* Where the blocks go: each block (its frame, kind, state and bytes; item and offset are
 * left 0) and each stretch where the carrier was lost, in the order they are found. A
 * hole is handed over when the walk passes it: only a block after it makes it a hole in
 * the signal rather than its end. Each returns false when memory runs out. */
struct DemodSink {
    void *context;
    bool (*block)(void *context, const ReceivedBlock *block);
    bool (*hole)(void *context, const DemodHole *hole);
};

/* What the signal shows as a whole. */
struct DemodFigures {
    double carrierHz;    /* 0 while no carrier has been found */
    double level[2];
    double noise;        /* noise beside the carrier in the gaps, over the carrier (RMS) */
    double distortion;   /* what the decided data cycles miss beyond that noise, likewise */
    uint32_t causes;     /* the ReceiverCause bits the signal shows */
    double channelDelay; /* frames the right channel's start marks come after the left's */
};

typedef struct Demodulator Demodulator;

/* Null when memory runs out. */
Demodulator *demodulator_new(const DemodSink *sink);
/* Decodes what the recording holds now, and releases what no look will need again; with
 * `ended`, the recording is complete and everything is decoded. False when memory runs
 * out. */
bool demodulator_run(Demodulator *demodulator, Recording *recording, bool ended);
/* The figures of what was decoded so far (the causes are final once the recording has
 * ended). */
void demodulator_figures(const Demodulator *demodulator, const Recording *recording, DemodFigures *figures);
void demodulator_free(Demodulator *demodulator);

#endif
