#include "receiver/receiver.h"

#include "receiver/demodulator.h"
#include "receiver/recording.h"
#include "signal/format.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kDataBytes = SignalDataBytes;
constexpr uint32_t kChunkSamples = SignalChunkSamples;
constexpr uint32_t kAllDataPrefix = SignalAllDataPrefix;
// Frames read from a file and handed on at a time.
constexpr size_t kPieceFrames = 4096;

const uint8_t kStateTag[4] = {'R', 'C', 'V', 'R'};

struct ItemRecord {
    ReceivedItem item;
    uint8_t *data; // owned while kept; item.data points into it
};

struct FindingList {
    ReceiverFinding *at;
    uint32_t count;
    uint32_t capacity;
};

// The item being received: its data blocks as sent, one run of bytes, and how far a
// compressed item's chunks are decoded. Everything about it is worked out as its blocks
// come, the way it would be worked out from all of them at once.
struct OpenItem {
    uint8_t *sent;
    size_t sentSize;
    size_t sentRoom;
    uint32_t prefix;   // compressed: bytes sent as they are, before the chunks
    uint32_t samples;  // compressed: samples the chunks hold
    uint64_t position; // compressed: where the next chunk begins
    uint32_t done;     // compressed: samples decoded
    size_t room;       // compressed: bytes the data holds
    bool decoding;     // compressed: the prefix came, the chunks are being decoded
    bool broken;       // compressed: a chunk is malformed; the rest can't be told
    bool complete;     // every block it takes has come
    bool reported;
    FindingList chunkFindings; // listed once the next item begins, after its blocks'
};

} // namespace

struct ReceiverState {
    uint8_t tag[4];
    ReceivedSignal signal;
    // Blocks from index firstBlock on (all of them when kept).
    ReceivedBlock *blocks;
    uint32_t blockCapacity;
    uint32_t firstBlock;
    ItemRecord *items;
    uint32_t itemCapacity;
    // The findings: those of the items and the stream, then the stretches where the
    // carrier was lost, each in the order found.
    FindingList findings;
    FindingList holes;
    // Holes the walk passed, until a block after them shows they lie inside the signal.
    DemodHole *pendingHoles;
    uint32_t pendingCount;
    uint32_t pendingCapacity;
    uint64_t expectedBlocks;
    uint64_t missingBlocks;
    OpenItem open;
    ReceiverListen listen;
    ReceiverDifference difference;
    // A recording being listened to.
    bool recorded;
    bool ended;
    Recording recording;
    Demodulator *demodulator;
    int32_t cut;
};

