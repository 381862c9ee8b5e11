/*
 * Inside the receiver: a recording brought to the stream's own rate and held as two
 * channels of 16-bit samples as it comes, of which only the stretch that the
 * demodulator may still look at is kept; and the sound files and streams it is read
 * from, a piece at a time. Not part of the receiver's surface (receiver.h).
 */
#ifndef VORLANE_RECORDING_H
#define VORLANE_RECORDING_H

#include "receiver/receiver.h"

#include <stddef.h>
#include <stdint.h>

struct Recording {
    int16_t *channel[2]; /* left and right at 44100 Hz, frames first .. frames; one array for
                            a mono recording */
    uint64_t first;      /* the first frame still held (the earlier ones were released) */
    uint64_t frames;     /* frames so far, at 44100 Hz */
    uint64_t capacity;   /* frames the arrays hold */
    uint32_t fileRate;   /* the rate the samples came at */
    int channels;        /* 1 or 2 */
    uint64_t fileFrames; /* frames as they came */
    float peak[2];       /* largest magnitude of each channel as it came, full scale 1.0 */
    uint64_t clipped;    /* samples as they came at full scale */
    void *resampler;     /* while samples come at another rate */
};

/* Whether samples at this rate can carry the carrier at all (more than twice its
 * frequency): a recording at a lower rate holds no signal, and its samples are not kept. */
bool recording_carries_signal(uint32_t rate);

/* Starts an empty recording of frames that come at `rate` with 1 or 2 channels. */
ReceiveStatus recording_begin(Recording *recording, uint32_t rate, int channels);
/* Adds interleaved frames, full scale 1.0; what is not finite counts as silence and
 * what lies beyond full scale is clipped. */
ReceiveStatus recording_add(Recording *recording, const float *frames, size_t count);
/* After the last frames: lets the resampler hand out what it still holds. */
ReceiveStatus recording_finish(Recording *recording);
/* Lets go of the frames before `frame`: nothing looks at them again. The memory goes
 * back once it is worth moving what is kept. */
void recording_release(Recording *recording, uint64_t frame);
void recording_free(Recording *recording);

/* The sample of channel c (0 or 1) at a frame that is held. */
inline int16_t recording_at(const Recording *recording, int c, uint64_t frame)
{
    return recording->channel[c][frame - recording->first];
}

/* A sound file, or a stream, read a piece at a time. "-" is standard input; what is not
 * a regular file (a FIFO, a device, a pipe) is read as a stream: opening it never
 * blocks, and when it sends nothing for ReceiverStallSeconds the read gives up with
 * ReceiveStalled. */
typedef struct RecordingFile RecordingFile;
struct RecordingFormat {
    uint32_t rate;
    int channels;
    bool stream; /* not a regular file */
};
ReceiveStatus recording_open(RecordingFile **file, const char *path, RecordingFormat *format);
/* Up to `room` interleaved frames into piece, full scale 1.0; *got is 0 at the end. */
ReceiveStatus recording_read(RecordingFile *file, float *piece, size_t room, size_t *got);
void recording_close(RecordingFile *file);

#endif
