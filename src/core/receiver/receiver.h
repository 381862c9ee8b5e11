/*
 * Stream receiver: decodes the data signal back into what the sampler would receive, so
 * that a failed transfer can be explained. It takes a stream WAV or a recording of the
 * sound card's output, finds the cycle grid and every block by itself, demodulates,
 * checks each block's CRC-16 (after what the ECC can correct), groups the blocks into
 * items by their headers, decompresses compressed samples and checks every chunk.
 *
 * StreamReceiver_DecodeFile (or _DecodeFrames, or _DecodeItems for what a list of items
 * would send) does all the work and returns a handle; the Get operations read its
 * results; StreamReceiver_End releases it. Handles share nothing.
 */
#ifndef VORLANE_RECEIVER_H
#define VORLANE_RECEIVER_H

#include "encoder/sample_stream.h"

#include <stdint.h>

enum ReceiveStatus : int32_t {
    ReceiveOk = 0,
    ReceiveFileError = 1,         /* the file can't be opened or read whole */
    ReceiveNotWav = 2,            /* no RIFF/WAVE form, format chunk or data chunk */
    ReceiveUnsupportedFormat = 3, /* not 16-bit PCM or 32-bit float, or not 1 or 2 channels */
    ReceiveOutOfMemory = 4,
    ReceiveBadHandle = 5,
    ReceiveBadIndex = 6,          /* no item, block or finding of that index */
    ReceiveEncoderRefused = 7,    /* _DecodeItems: the encoder refused the items */
};

/* What the signal itself suggests went wrong on the way (bits of ReceivedSignal.causes). */
enum ReceiverCause : uint32_t {
    CauseLevelLow = 1u << 0,        /* the carrier is below a fifth of the stream's own level */
    CauseClipped = 1u << 1,         /* samples stick at full scale */
    CauseChannelsSwapped = 1u << 2, /* left and right are exchanged */
    CauseLeftMissing = 1u << 3,     /* no carrier on the left channel */
    CauseRightMissing = 1u << 4,
    CauseSameOnBoth = 1u << 5,      /* both channels carry the same signal: a mono path */
    CauseRateMismatch = 1u << 6,    /* the carrier is not where 44100 frames per second put it */
    CauseResampled = 1u << 7,       /* the file is not at 44100 Hz: the signal was resampled */
};

struct ReceivedSignal {
    uint32_t frames;     /* frames in the file */
    uint32_t sampleRate; /* the file's rate */
    double carrierHz;    /* the carrier's frequency as measured, 0 when none was found */
    double level[2];     /* carrier level of left and right, 1.0 being the stream's own */
    double peak[2];      /* largest magnitude of each channel, full scale 1.0 */
    uint32_t causes;     /* ReceiverCause bits */
    uint32_t itemCount;
    uint32_t blockCount;
    uint32_t findingCount;
    uint32_t damagedBlocks;
    uint32_t correctedBlocks; /* intact after the ECC mended one bit */
    uint32_t badChunks;
    int32_t intact;      /* items found, every block and chunk intact, nothing missing,
                            the carrier at its rate */
};

enum BlockState : int32_t {
    BlockIntact = 0,
    BlockCorrected = 1, /* the ECC mended one bit */
    BlockDamaged = 2,   /* marker or CRC wrong after the ECC */
};

struct ReceivedBlock {
    int32_t item;    /* index of the item it belongs to */
    int32_t header;  /* 1 for an item header (32 bytes), 0 for a data block (256 bytes) */
    uint32_t offset; /* data block: its first byte's offset in the item's data as sent */
    uint32_t frame;  /* the file frame where its start mark begins */
    int32_t state;   /* BlockState */
    uint8_t bytes[256];
};

struct ReceivedItem {
    int32_t known;            /* 1 when an intact item header was received; else the
                                 fields up to rateCode are 0 */
    ItemType type;
    uint32_t number;          /* the header's number byte: slot 0..99, pattern 0..9, FF */
    uint32_t size;            /* bytes of the item (uncompressed) */
    uint32_t compressionBits; /* 0 for plain items */
    uint32_t rateCode;        /* sample items: the header's rate code */
    uint32_t sampleRate;      /* sample items: Hz from the rate code, rounded */
    int32_t followed;         /* the header announces another item */
    uint32_t firstBlock;      /* index of its first block */
    uint32_t blocks;          /* data blocks received */
    uint32_t expectedBlocks;  /* data blocks the item takes, as far as can be told */
    uint32_t damagedBlocks;
    uint32_t correctedBlocks;
    uint32_t chunks;          /* compressed chunks decoded */
    uint32_t badChunks;
    const uint8_t *data;      /* what the sampler stores: plain bytes, or the samples of a
                                 compressed item as 16-bit little-endian values */
    uint32_t dataSize;
};