namespace {

uint32_t littleEndian(const uint8_t *p, int n)
{
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool hasTag(const ReceiverState *s) { return s && memcmp(s->tag, kStateTag, sizeof kStateTag) == 0; }

// Grows an array by doubling; false when memory runs out (the array stays as it was).
bool reserve(void **array, uint32_t *capacity, uint32_t count, size_t size)
{
    if (count < *capacity)
        return true;
    if (*capacity > UINT32_MAX / 2)
        return false;
    const uint32_t more = *capacity ? 2 * *capacity : 16;
    void *grown = realloc(*array, size * more);
    if (!grown)
        return false;
    *array = grown;
    *capacity = more;
    return true;
}

// Appends to a list of findings; false when memory runs out.
bool addTo(FindingList *list, const ReceiverFinding &finding)
{
    if (!reserve(reinterpret_cast<void **>(&list->at), &list->capacity, list->count, sizeof(ReceiverFinding)))
        return false;
    list->at[list->count++] = finding;
    return true;
}

bool addFinding(ReceiverState *s, const ReceiverFinding &finding) { return addTo(&s->findings, finding); }

ReceiverFinding finding(ReceiverFault fault, int32_t item)
{
    return ReceiverFinding{fault, item, -1, 0, 0, 0, 0, 0};
}

// What the kind byte says, with the follow mark taken off; false for no kind of item.
bool itemKind(uint8_t kind, uint32_t size, ItemType *type, int32_t *followed)
{
    switch (kind) {
    case SignalKindSample: case SignalKindSample | 1:
        *type = size == 0 ? SampleErase : SamplePlain;
        *followed = kind & 1;
        return true;
    case SignalKindSampleCompressed: case SignalKindSampleCompressed | 1:
        *type = SampleCompressed;
        *followed = kind & 1;
        return true;
    case SignalKindPattern: case SignalKindPattern | 1:
        *type = Pattern;
        *followed = kind & 1;
        return true;
    case SignalKindAllPlain: case SignalKindAllPlain + 1: // all-data kinds add 1 for a following item
        *type = AllPlain;
        *followed = kind == SignalKindAllPlain + 1;
        return true;
    case SignalKindAllCompressed: case SignalKindAllCompressed + 1:
        *type = AllCompressed;
        *followed = kind == SignalKindAllCompressed + 1;
        return true;
    }
    return false;
}

bool isSample(int32_t type) { return type == SamplePlain || type == SampleCompressed || type == SampleErase; }
bool isCompressed(int32_t type) { return type == SampleCompressed || type == AllCompressed; }

// Reads an intact header block. False when it is no item header or names what no item
// can be: a slot or pattern out of range, compression outside 8..16 bits, an all-data
// image smaller than its prefix.
bool parseHeader(ReceivedItem *item, const uint8_t *header)
{
    if (!signal_is_item_header(header))
        return false;
    ReceivedItem read = *item;
    const uint32_t size = littleEndian(header + SignalOffsetSize, 4);
    if (!itemKind(header[SignalOffsetKind], size, &read.type, &read.followed))
        return false;
    read.number = header[SignalOffsetNumber];
    read.size = size;
    read.compressionBits = isCompressed(read.type) ? header[SignalOffsetBits] : 0;
    read.rateCode = littleEndian(header + SignalOffsetRate, 2);
    if (isSample(read.type) && read.type != SampleErase)
        read.sampleRate = signal_rate_from_code(read.rateCode);
    const bool all = read.type == AllPlain || read.type == AllCompressed;
    if ((isSample(read.type) && read.number >= SignalSlots) || (read.type == Pattern && read.number >= SignalPatterns) ||
        (isCompressed(read.type) && (read.compressionBits < SignalMinBits || read.compressionBits > SignalMaxBits)) ||
        (all && read.size < kAllDataPrefix))
        return false;
    read.known = 1;
    *item = read;
    return true;
}

uint32_t blocksFor(uint64_t bytes)
{
    const uint64_t blocks = signal_blocks_for_size(bytes);
    return blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
}

// Whether the rest of what was sent is only the zero fill of the last block.
bool zeroFill(const uint8_t *bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (bytes[i])
            return false;
    return length < SignalDataBytes;
}

// The item's data blocks as one run of bytes: the open item's, grown by a block.
bool appendSent(OpenItem *open, const uint8_t *bytes)
{
    if (open->sentSize + kDataBytes + 1 > open->sentRoom) {
        size_t more = open->sentRoom ? 2 * open->sentRoom : 16 * kDataBytes;
        while (more < open->sentSize + kDataBytes + 1)
            more *= 2;
        uint8_t *grown = static_cast<uint8_t *>(realloc(open->sent, more));
        if (!grown)
            return false;
        open->sent = grown;
        open->sentRoom = more;
    }
    memcpy(open->sent + open->sentSize, bytes, kDataBytes);
    open->sentSize += kDataBytes;
    return true;
}

ItemRecord *itemAt(ReceiverState *s, int32_t index) { return &s->items[index]; }

const ReceivedBlock &blockAt(const ReceiverState *s, uint32_t index) { return s->blocks[index - s->firstBlock]; }

uint32_t firstDataBlock(const ReceiverState *s, const ReceivedItem &item)
{
    return item.firstBlock + (blockAt(s, item.firstBlock).header ? 1 : 0);
}

// Decodes the chunks of a compressed item whose bytes have come, appending their samples
// to the data (which holds the prefix). The data grows with what the chunks deliver,
// never with what the header claims. A chunk cut off by the end of what came waits for
// the next block; a malformed one ends the decoding. False when memory runs out.
bool decodeChunks(ReceiverState *s, int32_t index)
{
    ItemRecord *record = itemAt(s, index);
    ReceivedItem *item = &record->item;
    OpenItem *open = &s->open;
    const uint64_t sentSize = open->sentSize;
    int16_t decoded[kChunkSamples];
    while (open->done < open->samples && !open->broken) {
        const uint64_t position = open->position;
        ChunkInfo info;
        const uint64_t left = position < sentSize ? sentSize - position : 0;
        const uint32_t available = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        const ChunkStatus status = receiver_decode_chunk(open->sent + (position < sentSize ? position : sentSize),
                                                         available, item->compressionBits, open->samples - open->done,
                                                         decoded, &info);
        // Cut off, or ending in what may be the last block's zero fill: more may come.
        if (status == ChunkTruncated ||
            (status == ChunkMalformed && zeroFill(open->sent + position, available)))
            return true;
        const uint32_t block = firstDataBlock(s, *item) + static_cast<uint32_t>(position / kDataBytes);
        ReceiverFinding found = finding(FaultChunkMalformed, index);
        found.block = static_cast<int32_t>(block);
        found.offset = position;
        found.frame = blockAt(s, block).frame;
        found.chunk = item->chunks;
        if (status == ChunkMalformed) {
            item->badChunks++;
            open->broken = true;
            return addTo(&open->chunkFindings, found);
        }
        const size_t need = open->prefix + 2 * (static_cast<size_t>(open->done) + info.samples);
        if (need > open->room) {
            size_t more = open->room ? 2 * open->room : 2 * kChunkSamples;
            while (more < need)
                more *= 2;
            uint8_t *grown = static_cast<uint8_t *>(realloc(record->data, more));
            if (!grown)
                return false;
            record->data = grown;
            item->data = grown;
            open->room = more;
        }
        for (uint32_t i = 0; i < info.samples; ++i) {
            uint8_t *out = record->data + open->prefix + 2 * (static_cast<size_t>(open->done) + i);
            out[0] = static_cast<uint8_t>(decoded[i]);
            out[1] = static_cast<uint8_t>(static_cast<uint16_t>(decoded[i]) >> 8);
        }
        if (status == ChunkChecksumMismatch) {
            item->badChunks++;
            found.fault = FaultChunkChecksum;
            if (!addTo(&open->chunkFindings, found))
                return false;
        }
        open->position += info.length;
        open->done += info.samples;
        item->chunks++;
        item->dataSize = open->prefix + 2 * open->done;
    }
    return true;
}

// Works on the open item with what has come of it so far, and tells whether it has all
// its blocks. False when memory runs out.
bool progress(ReceiverState *s, int32_t index)
{
    ItemRecord *record = itemAt(s, index);
    ReceivedItem *item = &record->item;
    OpenItem *open = &s->open;
    if (!item->known)
        return true;
    if (!isCompressed(item->type)) {
        // What came, up to the size the header gives.
        item->data = open->sent;
        record->data = open->sent;
        item->dataSize = open->sentSize < item->size ? static_cast<uint32_t>(open->sentSize) : item->size;
        item->expectedBlocks = item->type == SampleErase ? 0 : blocksFor(item->size);
        open->complete = item->blocks >= item->expectedBlocks;
        return true;
    }
    if (!open->decoding) {
        if (open->sentSize < open->prefix)
            return true;
        // The prefix travels as it is; the samples follow.
        open->room = open->prefix + 2 * kChunkSamples;
        record->data = static_cast<uint8_t *>(malloc(open->room));
        if (!record->data)
            return false;
        if (open->prefix > 0)
            memcpy(record->data, open->sent, open->prefix);
        item->data = record->data;
        item->dataSize = open->prefix;
        open->position = open->prefix;
        open->decoding = true;
    }
    if (!decodeChunks(s, index))
        return false;
    if (open->done == open->samples) {
        item->expectedBlocks = blocksFor(open->position);
        open->complete = true;
    }
    return true;
}

// Where an item that did not come whole ends: what its blocks show it lacks.
void settleIncomplete(ReceiverState *s, int32_t index)
{
    ItemRecord *record = itemAt(s, index);
    ReceivedItem *item = &record->item;
    OpenItem *open = &s->open;
    const uint64_t sentSize = open->sentSize;
    if (!item->known) {
        item->data = open->sent;
        record->data = open->sent;
        item->dataSize = sentSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sentSize);
        item->expectedBlocks = item->blocks;
        return;
    }
    if (!isCompressed(item->type))
        return;
    if (!open->decoding) {
        // The prefix alone needs more.
        const uint32_t kept = static_cast<uint32_t>(sentSize);
        record->data = static_cast<uint8_t *>(malloc(static_cast<size_t>(kept) + 1));
        if (record->data && kept > 0)
            memcpy(record->data, open->sent, kept);
        item->data = record->data;
        item->dataSize = record->data ? kept : 0;
        item->expectedBlocks = blocksFor(item->size);
        return;
    }
    if (open->broken) {
        item->expectedBlocks = item->blocks; // the rest can't be told
        return;
    }
    // The chunk that was waiting for more: at least its blocks are missing, or, after a
    // last block that ends in its zero fill, the blocks with the next chunks.
    const uint64_t position = open->position;
    const uint64_t left = position < sentSize ? sentSize - position : 0;
    const uint32_t available = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
    ChunkInfo info;
    int16_t decoded[kChunkSamples];
    const ChunkStatus status = receiver_decode_chunk(open->sent + (position < sentSize ? position : sentSize), available,
                                                     item->compressionBits, open->samples - open->done, decoded, &info);
    if (status == ChunkTruncated)
        item->expectedBlocks = blocksFor(position + (info.length ? info.length : uint32_t{SignalChunkHeaderBytes}));
    else
        item->expectedBlocks = blocksFor(sentSize + 1);
}

// The item's counts as they stand: what it lacks, what it has too many of.
void countErrors(ReceivedItem *item)
{
    const uint32_t more = item->expectedBlocks > item->blocks ? item->expectedBlocks - item->blocks : 0;
    const uint32_t extra = item->blocks > item->expectedBlocks ? item->blocks - item->expectedBlocks : 0;
    item->errors = item->damagedBlocks + item->badChunks + more + extra;
}

// Reports an item: to the listener, and against the expected item of its index.
void report(ReceiverState *s, int32_t index)
{
    s->open.reported = true;
    countErrors(&itemAt(s, index)->item);
    const StreamReceiver *expected = s->listen.expected;
    if (expected && s->difference.kind == DifferenceNone && static_cast<uint32_t>(index) < expected->signal.itemCount)
        receiver_compare_item(s, static_cast<uint32_t>(index), expected, &s->difference);
    if (s->listen.itemDone)
        s->listen.itemDone(s->listen.context, s, static_cast<uint32_t>(index));
}

void releaseOpen(OpenItem *open, bool keepSent)
{
    if (!keepSent)
        free(open->sent);
    free(open->chunkFindings.at);
    memset(open, 0, sizeof *open);
}

// The item ends (the next begins, or the recording is over): what it lacks or has too
// many of is a finding, its counts are added up, and it is reported if it was not. Then,
// unless kept, its data and blocks go.
bool closeItem(ReceiverState *s, int32_t index)
{
    ItemRecord *record = itemAt(s, index);
    ReceivedItem *item = &record->item;
    OpenItem *open = &s->open;
    if (!open->complete)
        settleIncomplete(s, index);
    bool ok = true;
    for (uint32_t i = 0; i < open->chunkFindings.count && ok; ++i)
        ok = addFinding(s, open->chunkFindings.at[i]);
    const uint32_t firstData = firstDataBlock(s, *item);
    if (ok && item->blocks < item->expectedBlocks) {
        ReceiverFinding found = finding(FaultBlocksMissing, index);
        found.count = item->expectedBlocks - item->blocks;
        found.offset = static_cast<uint64_t>(item->blocks) * kDataBytes;
        ok = addFinding(s, found);
    } else if (ok && item->blocks > item->expectedBlocks) {
        ReceiverFinding found = finding(FaultExtraBlocks, index);
        found.count = item->blocks - item->expectedBlocks;
        found.block = static_cast<int32_t>(firstData + item->expectedBlocks);
        found.offset = static_cast<uint64_t>(item->expectedBlocks) * kDataBytes;
        found.frame = blockAt(s, static_cast<uint32_t>(found.block)).frame;
        ok = addFinding(s, found);
    }
    if (!ok)
        return false;
    ReceivedSignal *signal = &s->signal;
    const uint32_t more = item->expectedBlocks > item->blocks ? item->expectedBlocks - item->blocks : 0;
    signal->badChunks += item->badChunks;
    s->expectedBlocks += (firstData > item->firstBlock ? 1 : 0) +
                         (item->blocks > item->expectedBlocks ? item->blocks : item->expectedBlocks);
    s->missingBlocks += more;
    signal->expectedBlocks = s->expectedBlocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s->expectedBlocks);
    signal->missingBlocks = s->missingBlocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s->missingBlocks);
    if (open->reported)
        countErrors(item);
    else
        report(s, index);
    const bool sentIsData = record->data == open->sent;
    if (!s->listen.keep) {
        free(record->data);
        record->data = nullptr;
        item->data = nullptr;
        releaseOpen(open, sentIsData);
        // The blocks before the next item's go too.
        const uint32_t kept = signal->blockCount - s->firstBlock;
        const uint32_t gone = kept > 0 ? kept - 1 : 0;
        memmove(s->blocks, s->blocks + gone, sizeof(ReceivedBlock) * (kept - gone));
        s->firstBlock += gone;
    } else {
        releaseOpen(open, sentIsData);
    }
    return true;
}

