/*
 * Frame ring: a single-producer, single-consumer ring of interleaved stereo float frames
 * between a thread that makes frames and the audio callback that plays them. A power-of-
 * two buffer and two atomic counters: no lock and no allocation after frame_ring_new, so
 * the callback side never waits for the producer.
 *
 * One thread writes (frame_ring_space, frame_ring_write), one reads (frame_ring_read);
 * frame_ring_fill may be asked from either.
 */
#ifndef VORLANE_FRAME_RING_H
#define VORLANE_FRAME_RING_H

#include <stdint.h>

typedef struct FrameRing FrameRing;

/* A ring of room for `frames` frames, rounded up to a power of two; null without memory. */
FrameRing *frame_ring_new(uint32_t frames);
void frame_ring_free(FrameRing *ring);

/* Frames the producer may write now. */
uint32_t frame_ring_space(const FrameRing *ring);
/* Frames written and not yet read. */
uint32_t frame_ring_fill(const FrameRing *ring);
/* Copies up to `count` frames (2 x count floats) in; returns how many fitted. */
uint32_t frame_ring_write(FrameRing *ring, const float *frames, uint32_t count);
/* Copies up to `count` frames out; returns how many there were. */
uint32_t frame_ring_read(FrameRing *ring, float *frames, uint32_t count);

#endif
