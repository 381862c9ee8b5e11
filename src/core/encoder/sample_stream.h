/*
 * Sample-stream encoder: turns an ordered list of items (samples, slot erasures,
 * sequencer patterns, all-data images) into the stereo data signal the sampler
 * decodes from its audio input.
 *
 * A pull generator: SampleStream_Start checks the items, compresses what travels
 * compressed and announces how many frames to fetch; SampleStream_GetSample hands out
 * one stereo frame per call; SampleStream_End releases everything. The frames are
 * meant to be played at 44100 frames per second.
 *
 * Items can also be made ready one at a time (SampleStream_Ready: checked, compressed,
 * counted) and started from there, so that a job that plans, counts and sends its items
 * compresses each of them once, and can stop in the middle of a long compression.
 */
#ifndef VORLANE_SAMPLE_STREAM_H
#define VORLANE_SAMPLE_STREAM_H

#include "signal/format.h"

#include <stdint.h>

enum ItemType : int32_t {
    SamplePlain = 0,      /* sample sent as raw 16-bit data */
    SampleCompressed = 1, /* sample sent compressed */
    SampleErase = 2,      /* erase sample slot `number`; no payload */
    AllPlain = 3,         /* all-data image sent raw */
    AllCompressed = 4,    /* all-data image: first 16384 bytes raw, the rest compressed */
    Pattern = 5,          /* sequencer pattern `number`, 2624-byte payload */
};

enum ByteOrder : int32_t {
    LittleEndian = 0,
    BigEndian = 1, /* any value other than 0 means big-endian */
};

enum EncodeStatus : int32_t {
    StatusOk = 0,
    StatusBadType = 1,
    StatusAllDataTooSmall = 2,
    StatusBadCount = 3,
    StatusNumberOutOfRange = 4,
    StatusBitsOutOfRange = 5,
    StatusOutOfMemory = 6,
    StatusBadHandle = 7,
    StatusNoMoreFrames = 8,
    StatusCancelled = 9, /* the stop callback said stop */
    StatusTooLong = 10,  /* the stream would pass 2^32 frames */
};

/* One item. The payload stays owned by the caller and must outlive the handle. */
struct StreamData {
    ItemType type;
    const uint8_t *data;
    uint32_t number;          /* sample slot 0..99 or pattern 0..9 */
    uint32_t size;            /* payload bytes; two per 16-bit sample */
    uint32_t compressionBits; /* 8..16, read for the compressed types only */
    uint32_t sampleRate;      /* Hz, goes into a sample item's header */
    int32_t byteOrder;        /* ByteOrder of 16-bit sample payloads */
};

/* Size limits of the item list and of an all-data image. */
enum {
    SampleStreamMaxItems = 109,
    SampleStreamAllDataPrefix = SignalAllDataPrefix,
    SampleStreamTrailerFrames = SignalCycleFrames * SignalTrailerGapCycles, /* the gap after the last item */
};

typedef struct EncoderState SampleStream;

EncodeStatus SampleStream_Start(SampleStream **handleOut, const StreamData *items, uint32_t count,
                                uint32_t flags, uint32_t *frameCountOut);
/* The checks and the frame count of SampleStream_Start, without making a stream: what a
 * transfer of these items takes, known before any signal is generated. */
EncodeStatus SampleStream_Count(const StreamData *items, uint32_t count, uint32_t *frameCountOut);
EncodeStatus SampleStream_GetSample(SampleStream *handle, int16_t *left, int16_t *right);
/* Up to count frames at once, left and right interleaved, as SampleStream_GetSample hands
 * them out one by one; *made says how many (StatusNoMoreFrames when fewer). */
EncodeStatus SampleStream_GetFrames(SampleStream *handle, int16_t *frames, uint32_t count, uint32_t *made);
EncodeStatus SampleStream_End(SampleStream *handle);

/* How many items' header blocks have begun by the frame that the next
 * SampleStream_GetSample hands out: item k's frames from its header on are those after
 * the count passes k. Tells a player which item it is playing. */
EncodeStatus SampleStream_ItemsBegun(SampleStream *handle, uint32_t *count);

/* One item, checked, its payload compressed when it travels compressed, and its frames
 * counted. The item's payload stays the caller's and must outlive the ready item. */
typedef struct SampleStreamItem SampleStreamItem;
/* Asked between pieces of a compression; true stops it. */
typedef bool (*SampleStreamStop)(void *userData);

/* Makes an item ready; the checks and results of SampleStream_Start. stop (may be null)
 * is asked about every millisecond while compressing: StatusCancelled when it said stop. */
EncodeStatus SampleStream_Ready(const StreamData *item, SampleStreamItem **readyOut, SampleStreamStop stop,
                                void *userData);
/* The frames the item takes in a stream, the trailer aside; the same upper bound that
 * SampleStream_Count gives. */
uint32_t SampleStream_ReadyFrames(const SampleStreamItem *ready);
void SampleStream_ReadyRelease(SampleStreamItem *ready);
/* SampleStream_Start over ready items, which must outlive the handle: the same frames,
 * and no compression on the way. */
EncodeStatus SampleStream_StartReady(SampleStream **handleOut, SampleStreamItem *const *items, uint32_t count,
                                     uint32_t flags, uint32_t *frameCountOut);

/* A stream of `count` data blocks of 256 bytes each (bytes holds count * 256, and must
 * outlive the handle) that belong to no item: the leader gap, the blocks behind short
 * gaps, and the trailer gap, with no item header anywhere. A receiver waits for an item
 * header before it stores anything: these blocks are signal to be measured, never
 * stored. StatusBadCount for no blocks or more than a stream holds. */
EncodeStatus SampleStream_StartBlocks(SampleStream **handleOut, const uint8_t *bytes, uint32_t count,
                                      uint32_t *frameCountOut);

#endif
