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

const uint8_t kStateTag[4] = {'R', 'C', 'V', 'R'};

struct ItemRecord {
    ReceivedItem item;
    uint8_t *data; // owned; item.data points into it
};

} // namespace

struct ReceiverState {
    uint8_t tag[4];
    ReceivedSignal signal;
    ReceivedBlock *blocks;
    ItemRecord *items;
    uint32_t itemCapacity;
    ReceiverFinding *findings;
    uint32_t findingCapacity;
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

bool addFinding(ReceiverState *s, ReceiverFinding finding)
{
    if (!reserve(reinterpret_cast<void **>(&s->findings), &s->findingCapacity, s->signal.findingCount,
                 sizeof(ReceiverFinding)))
        return false;
    s->findings[s->signal.findingCount++] = finding;
    return true;
}

ReceiverFinding finding(ReceiverFault fault, int32_t item)
{
    return ReceiverFinding{fault, item, -1, 0, 0, 0, 0};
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

// The item's data blocks, in order, as one run of bytes.
uint8_t *sentBytes(const ReceiverState *s, const ReceivedItem &item, uint32_t firstData)
{
    uint8_t *sent = static_cast<uint8_t *>(malloc(static_cast<size_t>(item.blocks) * kDataBytes + 1));
    if (!sent)
        return nullptr;
    for (uint32_t i = 0; i < item.blocks; ++i)
        memcpy(sent + static_cast<size_t>(i) * kDataBytes, s->blocks[firstData + i].bytes, kDataBytes);
    return sent;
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

// Decodes the chunks of a compressed item that follow its raw prefix, appending their
// samples to record->data (which holds `prefix` bytes and room for `*room`). The data
// grows with what the chunks deliver, never with what the header claims. Returns false
// when memory runs out.
bool decompressItem(ReceiverState *s, int32_t index, uint32_t firstData, const uint8_t *sent, uint32_t prefix,
                    uint32_t samples, size_t *room)
{
    ItemRecord *record = &s->items[index];
    ReceivedItem *item = &record->item;
    const uint64_t sentSize = static_cast<uint64_t>(item->blocks) * kDataBytes;
    int16_t decoded[kChunkSamples];
    uint64_t position = prefix;
    uint32_t done = 0;
    while (done < samples) {
        ChunkInfo info;
        const uint64_t left = position < sentSize ? sentSize - position : 0;
        const uint32_t available = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        const ChunkStatus status = receiver_decode_chunk(sent + (position < sentSize ? position : sentSize),
                                                         available, item->compressionBits, samples - done,
                                                         decoded, &info);
        if (status == ChunkTruncated) {
            // The blocks that would hold the rest are missing; at least this chunk's.
            const uint64_t needed = position + (info.length ? info.length : uint32_t{SignalChunkHeaderBytes});
            item->expectedBlocks = blocksFor(needed);
            return true;
        }
        if (status == ChunkMalformed && zeroFill(sent + position, available)) {
            // Samples are still due, but the last block ends in its zero fill: the
            // blocks with the next chunks are missing.
            item->expectedBlocks = blocksFor(sentSize + 1);
            return true;
        }
        ReceiverFinding found = finding(FaultChunkMalformed, index);
        found.block = static_cast<int32_t>(firstData + position / kDataBytes);
        found.offset = position;
        found.frame = s->blocks[found.block].frame;
        found.chunk = item->chunks;
        if (status == ChunkMalformed) {
            item->badChunks++;
            item->expectedBlocks = item->blocks; // the rest can't be told
            return addFinding(s, found);
        }
        const size_t need = prefix + 2 * (static_cast<size_t>(done) + info.samples);
        if (need > *room) {
            size_t more = *room ? 2 * *room : 2 * kChunkSamples;
            while (more < need)
                more *= 2;
            uint8_t *grown = static_cast<uint8_t *>(realloc(record->data, more));
            if (!grown)
                return false;
            record->data = grown;
            *room = more;
        }
        for (uint32_t i = 0; i < info.samples; ++i) {
            uint8_t *out = record->data + prefix + 2 * (static_cast<size_t>(done) + i);
            out[0] = static_cast<uint8_t>(decoded[i]);
            out[1] = static_cast<uint8_t>(static_cast<uint16_t>(decoded[i]) >> 8);
        }
        if (status == ChunkChecksumMismatch) {
            item->badChunks++;
            found.fault = FaultChunkChecksum;
            if (!addFinding(s, found))
                return false;
        }
        position += info.length;
        done += info.samples;
        item->chunks++;
        item->dataSize = prefix + 2 * done;
    }
    item->expectedBlocks = blocksFor(position);
    return true;
}

// Builds the data of the item that has just ended and checks that all its blocks came.
bool finishItem(ReceiverState *s, int32_t index)
{
    ItemRecord *record = &s->items[index];
    ReceivedItem *item = &record->item;
    const uint32_t firstData = item->firstBlock + (s->blocks[item->firstBlock].header ? 1 : 0);
    uint8_t *sent = sentBytes(s, *item, firstData);
    if (!sent)
        return false;
    const uint64_t sentSize = static_cast<uint64_t>(item->blocks) * kDataBytes;
    if (!item->known) {
        record->data = sent;
        item->data = sent;
        item->dataSize = sentSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sentSize);
        item->expectedBlocks = item->blocks;
        return true;
    }

    bool ok = true;
    if (isCompressed(item->type)) {
        // An all-data image sends nothing when no whole sample follows its prefix.
        uint32_t prefix = 0;
        uint32_t samples = item->size / 2;
        if (item->type == AllCompressed) {
            samples = (item->size - kAllDataPrefix) / 2;
            prefix = samples ? kAllDataPrefix : 0;
        }
        const uint32_t kept = sentSize < prefix ? static_cast<uint32_t>(sentSize) : prefix;
        size_t room = prefix + 2 * kChunkSamples;
        record->data = static_cast<uint8_t *>(malloc(room));
        ok = record->data != nullptr;
        if (ok) {
            memcpy(record->data, sent, kept);
            item->dataSize = kept;
            if (kept < prefix)
                item->expectedBlocks = blocksFor(item->size); // the prefix alone needs more
            else if (samples)
                ok = decompressItem(s, index, firstData, sent, prefix, samples, &room);
            else
                item->expectedBlocks = 0;
        }
    } else {
        // What came, up to the size the header gives.
        const uint32_t kept = sentSize < item->size ? static_cast<uint32_t>(sentSize) : item->size;
        record->data = static_cast<uint8_t *>(malloc(static_cast<size_t>(kept) + 1));
        ok = record->data != nullptr;
        if (ok) {
            memcpy(record->data, sent, kept);
            item->dataSize = kept;
            item->expectedBlocks = item->type == SampleErase ? 0 : blocksFor(item->size);
        }
    }
    free(sent);
    item->data = record->data;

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
        found.frame = s->blocks[found.block].frame;
        ok = addFinding(s, found);
    }
    return ok;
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

// Groups the blocks into items: a header opens an item, the data blocks behind it are
// its data.
bool assembleItems(ReceiverState *s, const ReceivedBlock *blocks, uint32_t count)
{
    ReceivedSignal *signal = &s->signal;
    for (uint32_t i = 0; i < count; ++i) {
        const ReceivedBlock &d = blocks[i];
        const int32_t current = static_cast<int32_t>(signal->itemCount) - 1;
        if (d.header || current < 0) {
            if (current >= 0 && !finishItem(s, current))
                return false;
            if (!openItem(s, i))
                return false;
            const int32_t index = static_cast<int32_t>(signal->itemCount) - 1;
            ReceivedItem *item = &s->items[index].item;
            // A damaged header is reported as a damaged block; an intact one may still
            // name no kind of item.
            if (d.header && d.state != BlockDamaged)
                parseHeader(item, d.bytes);
            if (!d.header || (d.state != BlockDamaged && !item->known)) {
                ReceiverFinding found = finding(d.header ? FaultBadHeader : FaultNoHeader, index);
                found.block = static_cast<int32_t>(i);
                found.frame = d.frame;
                if (!addFinding(s, found))
                    return false;
            }
        }
        const int32_t index = static_cast<int32_t>(signal->itemCount) - 1;
        ReceivedItem *item = &s->items[index].item;
        ReceivedBlock *block = &s->blocks[i];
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
            if (!addFinding(s, found))
                return false;
        }
    }
    if (signal->itemCount == 0)
        return addFinding(s, finding(FaultNoSignal, -1));
    const int32_t last = static_cast<int32_t>(signal->itemCount) - 1;
    if (!finishItem(s, last))
        return false;
    if (s->items[last].item.followed)
        return addFinding(s, finding(FaultItemsMissing, last));
    return true;
}

// The counts over all items: blocks as their headers give them, errors per item.
void countItems(ReceiverState *s)
{
    ReceivedSignal *signal = &s->signal;
    uint64_t expected = 0;
    uint64_t missing = 0;
    for (uint32_t i = 0; i < signal->itemCount; ++i) {
        ReceivedItem *item = &s->items[i].item;
        const uint32_t more = item->expectedBlocks > item->blocks ? item->expectedBlocks - item->blocks : 0;
        const uint32_t extra = item->blocks > item->expectedBlocks ? item->blocks - item->expectedBlocks : 0;
        item->errors = item->damagedBlocks + item->badChunks + more + extra;
        signal->badChunks += item->badChunks;
        const bool hasHeader = s->blocks[item->firstBlock].header;
        expected += (hasHeader ? 1 : 0) + (item->blocks > item->expectedBlocks ? item->blocks : item->expectedBlocks);
        missing += more;
    }
    signal->expectedBlocks = expected > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(expected);
    signal->missingBlocks = missing > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(missing);
}

void freeState(ReceiverState *s)
{
    for (uint32_t i = 0; i < s->signal.itemCount; ++i)
        free(s->items[i].data);
    free(s->items);
    free(s->blocks);
    free(s->findings);
    memset(s->tag, 0, sizeof s->tag);
    free(s);
}

// Groups blocks into items in a new handle.
ReceiveStatus assemble(StreamReceiver **handleOut, const ReceivedBlock *blocks, uint32_t count, ReceiverState **out)
{
    ReceiverState *s = static_cast<ReceiverState *>(calloc(1, sizeof(ReceiverState)));
    if (!s)
        return ReceiveOutOfMemory;
    memcpy(s->tag, kStateTag, sizeof kStateTag);
    s->blocks = static_cast<ReceivedBlock *>(calloc(static_cast<size_t>(count) + 1, sizeof(ReceivedBlock)));
    if (!s->blocks || !assembleItems(s, blocks, count)) {
        freeState(s);
        return ReceiveOutOfMemory;
    }
    countItems(s);
    ReceivedSignal *signal = &s->signal;
    signal->intact = signal->itemCount > 0 && signal->findingCount == 0;
    *handleOut = s;
    *out = s;
    return ReceiveOk;
}

// Each hole in the carrier is a finding, after the item whose block came before it.
bool addHoles(ReceiverState *s, const DemodHole *holes, uint32_t count)
{
    for (uint32_t h = 0; h < count; ++h) {
        ReceiverFinding found = finding(FaultCarrierLost, -1);
        for (uint32_t b = 0; b < s->signal.blockCount && s->blocks[b].frame < holes[h].frame; ++b)
            found.item = s->blocks[b].item;
        found.frame = holes[h].frame;
        found.count = holes[h].frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(holes[h].frames);
        if (!addFinding(s, found))
            return false;
    }
    return true;
}

// Decodes a recording (and frees it) into a new handle.
ReceiveStatus decodeRecording(StreamReceiver **handleOut, Recording *recording)
{
    DemodResult demod;
    const bool demodulated = demodulator_run(recording, &demod);
    if (!demodulated) {
        recording_free(recording);
        return ReceiveOutOfMemory;
    }
    ReceiverState *s = nullptr;
    ReceiveStatus status = assemble(handleOut, demod.blocks, demod.blockCount, &s);
    free(demod.blocks);
    if (status == ReceiveOk && !addHoles(s, demod.holes, demod.holeCount)) {
        freeState(s);
        *handleOut = nullptr;
        status = ReceiveOutOfMemory;
    }
    free(demod.holes);
    if (status != ReceiveOk) {
        recording_free(recording);
        return status;
    }
    ReceivedSignal *signal = &s->signal;
    signal->frames = recording->fileFrames;
    signal->sampleRate = recording->fileRate;
    signal->carrierHz = demod.carrierHz;
    for (int c = 0; c < 2; ++c) {
        signal->level[c] = demod.level[c];
        signal->peak[c] = recording->peak[c];
    }
    signal->noise = demod.noise;
    signal->distortion = demod.distortion;
    signal->causes = demod.causes;
    signal->channelDelay = demod.channelDelay;
    signal->cut = recording->cut;
    if (demod.carrierHz > 0)
        signal->clockPpm = (demod.carrierHz * SignalCycleFrames / SignalStreamRate - 1) * 1e6;
    signal->intact = signal->itemCount > 0 && signal->findingCount == 0 &&
                     !(signal->causes & (CauseRateMismatch | CauseClockOff));
    recording_free(recording);
    return ReceiveOk;
}

} // namespace

