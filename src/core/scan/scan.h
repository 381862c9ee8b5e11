/*
 * The stream scan: a stream WAV checked whole before a frame of it is played, and what
 * it would put into the sampler, item by item.
 *
 * A player that finds out at the end of a file that the file was cut short, or split into
 * two data chunks, has sent the sampler half an item by then. scan_file reads the whole
 * file first, in pieces (its memory follows the largest item, never the file): the
 * layout of its chunks, its format, and then its signal, which the receiver demodulates
 * a window at a time and decodes an item at a time. A stream passes when it is
 *  - a regular file (a FIFO or a device cannot be read twice: once to check, once to play),
 *  - a WAV of 16-bit PCM, 2 channels, 44100 Hz, with exactly one data chunk, which the
 *    file holds to its end,
 *  - the sampler's signal: one item at least, every item's header and blocks intact and
 *    every chunk of a compressed item whole, each item but the last announcing the next,
 *  - as long as its items need: the gap after the last item whole (what follows it, as
 *    the converter's padding to the length it announced, carries no item).
 *
 * Whether it passes or not, the scan lists the items it found, in the order they play:
 *
 *     StreamScan *scan = nullptr;
 *     if (scan_file(&scan, path, stop, data) != SCAN_OK)
 *         say(scan_reason(scan));          // "cut short: ...", "not a stream of ..."
 *     for (uint32_t i = 0; i < scan_item_count(scan); ++i)
 *         record(scan_item(scan, i));
 *     scan_free(scan);
 */
#ifndef VORLANE_SCAN_H
#define VORLANE_SCAN_H

#include "encoder/sample_stream.h"

#include <stdint.h>

typedef struct StreamScan StreamScan;

/* Result codes; scan_result_text words each, scan_reason says more of a stream's own. */
enum ScanResult {
    SCAN_OK = 0,
    SCAN_ERROR_READ = 1,        /* missing, unreadable, or not a regular file */
    SCAN_ERROR_NOT_WAV = 2,     /* not a WAV file that can be read */
    SCAN_ERROR_FORMAT = 3,      /* a WAV, but not 16-bit PCM, 2 channels, 44100 Hz */
    SCAN_ERROR_DATA_CHUNKS = 4, /* no data chunk, or more than one */
    SCAN_ERROR_CUT_SHORT = 5,   /* the data runs past the end of the file, or ends inside
                                   the items or the gap after them */
    SCAN_ERROR_NO_SIGNAL = 6,   /* not a stream of the sampler's signal: no item in it */
    SCAN_ERROR_ITEM = 7,        /* an item incomplete or damaged, or out of order */
    SCAN_ERROR_MEMORY = 8,
    SCAN_STOPPED = 9,           /* the stop callback said stop */
};

/* One item of the stream, as the sampler would take it. */
struct ScanItem {
    int32_t known;       /* 1: its header and every block and chunk came intact, and what
                            follows holds; 0: what it puts into the sampler cannot be known */
    int32_t headerKnown; /* 1: its header came intact: kind and number hold (of a known
                            item always) */
    ItemType kind;       /* SamplePlain, SampleCompressed, SampleErase, AllPlain,
                            AllCompressed or Pattern */
    uint32_t number;     /* the header's number: the slot 0..99 of a sample or an erase, the
                            pattern 0..9, 0xFF for all-data */
    uint64_t headerFrame; /* the frame of the stream where its header block begins */
    uint64_t endFrame;   /* where the next item's header block begins, or the stream's
                            length for the last item: once the frames up to here have left
                            the output, the item has arrived (job_item_fate's `next`) */
    /* Of a known sample (SamplePlain or SampleCompressed) or all-data image (AllPlain or
     * AllCompressed), the identity of what the sampler stores; 0 and "" for any other item. */
    char sha256[65];     /* of the data as the sampler stores it, 64 lowercase hex digits: a
                            sample's 16-bit little-endian data as sent (a depth below 16 bits
                            as it comes back: each sample shifted to the top), an image's
                            bytes */
    uint32_t bytes;      /* of that data */
    /* Of a known sample only. */
    uint32_t sampleRate; /* Hz, from the header's rate code */
    uint32_t bits;       /* the compression depth, 8..16; 0 for a plain sample */
};

/* Asked between pieces of the scan (a few tens of milliseconds apart); true stops it. */
typedef bool (*ScanStop)(void *userData);

/* Scans the stream WAV at path (stop may be null). *scan is a new handle whatever the
 * result, null only for SCAN_ERROR_MEMORY; the caller releases it with scan_free. The
 * items are those found before a failure of the layout, the format or a stop, and every
 * item of a file whose signal was read to its end. */
ScanResult scan_file(StreamScan **scan, const char *path, ScanStop stop, void *stopData);

/* The stream's result again, and why it does not pass, in words for the user ("" when it
 * does): "cut short: its data chunk says 1000 frames, the file holds 975 of them". */
ScanResult scan_result(const StreamScan *scan);
const char *scan_reason(const StreamScan *scan);
/* Frames of the data chunk, as the file holds them; 0 before the layout was read. */
uint64_t scan_frames(const StreamScan *scan);
uint32_t scan_item_count(const StreamScan *scan);
/* Null for an index past the last item. */
const ScanItem *scan_item(const StreamScan *scan, uint32_t index);
void scan_free(StreamScan *scan);

const char *scan_result_text(int result);

#endif
