/*
 * Inside the receiver: a recording brought to the stream's own rate and held as two
 * channels of 16-bit samples, read in pieces so that it never takes much more memory
 * than the file itself. Not part of the receiver's surface (receiver.h).
 */
#ifndef VORLANE_RECORDING_H
#define VORLANE_RECORDING_H

#include "receiver/receiver.h"

#include <stddef.h>
#include <stdint.h>

struct Recording {
    int16_t *channel[2]; /* left and right at 44100 Hz; one array for a mono recording */
    uint64_t frames;
    uint64_t capacity;
    uint32_t fileRate;   /* the rate the samples came at */
    int channels;        /* 1 or 2 */
    uint64_t fileFrames; /* frames as they came */
    float peak[2];       /* largest magnitude of each channel as it came, full scale 1.0 */
    uint64_t clipped;    /* samples as they came at full scale */
    void *resampler;     /* while samples come at another rate */
    int32_t cut;         /* a stream was read only up to ReceiverLongestStreamSeconds */
};

/* Whether samples at this rate can carry the carrier at all (more than twice its
 * frequency): a recording at a lower rate holds no signal, and its samples are not kept. */
bool recording_carries_signal(uint32_t rate);

/* Starts an empty recording of frames that come at `rate` with 1 or 2 channels;
 * `expectedFrames` (0 when not known) sizes it up front. */
ReceiveStatus recording_begin(Recording *recording, uint32_t rate, int channels, uint64_t expectedFrames);
/* Adds interleaved frames, full scale 1.0; what is not finite counts as silence and
 * what lies beyond full scale is clipped. */
ReceiveStatus recording_add(Recording *recording, const float *frames, size_t count);
/* After the last frames: lets the resampler hand out what it still holds. */
ReceiveStatus recording_finish(Recording *recording);
void recording_free(Recording *recording);

/* A sound file, or a stream ("-" is standard input; a FIFO or device is read as it
 * comes, up to ReceiverLongestStreamSeconds). */
ReceiveStatus recording_read(Recording *recording, const char *path);

#endif
