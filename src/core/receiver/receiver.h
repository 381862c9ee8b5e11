/*
 * Stream receiver: decodes the data signal back into what the sampler would receive, so
 * that a failed transfer can be explained. It takes a stream WAV or a recording of the
 * sound card's output, finds the cycle grid and every block by itself, demodulates,
 * checks each block's CRC-16 (after what the ECC can correct), groups the blocks into
 * items by their headers, decompresses compressed samples and checks every chunk.
 *
 * The receiver listens as it goes: receiver_listen_begin starts a handle, and
 * receiver_listen_add hands it the recording a piece at a time, from a file, a pipe or a
 * live input; each item is reported (ReceiverListen.itemDone) as soon as its last block
 * is decoded, and receiver_listen_end says that the recording is over.
 * receiver_listen_file does all three for a sound file or a stream. Only the stretch of
 * the recording that is still being decoded is held, and without `keep` only the item
 * being received: memory follows the longest item, not the recording.
 *
 * receiver_decode_file (or _frames, or _items for what a list of items would send, or
 * _blocks for blocks already demodulated) does all the work at once and keeps every
 * block and every item's data; the receiver_get_ operations read the results and the
 * _text operations word them; receiver_end releases a handle. Handles share nothing.
 *
 * Whatever a recording holds, the receiver trusts none of it: sizes and counts in item
 * headers are bounded by what the signal can carry, memory follows what was received,
 * and an item whose blocks did not all come is never intact.
 */
#ifndef VORLANE_RECEIVER_H
#define VORLANE_RECEIVER_H

#include "encoder/sample_stream.h"

#include <stddef.h>
#include <stdint.h>

enum ReceiveStatus : int32_t {
    ReceiveOk = 0,
    ReceiveFileError = 1,         /* the file can't be opened, or a stream sent nothing in time */
    ReceiveNotWav = 2,            /* no sound file that can be read */
    ReceiveUnsupportedFormat = 3, /* not 1 or 2 channels, or a rate outside 8..384 kHz */
    ReceiveOutOfMemory = 4,
    ReceiveBadHandle = 5,
    ReceiveBadIndex = 6,          /* no item, block or finding of that index */
    ReceiveEncoderRefused = 7,    /* _DecodeItems: the encoder refused the items */
    ReceiveStalled = 8,           /* a stream sent nothing for ReceiverStallSeconds */
    ReceiveEnded = 9,             /* receiver_listen_add after receiver_listen_end */
};

/* How long a stream may send nothing before reading it gives up. */
enum { ReceiverStallSeconds = 10 };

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
    CauseLeftInverted = 1u << 8,    /* the left channel's polarity is inverted */
    CauseRightInverted = 1u << 9,
    CauseNoise = 1u << 10,          /* the noise floor is too high for the data */
    CauseHighsLost = 1u << 11,      /* high frequencies were cut (a filter, a poor resampler) and
                                       blocks are damaged for it */
    CauseClockOff = 1u << 12,       /* the carrier is more than 1000 ppm (and less than the 1 % of a
                                       rate mismatch) off: an output that resamples */
    CauseChannelDelay = 1u << 13,   /* one channel's blocks come a frame or more after the other's */
    CauseRateTooLow = 1u << 14,     /* the recording's rate cannot carry the carrier */
};
enum { ReceiverCauseCount = 15 };

struct ReceivedSignal {
    uint64_t frames;     /* frames in the file */
    uint32_t sampleRate; /* the file's rate */
    double carrierHz;    /* the carrier's frequency as measured, 0 when none was found */
    double level[2];     /* carrier level of left and right, 1.0 being the stream's own */
    double peak[2];      /* largest magnitude of each channel, full scale 1.0 */
    double noise;        /* noise beside the carrier in its gaps, over the carrier (RMS) */
    double distortion;   /* what the data cycles miss beyond that noise, likewise */
    uint32_t causes;     /* ReceiverCause bits */
    uint32_t itemCount;
    uint32_t blockCount;     /* blocks received */
    uint32_t expectedBlocks; /* blocks the items take, from their headers (at least) */
    uint32_t missingBlocks;
    uint32_t findingCount;
    uint32_t damagedBlocks;
    uint32_t correctedBlocks; /* intact after the ECC mended one bit */
    uint32_t badChunks;
    int32_t intact;      /* items found, every block and chunk intact, nothing missing,
                            the carrier at its rate within 1000 ppm */
    double clockPpm;     /* how far the carrier is off its rate, in parts per million
                            (positive: played fast); 0 when no carrier was found */
    double channelDelay; /* frames the right channel's blocks come after the left's
                            (negative: before), measured to a tenth of a frame; a whole
                            frame or more is CauseChannelDelay */
    int32_t cut;         /* a stream that went on past the longest stream the sampler
                            takes was read only that far */
};

enum BlockState : int32_t {
    BlockIntact = 0,
    BlockCorrected = 1, /* the ECC mended one bit */
    BlockDamaged = 2,   /* marker or CRC wrong after the ECC */
};