bool openItem(ReceiverState *s, uint32_t firstBlock)
{
    if (!reserve(reinterpret_cast<void **>(&s->items), &s->itemCapacity, s->signal.itemCount, sizeof(ItemRecord)))
        return false;
    ItemRecord *record = &s->items[s->signal.itemCount++];
    memset(record, 0, sizeof *record);
    record->item.firstBlock = firstBlock;
    return true;
}

// A compressed item: the prefix that travels as it is and the samples the chunks hold.
// An all-data image sends nothing when no whole sample follows its prefix.
void planDecoding(OpenItem *open, const ReceivedItem &item)
{
    if (!item.known || !isCompressed(item.type))
        return;
    open->samples = item.size / 2;
    if (item.type == AllCompressed) {
        open->samples = (item.size - kAllDataPrefix) / 2;
        open->prefix = open->samples ? kAllDataPrefix : 0;
    }
}

// One more block, in the order they came: a header opens an item, the data blocks
// behind it are its data.
bool addBlock(ReceiverState *s, const ReceivedBlock &d)
{
    ReceivedSignal *signal = &s->signal;
    if (signal->blockCount == UINT32_MAX || signal->itemCount >= INT32_MAX)
        return false;
    const uint32_t i = signal->blockCount;
    int32_t index = static_cast<int32_t>(signal->itemCount) - 1;
    if (d.header || index < 0) {
        if (index >= 0 && !closeItem(s, index))
            return false;
        if (!openItem(s, i))
            return false;
        index = static_cast<int32_t>(signal->itemCount) - 1;
        ReceivedItem *item = &itemAt(s, index)->item;
        // A damaged header is reported as a damaged block; an intact one may still
        // name no kind of item.
        if (d.header && d.state != BlockDamaged)
            parseHeader(item, d.bytes);
        if (!d.header || (d.state != BlockDamaged && !item->known)) {
            ReceiverFinding found = finding(d.header ? FaultBadHeader : FaultNoHeader, index);
            found.block = static_cast<int32_t>(i);
            found.frame = d.frame;
            found.header = d.header ? 1 : 0;
            if (!addFinding(s, found))
                return false;
        }
        planDecoding(&s->open, *item);
    }
    if (!reserve(reinterpret_cast<void **>(&s->blocks), &s->blockCapacity, i - s->firstBlock, sizeof(ReceivedBlock)))
        return false;
    ReceivedItem *item = &itemAt(s, index)->item;
    ReceivedBlock *block = &s->blocks[i - s->firstBlock];
    *block = d;
    block->header = d.header ? 1 : 0;
    block->item = index;
    block->offset = 0;
    if (!d.header)
        block->offset = static_cast<uint64_t>(item->blocks++) * kDataBytes;
    signal->blockCount++;
    if (d.state == BlockCorrected) {
        item->correctedBlocks++;
        signal->correctedBlocks++;
    } else if (d.state != BlockIntact) {
        block->state = BlockDamaged;
        item->damagedBlocks++;
        signal->damagedBlocks++;
        ReceiverFinding found = finding(FaultBlockDamaged, index);
        found.block = static_cast<int32_t>(i);
        found.offset = block->offset;
        found.frame = d.frame;
        found.header = block->header;
        if (!addFinding(s, found))
            return false;
    }
    if (!d.header && !appendSent(&s->open, d.bytes))
        return false;
    if (s->open.complete)
        return true;
    if (!progress(s, index))
        return false;
    if (s->open.complete)
        report(s, index);
    return true;
}