enum ReceiverFault : int32_t {
    FaultBlockDamaged = 0,   /* block: marker or CRC wrong after the ECC */
    FaultBlocksMissing = 1,  /* count: data blocks the item lacks at least (a compressed item
                                cut short shows only the chunk it was cut in) */
    FaultExtraBlocks = 2,    /* count: data blocks beyond what the item takes */
    FaultNoHeader = 3,       /* data blocks with no item header before them */
    FaultBadHeader = 4,      /* an intact header block that is no item header */
    FaultChunkChecksum = 5,  /* chunk: its samples do not add up to its checksum */
    FaultChunkMalformed = 6, /* chunk: its header or coding is broken; the rest of the item
                                can't be decoded */
    FaultItemsMissing = 7,   /* the last item announces another one */
    FaultNoSignal = 8,       /* no block was found */
};

struct ReceiverFinding {
    int32_t fault;   /* ReceiverFault */
    int32_t item;    /* item index, -1 when none */
    int32_t block;   /* block index, -1 when none */
    uint32_t offset; /* offset in the item's data as sent */
    uint32_t frame;  /* file frame of the block */
    uint32_t chunk;  /* chunk index within the item */
    uint32_t count;
};

enum ReceiverDifferenceKind : int32_t {
    DifferenceNone = 0,
    DifferenceItemCount = 1,
    DifferenceType = 2,   /* got -1: the item's header was not received */
    DifferenceNumber = 3,
    DifferenceSize = 4,
    DifferenceBits = 5,
    DifferenceRate = 6,   /* rate codes */
    DifferenceData = 7,   /* the first byte of the stored data that differs, at offset */
};

struct ReceiverDifference {
    int32_t kind; /* ReceiverDifferenceKind */
    int32_t item;
    uint32_t offset;
    int64_t got;
    int64_t expected;
};

typedef struct ReceiverState StreamReceiver;

/* A stream WAV or a recording: 16-bit PCM or 32-bit float, mono or stereo. */
ReceiveStatus StreamReceiver_DecodeFile(StreamReceiver **handleOut, const char *path);
/* Interleaved stereo frames, full scale 1.0. */
ReceiveStatus StreamReceiver_DecodeFrames(StreamReceiver **handleOut, const float *frames, uint32_t frameCount,
                                          uint32_t sampleRate);
/* What the encoder sends for these items. */
ReceiveStatus StreamReceiver_DecodeItems(StreamReceiver **handleOut, const StreamData *items, uint32_t count);

ReceiveStatus StreamReceiver_GetSignal(const StreamReceiver *handle, ReceivedSignal *signal);
ReceiveStatus StreamReceiver_GetItem(const StreamReceiver *handle, uint32_t index, ReceivedItem *item);
ReceiveStatus StreamReceiver_GetBlock(const StreamReceiver *handle, uint32_t index, ReceivedBlock *block);
ReceiveStatus StreamReceiver_GetFinding(const StreamReceiver *handle, uint32_t index, ReceiverFinding *finding);
/* The first way in which got's items differ from expected's (DifferenceNone when none). */
ReceiveStatus StreamReceiver_Compare(const StreamReceiver *got, const StreamReceiver *expected,
                                     ReceiverDifference *difference);
ReceiveStatus StreamReceiver_End(StreamReceiver *handle);

/* One compressed chunk. */
enum ChunkStatus : int32_t {
    ChunkOk = 0,
    ChunkChecksumMismatch = 1,
    ChunkMalformed = 2, /* header or coding broken */
    ChunkTruncated = 3, /* the data ends inside the chunk */
};

struct ChunkInfo {
    uint32_t length;  /* bytes of the chunk, header included; 0 when its header is broken */
    uint32_t samples;
    int32_t mode;     /* 0 coded, 2 coded with prediction, 7 raw */
};

/* Decodes the chunk at src (length bytes available) of a run compressed to `bits` bits
 * that still holds samplesLeft samples, into dest (room for 2048 samples) as 16-bit
 * values: a sample reduced to fewer bits comes back shifted to the top. */
ChunkStatus StreamReceiver_DecodeChunk(const uint8_t *src, uint32_t length, uint32_t bits, uint32_t samplesLeft,
                                       int16_t *dest, ChunkInfo *info);

#endif