struct ReceivedBlock {
    int32_t item;    /* index of the item it belongs to */
    int32_t header;  /* 1 for an item header (32 bytes), 0 for a data block (256 bytes) */
    uint64_t offset; /* data block: its first byte's offset in the item's data as sent */
    uint64_t frame;  /* the file frame where its start mark begins */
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
    uint32_t expectedBlocks;  /* data blocks the item takes: from its header, and for a
                                 compressed item at least as many as its chunks show */
    uint32_t damagedBlocks;
    uint32_t correctedBlocks;
    uint32_t chunks;          /* compressed chunks decoded */
    uint32_t badChunks;
    uint32_t errors;          /* damaged blocks, bad chunks, blocks missing or extra */
    const uint8_t *data;      /* what the sampler stores: plain bytes, or the samples of a
                                 compressed item as 16-bit little-endian values; what
                                 came, at most `size` bytes */
    uint32_t dataSize;
};

enum ReceiverFault : int32_t {
    FaultBlockDamaged = 0,   /* block: marker or CRC wrong after the ECC */
    FaultBlocksMissing = 1,  /* count: data blocks the item lacks at least (a compressed item
                                cut short shows only the chunk it was cut in) */
    FaultExtraBlocks = 2,    /* count: data blocks beyond what the item takes */
    FaultNoHeader = 3,       /* data blocks with no item header before them */
    FaultBadHeader = 4,      /* an intact header block that is no item header, or whose
                                fields no item can have */
    FaultChunkChecksum = 5,  /* chunk: its samples do not add up to its checksum */
    FaultChunkMalformed = 6, /* chunk: its header or coding is broken; the rest of the item
                                can't be decoded */
    FaultItemsMissing = 7,   /* the last item announces another one */
    FaultNoSignal = 8,       /* no block was found */
    FaultCarrierLost = 9,    /* frame, count: a stretch between the signal's start and its
                                last block with neither gap nor block (silence, noise, a cut):
                                blocks or whole items lost; item: the one before it, or -1 */
};

struct ReceiverFinding {
    int32_t fault;   /* ReceiverFault */
    int32_t item;    /* item index, -1 when none */
    int32_t block;   /* block index, -1 when none */
    uint64_t offset; /* offset in the item's data as sent */
    uint64_t frame;  /* file frame of the block */
    uint32_t chunk;  /* chunk index within the item */
    uint32_t count;  /* blocks; frames for FaultCarrierLost */
    int32_t header;  /* the block is an item's header block */
};

enum ReceiverDifferenceKind : int32_t {
    DifferenceNone = 0,
    DifferenceItemCount = 1,
    DifferenceType = 2,   /* -1: that item's header was not received */
    DifferenceNumber = 3,
    DifferenceSize = 4,
    DifferenceBits = 5,
    DifferenceRate = 6,   /* rate codes */
    DifferenceData = 7,   /* the first byte of the stored data that differs, at offset;
                             got or expected is -1 where that data ends first */
};

struct ReceiverDifference {
    int32_t kind; /* ReceiverDifferenceKind */
    int32_t item;
    uint32_t offset;
    int64_t got;
    int64_t expected;
};

typedef struct ReceiverState StreamReceiver;

/* Called for each item as soon as its last block is decoded: when its header tells how
 * many blocks it takes, at that block; otherwise (no intact header, blocks missing or
 * unreadable) when the next item begins or the recording ends. On the thread that
 * handed over the frames; the handle may be read (receiver_get_item with its data,
 * receiver_item_text) but not changed. The item's counts are final unless blocks it does
 * not take follow it; its findings are listed once the next item begins. */
typedef void (*ReceiverItemDone)(void *context, const StreamReceiver *handle, uint32_t index);

struct ReceiverListen {
    int32_t keep;              /* 1: every block and every item's data stay until receiver_end,
                                  as after the decode calls; 0: an item's data and blocks go
                                  once it has been reported and the next item has begun (its
                                  counts, texts and findings stay) */
    ReceiverItemDone itemDone; /* may be null */
    void *context;
    const StreamReceiver *expected; /* may be null: each item, as it is reported, is compared
                                       with the item of the same index of this handle (see
                                       receiver_compare and receiver_listen_difference) */
};

/* Starts a handle for a recording of interleaved frames at sampleRate (8 to 384 kHz;
 * brought to 44100 Hz), 1 or 2 channels. */
ReceiveStatus receiver_listen_begin(StreamReceiver **handleOut, uint32_t sampleRate, int channels,
                                    const ReceiverListen *listen);
/* The next `count` interleaved frames, full scale 1.0: decodes as far as they allow. */
ReceiveStatus receiver_listen_add(StreamReceiver *handle, const float *frames, uint32_t count);
/* The recording is over: decodes the rest, reports the last item and gives the
 * signal's figures, causes and verdict. */
ReceiveStatus receiver_listen_end(StreamReceiver *handle);
/* Begin, add and end over a sound file or a stream (see receiver_decode_file). A stream
 * that sends nothing for ReceiverStallSeconds gives ReceiveStalled and no handle. */