// The stretches the walk passed before this block lie inside the signal: each is a
// finding after the item whose block came before it.
bool confirmHoles(ReceiverState *s)
{
    for (uint32_t h = 0; h < s->pendingCount; ++h) {
        ReceiverFinding found = finding(FaultCarrierLost, static_cast<int32_t>(s->signal.itemCount) - 1);
        found.frame = s->pendingHoles[h].frame;
        found.count = s->pendingHoles[h].frames > UINT32_MAX ? UINT32_MAX
                                                             : static_cast<uint32_t>(s->pendingHoles[h].frames);
        if (!addTo(&s->holes, found))
            return false;
    }
    s->pendingCount = 0;
    return true;
}

bool demodulatedBlock(void *context, const ReceivedBlock *block)
{
    ReceiverState *s = static_cast<ReceiverState *>(context);
    return confirmHoles(s) && addBlock(s, *block);
}

bool demodulatedHole(void *context, const DemodHole *hole)
{
    ReceiverState *s = static_cast<ReceiverState *>(context);
    if (!reserve(reinterpret_cast<void **>(&s->pendingHoles), &s->pendingCapacity, s->pendingCount, sizeof(DemodHole)))
        return false;
    s->pendingHoles[s->pendingCount++] = *hole;
    return true;
}

void freeState(ReceiverState *s)
{
    const bool sentIsData = s->signal.itemCount > 0 && s->items[s->signal.itemCount - 1].data == s->open.sent;
    for (uint32_t i = 0; i < s->signal.itemCount; ++i)
        free(s->items[i].data);
    releaseOpen(&s->open, sentIsData);
    free(s->items);
    free(s->blocks);
    free(s->findings.at);
    free(s->holes.at);
    free(s->pendingHoles);
    demodulator_free(s->demodulator);
    recording_free(&s->recording);
    memset(s->tag, 0, sizeof s->tag);
    free(s);
}