ReceiveStatus receiver_decode_file(StreamReceiver **handleOut, const char *path)
{
    Recording recording;
    const ReceiveStatus status = recording_read(&recording, path);
    if (status != ReceiveOk)
        return status;
    return decodeRecording(handleOut, &recording);
}

ReceiveStatus receiver_decode_frames(StreamReceiver **handleOut, const float *frames, uint32_t frameCount,
                                     uint32_t sampleRate)
{
    Recording recording;
    ReceiveStatus status = recording_begin(&recording, sampleRate, 2, frameCount);
    if (status == ReceiveOk)
        status = recording_add(&recording, frames, frameCount);
    if (status == ReceiveOk)
        status = recording_finish(&recording);
    if (status != ReceiveOk) {
        recording_free(&recording);
        return status;
    }
    return decodeRecording(handleOut, &recording);
}

ReceiveStatus receiver_decode_items(StreamReceiver **handleOut, const StreamData *items, uint32_t count)
{
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    const EncodeStatus encoded = SampleStream_Start(&stream, items, count, 0, &frames);
    if (encoded != StatusOk)
        return encoded == StatusOutOfMemory ? ReceiveOutOfMemory : ReceiveEncoderRefused;
    Recording recording;
    ReceiveStatus status = recording_begin(&recording, SignalStreamRate, 2, frames);
    // The announced count can exceed what comes: stop at the end.
    constexpr size_t kPiece = 4096;
    float piece[2 * kPiece];
    size_t filled = 0;
    int16_t l = 0;
    int16_t r = 0;
    bool more = true;
    while (status == ReceiveOk && more) {
        more = SampleStream_GetSample(stream, &l, &r) == StatusOk;
        if (more) {
            piece[2 * filled] = l / 32768.0f;
            piece[2 * filled + 1] = r / 32768.0f;
            filled++;
        }
        if (filled == kPiece || (!more && filled > 0)) {
            status = recording_add(&recording, piece, filled);
            filled = 0;
        }
    }
    SampleStream_End(stream);
    if (status == ReceiveOk)
        status = recording_finish(&recording);
    if (status != ReceiveOk) {
        recording_free(&recording);
        return status;
    }
    return decodeRecording(handleOut, &recording);
}