ReceiveStatus receiver_listen_file(StreamReceiver **handleOut, const char *path, const ReceiverListen *listen);
/* After receiver_listen_end of a handle that was given `expected`: what receiver_compare
 * would say of the two. */
ReceiveStatus receiver_listen_difference(const StreamReceiver *handle, ReceiverDifference *difference);

/* A stream WAV or a recording: any sound file that libsndfile reads (PCM of 16, 24 or
 * 32 bits, float), mono or stereo, at any rate from 8 to 384 kHz (brought to 44100 Hz;
 * a rate that cannot carry the carrier is not kept, only named). "-" reads standard
 * input. What is not a regular file (a FIFO, a device) is read as a stream: opening it
 * never blocks, it may send nothing for ReceiverStallSeconds at most (ReceiveStalled),
 * and it is read no further than the longest stream the sampler takes
 * (ReceiverLongestStreamSeconds). */
enum { ReceiverLongestStreamSeconds = 30 * 60 };
ReceiveStatus receiver_decode_file(StreamReceiver **handleOut, const char *path);
/* Interleaved stereo frames at sampleRate, full scale 1.0. */
ReceiveStatus receiver_decode_frames(StreamReceiver **handleOut, const float *frames, uint32_t frameCount,
                                     uint32_t sampleRate);
/* What the encoder sends for these items. */
ReceiveStatus receiver_decode_items(StreamReceiver **handleOut, const StreamData *items, uint32_t count);
/* Blocks as the demodulator hands them over, in the order they came: header, state,
 * frame and bytes of each are read (item and offset are not). */
ReceiveStatus receiver_decode_blocks(StreamReceiver **handleOut, const ReceivedBlock *blocks, uint32_t count);

/* While listening, the signal's counts and figures so far (intact is 0 until the end). */
ReceiveStatus receiver_get_signal(const StreamReceiver *handle, ReceivedSignal *signal);
/* An item's data is there while it is kept (see ReceiverListen.keep); else null. */
ReceiveStatus receiver_get_item(const StreamReceiver *handle, uint32_t index, ReceivedItem *item);
/* ReceiveBadIndex for a block that is no longer kept. */
ReceiveStatus receiver_get_block(const StreamReceiver *handle, uint32_t index, ReceivedBlock *block);
ReceiveStatus receiver_get_finding(const StreamReceiver *handle, uint32_t index, ReceiverFinding *finding);
/* The first way in which item `index` of got differs from the item of that index of
 * expected (DifferenceNone when none): header fields, then the stored data. An item
 * whose data is no longer kept compares as one without data. */
ReceiveStatus receiver_compare_item(const StreamReceiver *got, uint32_t index, const StreamReceiver *expected,
                                    ReceiverDifference *difference);
/* The first way in which got's items differ from expected's (DifferenceNone when none);
 * both must keep their items' data. */
ReceiveStatus receiver_compare(const StreamReceiver *got, const StreamReceiver *expected,
                               ReceiverDifference *difference);
ReceiveStatus receiver_end(StreamReceiver *handle);

/* Words for the results, written into text (size bytes, always terminated; 512 bytes
 * hold any of them). Each returns ReceiveBadHandle or ReceiveBadIndex as the Get
 * operations do. */
enum { StreamReceiverTextSize = 512 };
/* "item 1: slot 5, sample, 6000 bytes, 44100 Hz, compressed 16 bits, 24/24 blocks, 0 errors" */
ReceiveStatus receiver_item_text(const StreamReceiver *handle, uint32_t index, char *text, size_t size);
/* "item 2, data block 4 (offset 768, frame 20154): damaged" */
ReceiveStatus receiver_finding_text(const StreamReceiver *handle, uint32_t index, char *text, size_t size);
/* The cause of one ReceiverCause bit that the signal shows, with what to do about it;
 * ReceiveBadIndex for a bit it does not show. */
ReceiveStatus receiver_cause_text(const StreamReceiver *handle, uint32_t cause, char *text, size_t size);
/* The difference that receiver_compare found. */
ReceiveStatus receiver_difference_text(const StreamReceiver *got, const StreamReceiver *expected,
                                       const ReceiverDifference *difference, char *text, size_t size);
/* "intact", "damaged: ..." (with the first frame where the carrier is lost), "no data
 * signal found", "wrong rate: ...", "channel delay: ..." or "clock off: ..." (every block
 * came, but at a rate or with a timing the sampler does not follow), or, with a
 * difference (null when nothing was compared), "intact, but not what the commands send". */
ReceiveStatus receiver_verdict_text(const StreamReceiver *handle, const ReceiverDifference *difference,
                                    char *text, size_t size);
/* Short names: "sample", "erase", "all data", "pattern"; "block damaged", ... */
const char *receiver_kind_name(int32_t type);
const char *receiver_fault_name(int32_t fault);
/* Why a Decode call failed: "can't be read", "is no sound file that can be read", ... */
const char *receiver_result_text(ReceiveStatus status);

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
ChunkStatus receiver_decode_chunk(const uint8_t *src, uint32_t length, uint32_t bits, uint32_t samplesLeft,
                                  int16_t *dest, ChunkInfo *info);

#endif