ReceiverState *newState(const ReceiverListen *listen)
{
    ReceiverState *s = static_cast<ReceiverState *>(calloc(1, sizeof(ReceiverState)));
    if (!s)
        return nullptr;
    memcpy(s->tag, kStateTag, sizeof kStateTag);
    if (listen)
        s->listen = *listen;
    s->difference = ReceiverDifference{DifferenceNone, -1, 0, 0, 0};
    return s;
}

// The signal's figures as the demodulator has them so far.
void takeFigures(ReceiverState *s)
{
    DemodFigures figures;
    demodulator_figures(s->demodulator, &s->recording, &figures);
    ReceivedSignal *signal = &s->signal;
    signal->frames = s->recording.fileFrames;
    signal->sampleRate = s->recording.fileRate;
    signal->carrierHz = figures.carrierHz;
    for (int c = 0; c < 2; ++c) {
        signal->level[c] = figures.level[c];
        signal->peak[c] = s->recording.peak[c];
    }
    signal->noise = figures.noise;
    signal->distortion = figures.distortion;
    signal->causes = figures.causes;
    signal->channelDelay = figures.channelDelay;
    signal->cut = s->cut;
    if (figures.carrierHz > 0)
        signal->clockPpm = (figures.carrierHz * SignalCycleFrames / SignalStreamRate - 1) * 1e6;
}