ReceiveStatus receiver_decode_blocks(StreamReceiver **handleOut, const ReceivedBlock *blocks, uint32_t count)
{
    if (count > INT32_MAX)
        return ReceiveOutOfMemory;
    ReceiverState *s = nullptr;
    return assemble(handleOut, blocks, count, &s);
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
    if (index >= handle->signal.blockCount)
        return ReceiveBadIndex;
    *block = handle->blocks[index];
    return ReceiveOk;
}

ReceiveStatus receiver_get_finding(const StreamReceiver *handle, uint32_t index, ReceiverFinding *finding)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.findingCount)
        return ReceiveBadIndex;
    *finding = handle->findings[index];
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
        const ReceivedItem &g = got->items[i].item;
        const ReceivedItem &e = expected->items[i].item;
        const int64_t fields[][2] = {
            {g.known ? g.type : -1, e.known ? e.type : -1}, {g.number, e.number},   {g.size, e.size},
            {g.compressionBits, e.compressionBits}, {g.rateCode, e.rateCode},
        };
        const ReceiverDifferenceKind kinds[] = {DifferenceType, DifferenceNumber, DifferenceSize, DifferenceBits,
                                                DifferenceRate};
        for (size_t f = 0; f < sizeof kinds / sizeof kinds[0]; ++f) {
            if (fields[f][0] != fields[f][1]) {
                *difference = ReceiverDifference{kinds[f], static_cast<int32_t>(i), 0, fields[f][0], fields[f][1]};
                return ReceiveOk;
            }
        }
        for (uint32_t offset = 0; offset < g.dataSize && offset < e.dataSize; ++offset) {
            if (g.data[offset] != e.data[offset]) {
                *difference = ReceiverDifference{DifferenceData, static_cast<int32_t>(i), offset, g.data[offset],
                                                 e.data[offset]};
                return ReceiveOk;
            }
        }
        if (g.dataSize != e.dataSize) {
            const uint32_t end = g.dataSize < e.dataSize ? g.dataSize : e.dataSize;
            *difference = ReceiverDifference{DifferenceData, static_cast<int32_t>(i), end,
                                             end < g.dataSize ? g.data[end] : -1, end < e.dataSize ? e.data[end] : -1};
            return ReceiveOk;
        }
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