// The last item ends with the blocks: it is closed, and what the stream lacks is said.
bool finishBlocks(ReceiverState *s)
{
    ReceivedSignal *signal = &s->signal;
    s->pendingCount = 0; // what lies after the last block is the end of the stream
    if (signal->itemCount == 0)
        return addFinding(s, finding(FaultNoSignal, -1));
    const int32_t last = static_cast<int32_t>(signal->itemCount) - 1;
    if (!closeItem(s, last))
        return false;
    if (itemAt(s, last)->item.followed)
        return addFinding(s, finding(FaultItemsMissing, last));
    return true;
}

void setVerdict(ReceiverState *s)
{
    ReceivedSignal *signal = &s->signal;
    signal->findingCount = s->findings.count + s->holes.count;
    signal->intact = signal->itemCount > 0 && signal->findingCount == 0 &&
                     !(signal->causes & (CauseRateMismatch | CauseClockOff | CauseChannelDelay));
    // Items the expected handle has and this one has not, or the other way round.
    const StreamReceiver *expected = s->listen.expected;
    if (expected && s->difference.kind == DifferenceNone && signal->itemCount != expected->signal.itemCount)
        s->difference = ReceiverDifference{DifferenceItemCount, -1, 0, signal->itemCount, expected->signal.itemCount};
}

ReceiveStatus endListening(ReceiverState *s)
{
    if (recording_finish(&s->recording) != ReceiveOk || !demodulator_run(s->demodulator, &s->recording, true) ||
        !finishBlocks(s))
        return ReceiveOutOfMemory;
    s->ended = true;
    takeFigures(s);
    setVerdict(s);
    return ReceiveOk;
}

// Keeps what comes within the longest stream the sampler takes, for a stream.
ReceiveStatus listenToFile(ReceiverState *s, RecordingFile *file, const RecordingFormat &format)
{
    float *piece = static_cast<float *>(malloc(sizeof(float) * kPieceFrames * static_cast<size_t>(format.channels)));
    if (!piece)
        return ReceiveOutOfMemory;
    // A stream is read as far as the longest stream the sampler takes, and no further:
    // whatever comes after it holds nothing the sampler would keep.
    const uint64_t longest = static_cast<uint64_t>(ReceiverLongestStreamSeconds) * format.rate;
    ReceiveStatus status = ReceiveOk;
    while (status == ReceiveOk) {
        size_t wanted = kPieceFrames;
        const uint64_t read = s->recording.fileFrames;
        if (format.stream && read + kPieceFrames > longest)
            wanted = static_cast<size_t>(longest - read);
        size_t got = 0;
        status = recording_read(file, piece, wanted > 0 ? wanted : 1, &got);
        if (status != ReceiveOk || got == 0)
            break;
        if (wanted == 0) {
            s->cut = 1;
            break;
        }
        status = receiver_listen_add(s, piece, static_cast<uint32_t>(got));
    }
    free(piece);
    return status;
}

} // namespace

ReceiveStatus receiver_listen_begin(StreamReceiver **handleOut, uint32_t sampleRate, int channels,
                                    const ReceiverListen *listen)
{
    *handleOut = nullptr;
    ReceiverState *s = newState(listen);
    if (!s)
        return ReceiveOutOfMemory;
    s->recorded = true;
    ReceiveStatus status = recording_begin(&s->recording, sampleRate, channels);
    if (status == ReceiveOk) {
        const DemodSink sink = {s, demodulatedBlock, demodulatedHole};
        s->demodulator = demodulator_new(&sink);
        if (!s->demodulator)
            status = ReceiveOutOfMemory;
    }
    if (status != ReceiveOk) {
        freeState(s);
        return status;
    }
    takeFigures(s);
    *handleOut = s;
    return ReceiveOk;
}

ReceiveStatus receiver_listen_add(StreamReceiver *s, const float *frames, uint32_t count)
{
    if (!hasTag(s) || !s->recorded)
        return ReceiveBadHandle;
    if (s->ended)
        return ReceiveEnded;
    if (recording_add(&s->recording, frames, count) != ReceiveOk ||
        !demodulator_run(s->demodulator, &s->recording, false))
        return ReceiveOutOfMemory;
    takeFigures(s);
    s->signal.findingCount = s->findings.count + s->holes.count;
    return ReceiveOk;
}

ReceiveStatus receiver_listen_end(StreamReceiver *s)
{
    if (!hasTag(s) || !s->recorded)
        return ReceiveBadHandle;
    if (s->ended)
        return ReceiveEnded;
    return endListening(s);
}

ReceiveStatus receiver_listen_file(StreamReceiver **handleOut, const char *path, const ReceiverListen *listen)
{
    *handleOut = nullptr;
    RecordingFile *file = nullptr;
    RecordingFormat format;
    ReceiveStatus status = recording_open(&file, path, &format);
    if (status != ReceiveOk)
        return status;
    StreamReceiver *handle = nullptr;
    status = receiver_listen_begin(&handle, format.rate, format.channels, listen);
    if (status == ReceiveOk)
        status = listenToFile(handle, file, format);
    recording_close(file);
    if (status == ReceiveOk)
        status = receiver_listen_end(handle);
    if (status != ReceiveOk) {
        if (handle)
            freeState(handle);
        return status;
    }
    *handleOut = handle;
    return ReceiveOk;
}

ReceiveStatus receiver_listen_difference(const StreamReceiver *handle, ReceiverDifference *difference)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (!handle->ended || !handle->listen.expected)
        return ReceiveBadIndex;
    *difference = handle->difference;
    return ReceiveOk;
}

ReceiveStatus receiver_decode_file(StreamReceiver **handleOut, const char *path)
{
    const ReceiverListen keep = {1, nullptr, nullptr, nullptr};
    return receiver_listen_file(handleOut, path, &keep);
}

namespace {

// Begin, add and end with everything kept.
ReceiveStatus decodeAll(StreamReceiver **handleOut, const float *frames, uint32_t count, uint32_t rate)
{
    const ReceiverListen keep = {1, nullptr, nullptr, nullptr};
    StreamReceiver *handle = nullptr;
    ReceiveStatus status = receiver_listen_begin(&handle, rate, 2, &keep);
    if (status == ReceiveOk && count > 0)
        status = receiver_listen_add(handle, frames, count);
    if (status == ReceiveOk)
        status = receiver_listen_end(handle);
    if (status != ReceiveOk) {
        if (handle)
            freeState(handle);
        return status;
    }
    *handleOut = handle;
    return ReceiveOk;
}

} // namespace

ReceiveStatus receiver_decode_frames(StreamReceiver **handleOut, const float *frames, uint32_t frameCount,
                                     uint32_t sampleRate)
{
    *handleOut = nullptr;
    return decodeAll(handleOut, frames, frameCount, sampleRate);
}

ReceiveStatus receiver_decode_items(StreamReceiver **handleOut, const StreamData *items, uint32_t count)
{
    *handleOut = nullptr;
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    const EncodeStatus encoded = SampleStream_Start(&stream, items, count, 0, &frames);
    if (encoded != StatusOk)
        return encoded == StatusOutOfMemory ? ReceiveOutOfMemory : ReceiveEncoderRefused;
    const ReceiverListen keep = {1, nullptr, nullptr, nullptr};
    StreamReceiver *handle = nullptr;
    ReceiveStatus status = receiver_listen_begin(&handle, SignalStreamRate, 2, &keep);
    // The announced count can exceed what comes: stop at the end.
    float piece[2 * kPieceFrames];
    int16_t samples[2 * kPieceFrames];
    for (uint32_t made = kPieceFrames; status == ReceiveOk && made == kPieceFrames;) {
        made = 0;
        SampleStream_GetFrames(stream, samples, kPieceFrames, &made);
        for (uint32_t i = 0; i < 2 * made; ++i)
            piece[i] = samples[i] / 32768.0f;
        if (made > 0)
            status = receiver_listen_add(handle, piece, made);
    }
    SampleStream_End(stream);
    if (status == ReceiveOk)
        status = receiver_listen_end(handle);
    if (status != ReceiveOk) {
        if (handle)
            freeState(handle);
        return status;
    }
    *handleOut = handle;
    return ReceiveOk;
}

ReceiveStatus receiver_decode_blocks(StreamReceiver **handleOut, const ReceivedBlock *blocks, uint32_t count)
{
    *handleOut = nullptr;
    if (count > INT32_MAX)
        return ReceiveOutOfMemory;
    ReceiverState *s = newState(nullptr);
    if (!s)
        return ReceiveOutOfMemory;
    s->listen.keep = 1;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
        ok = addBlock(s, blocks[i]);
    if (!ok || !finishBlocks(s)) {
        freeState(s);
        return ReceiveOutOfMemory;
    }
    s->ended = true;
    setVerdict(s);
    *handleOut = s;
    return ReceiveOk;
}

ReceiveStatus receiver_get_signal(const StreamReceiver *handle, ReceivedSignal *signal)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    *signal = handle->signal;
    return ReceiveOk;
}

ReceiveStatus receiver_get_item(const StreamReceiver *handle, uint32_t index, ReceivedItem *item)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.itemCount)
        return ReceiveBadIndex;
    *item = handle->items[index].item;
    return ReceiveOk;
}

ReceiveStatus receiver_get_block(const StreamReceiver *handle, uint32_t index, ReceivedBlock *block)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.blockCount || index < handle->firstBlock)
        return ReceiveBadIndex;
    *block = blockAt(handle, index);
    return ReceiveOk;
}

ReceiveStatus receiver_get_finding(const StreamReceiver *handle, uint32_t index, ReceiverFinding *finding)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.findingCount)
        return ReceiveBadIndex;
    const uint32_t items = handle->findings.count;
    *finding = index < items ? handle->findings.at[index] : handle->holes.at[index - items];
    return ReceiveOk;
}

ReceiveStatus receiver_compare_item(const StreamReceiver *got, uint32_t index, const StreamReceiver *expected,
                                    ReceiverDifference *difference)
{
    if (!hasTag(got) || !hasTag(expected))
        return ReceiveBadHandle;
    if (index >= got->signal.itemCount || index >= expected->signal.itemCount)
        return ReceiveBadIndex;
    *difference = ReceiverDifference{DifferenceNone, -1, 0, 0, 0};
    const int32_t i = static_cast<int32_t>(index);
    const ReceivedItem &g = got->items[index].item;
    const ReceivedItem &e = expected->items[index].item;
    const int64_t fields[][2] = {
        {g.known ? g.type : -1, e.known ? e.type : -1}, {g.number, e.number},   {g.size, e.size},
        {g.compressionBits, e.compressionBits}, {g.rateCode, e.rateCode},
    };
    const ReceiverDifferenceKind kinds[] = {DifferenceType, DifferenceNumber, DifferenceSize, DifferenceBits,
                                            DifferenceRate};
    for (size_t f = 0; f < sizeof kinds / sizeof kinds[0]; ++f) {
        if (fields[f][0] != fields[f][1]) {
            *difference = ReceiverDifference{kinds[f], i, 0, fields[f][0], fields[f][1]};
            return ReceiveOk;
        }
    }
    // Data that is no longer kept compares as none.
    const uint32_t gotSize = g.data ? g.dataSize : 0;
    const uint32_t expectedSize = e.data ? e.dataSize : 0;
    for (uint32_t offset = 0; offset < gotSize && offset < expectedSize; ++offset) {
        if (g.data[offset] != e.data[offset]) {
            *difference = ReceiverDifference{DifferenceData, i, offset, g.data[offset], e.data[offset]};
            return ReceiveOk;
        }
    }
    if (gotSize != expectedSize) {
        const uint32_t end = gotSize < expectedSize ? gotSize : expectedSize;
        *difference = ReceiverDifference{DifferenceData, i, end, end < gotSize ? g.data[end] : -1,
                                         end < expectedSize ? e.data[end] : -1};
    }
    return ReceiveOk;
}

ReceiveStatus receiver_compare(const StreamReceiver *got, const StreamReceiver *expected,
                               ReceiverDifference *difference)
{
    if (!hasTag(got) || !hasTag(expected))
        return ReceiveBadHandle;
    *difference = ReceiverDifference{DifferenceNone, -1, 0, 0, 0};
    const uint32_t gotCount = got->signal.itemCount;
    const uint32_t expectedCount = expected->signal.itemCount;
    for (uint32_t i = 0; i < gotCount && i < expectedCount; ++i) {
        receiver_compare_item(got, i, expected, difference);
        if (difference->kind != DifferenceNone)
            return ReceiveOk;
    }
    if (gotCount != expectedCount)
        *difference = ReceiverDifference{DifferenceItemCount, -1, 0, gotCount, expectedCount};
    return ReceiveOk;
}

ReceiveStatus receiver_end(StreamReceiver *handle)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    freeState(handle);
    return ReceiveOk;
}
