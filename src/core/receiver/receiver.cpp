#include "receiver/receiver.h"

#include "receiver/demodulator.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kStreamRate = 44100;
constexpr uint32_t kDataBytes = 256;
constexpr uint32_t kChunkSamples = 2048;
constexpr uint32_t kAllDataPrefix = SampleStreamAllDataPrefix;

// Item header fields.
enum HeaderOffset {
    OffsetKind = 20,
    OffsetNumber = 21,
    OffsetBits = 22,
    OffsetSize = 24,
    OffsetRate = 30,
};
constexpr uint32_t kRateCodeUnit = 16384; // the rate code of 31250 Hz
constexpr uint32_t kRateCodeHz = 31250;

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

uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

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
    case 0x10: case 0x11:
        *type = size == 0 ? SampleErase : SamplePlain;
        *followed = kind & 1;
        return true;
    case 0x30: case 0x31:
        *type = SampleCompressed;
        *followed = kind & 1;
        return true;
    case 0x20: case 0x21:
        *type = Pattern;
        *followed = kind & 1;
        return true;
    case 0x01: case 0x02: // all-data kinds add 1 for a following item
        *type = AllPlain;
        *followed = kind == 0x02;
        return true;
    case 0x03: case 0x04:
        *type = AllCompressed;
        *followed = kind == 0x04;
        return true;
    }
    return false;
}

// A rate code keeps a rate to within 2 Hz: the usual rate it came from, when one fits.
uint32_t rateFromCode(uint32_t code)
{
    const uint32_t kUsualRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    for (uint32_t rate : kUsualRates)
        if (((rate * kRateCodeUnit / kRateCodeHz) & 0xFFFF) == code)
            return rate;
    return static_cast<uint32_t>(lround(code * static_cast<double>(kRateCodeHz) / kRateCodeUnit));
}

bool isSample(ItemType type) { return type == SamplePlain || type == SampleCompressed || type == SampleErase; }

void parseHeader(ReceivedItem *item, const uint8_t *header)
{
    const uint32_t size = littleEndian(header + OffsetSize, 4);
    if (!itemKind(header[OffsetKind], size, &item->type, &item->followed))
        return;
    item->known = 1;
    item->number = header[OffsetNumber];
    item->size = size;
    if (item->type == SampleCompressed || item->type == AllCompressed)
        item->compressionBits = header[OffsetBits];
    item->rateCode = littleEndian(header + OffsetRate, 2);
    if (isSample(item->type))
        item->sampleRate = rateFromCode(item->rateCode);
}

// The item's data blocks, in order, as one run of bytes.
uint8_t *sentBytes(const ReceiverState *s, const ReceivedItem &item, uint32_t firstData)
{
    uint8_t *sent = static_cast<uint8_t *>(malloc(static_cast<size_t>(item.blocks) * kDataBytes + 1));
    if (!sent)
        return nullptr;
    for (uint32_t i = 0; i < item.blocks; ++i)
        memcpy(sent + i * kDataBytes, s->blocks[firstData + i].bytes, kDataBytes);
    return sent;
}

// Decodes the chunks of a compressed item that follow its raw prefix into record->data.
// Returns false when memory runs out.
bool decompressItem(ReceiverState *s, int32_t index, uint32_t firstData, const uint8_t *sent, uint32_t prefix,
                    uint32_t samples)
{
    ItemRecord *record = &s->items[index];
    ReceivedItem *item = &record->item;
    const uint32_t sentSize = item->blocks * kDataBytes;
    int16_t decoded[kChunkSamples];
    uint32_t position = prefix;
    uint32_t done = 0;
    uint32_t end = 0; // where the chunks end, once known
    while (done < samples) {
        ChunkInfo info;
        const uint32_t available = position < sentSize ? sentSize - position : 0;
        const ChunkStatus status =
            StreamReceiver_DecodeChunk(sent + position, available, item->compressionBits, samples - done, decoded, &info);
        if (status == ChunkTruncated) {
            // The blocks that would hold the rest are missing; at least this chunk's.
            const uint32_t needed = position + (info.length ? info.length : 6);
            item->expectedBlocks = ceilDiv(needed, kDataBytes);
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
        for (uint32_t i = 0; i < info.samples; ++i) {
            uint8_t *out = record->data + prefix + 2 * (done + i);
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
        end = position;
    }
    item->expectedBlocks = ceilDiv(end, kDataBytes);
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
    if (!item->known) {
        record->data = sent;
        item->data = sent;
        item->dataSize = item->blocks * kDataBytes;
        item->expectedBlocks = item->blocks;
        return true;
    }

    uint32_t prefix = 0;
    uint32_t samples = 0;
    switch (item->type) {
    case SampleCompressed:
        samples = item->size / 2;
        break;
    case AllCompressed:
        // Nothing is sent when no whole sample follows the prefix.
        samples = item->size > kAllDataPrefix ? (item->size - kAllDataPrefix) / 2 : 0;
        prefix = samples ? kAllDataPrefix : 0;
        break;
    default:
        break;
    }
    const bool compressed = item->type == SampleCompressed || item->type == AllCompressed;
    item->dataSize = compressed ? prefix + 2 * samples : item->size;
    record->data = static_cast<uint8_t *>(calloc(item->dataSize + 1, 1));
    if (!record->data) {
        free(sent);
        return false;
    }
    item->data = record->data;
    const uint32_t sentSize = item->blocks * kDataBytes;
    bool ok = true;
    if (compressed) {
        memcpy(record->data, sent, prefix < sentSize ? prefix : sentSize);
        if (samples)
            ok = decompressItem(s, index, firstData, sent, prefix, samples);
    } else {
        memcpy(record->data, sent, item->dataSize < sentSize ? item->dataSize : sentSize);
        item->expectedBlocks = ceilDiv(item->size, kDataBytes);
    }
    free(sent);

    if (ok && item->blocks < item->expectedBlocks) {
        ReceiverFinding found = finding(FaultBlocksMissing, index);
        found.count = item->expectedBlocks - item->blocks;
        found.offset = item->blocks * kDataBytes;
        ok = addFinding(s, found);
    } else if (ok && item->blocks > item->expectedBlocks) {
        ReceiverFinding found = finding(FaultExtraBlocks, index);
        found.count = item->blocks - item->expectedBlocks;
        found.block = static_cast<int32_t>(firstData + item->expectedBlocks);
        found.offset = item->expectedBlocks * kDataBytes;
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
bool assembleItems(ReceiverState *s, const DemodResult &demod)
{
    ReceivedSignal *signal = &s->signal;
    for (uint32_t i = 0; i < demod.blockCount; ++i) {
        const DemodBlock &d = demod.blocks[i];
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
        block->item = index;
        block->header = d.header;
        block->frame = d.frame;
        block->state = d.state;
        memcpy(block->bytes, d.bytes, sizeof block->bytes);
        if (!d.header)
            block->offset = item->blocks++ * kDataBytes;
        signal->blockCount++;
        if (d.state == BlockCorrected) {
            item->correctedBlocks++;
            signal->correctedBlocks++;
        } else if (d.state == BlockDamaged) {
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

// Decodes two channels it takes over (and frees) into a new handle.
ReceiveStatus decodeChannels(StreamReceiver **handleOut, float *left, float *right, uint32_t frames,
                             uint32_t sampleRate)
{
    ReceiverState *s = static_cast<ReceiverState *>(calloc(1, sizeof(ReceiverState)));
    DemodResult demod;
    const bool demodulated = s && Demodulator_Run(left, right, frames, sampleRate, &demod);
    free(left);
    free(right);
    if (!demodulated) {
        free(s);
        return ReceiveOutOfMemory;
    }
    memcpy(s->tag, kStateTag, sizeof kStateTag);
    s->blocks = static_cast<ReceivedBlock *>(calloc(demod.blockCount + 1, sizeof(ReceivedBlock)));
    const bool assembled = s->blocks && assembleItems(s, demod);
    free(demod.blocks);
    if (!assembled) {
        freeState(s);
        return ReceiveOutOfMemory;
    }
    ReceivedSignal *signal = &s->signal;
    signal->frames = frames;
    signal->sampleRate = sampleRate;
    signal->carrierHz = demod.carrierHz;
    for (int c = 0; c < 2; ++c) {
        signal->level[c] = demod.level[c];
        signal->peak[c] = demod.peak[c];
    }
    signal->causes = demod.causes;
    for (uint32_t i = 0; i < signal->itemCount; ++i)
        signal->badChunks += s->items[i].item.badChunks;
    signal->intact = signal->itemCount > 0 && signal->findingCount == 0 && !(signal->causes & CauseRateMismatch);
    *handleOut = s;
    return ReceiveOk;
}

uint8_t *readFile(const char *path, size_t *sizeOut)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return nullptr;
    uint8_t *bytes = nullptr;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) {
        length = ftell(file);
        rewind(file);
    }
    if (length >= 0)
        bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length) + 1));
    if (bytes && fread(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
        free(bytes);
        bytes = nullptr;
    }
    fclose(file);
    *sizeOut = static_cast<size_t>(length);
    return bytes;
}

struct WavLayout {
    uint32_t format;
    uint32_t channels;
    uint32_t rate;
    uint32_t bits;
    size_t data;
    size_t dataSize;
};

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;

// Walks the chunks to the format and the data. A recording cut short (or written with
// an unknown length) keeps the whole frames it has.
ReceiveStatus parseWav(const uint8_t *bytes, size_t size, WavLayout *layout)
{
    if (size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
        return ReceiveNotWav;
    bool haveFormat = false;
    size_t position = 12;
    while (position + 8 <= size) {
        const uint8_t *chunk = bytes + position;
        const size_t length = littleEndian(chunk + 4, 4);
        const size_t body = position + 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || body + 16 > size)
                return ReceiveNotWav;
            layout->format = littleEndian(chunk + 8, 2);
            layout->channels = littleEndian(chunk + 10, 2);
            layout->rate = littleEndian(chunk + 12, 4);
            layout->bits = littleEndian(chunk + 22, 2);
            // The extensible format names the real one in its sub-format's first two bytes.
            if (layout->format == kFormatExtensible && length >= 40 && body + 40 <= size)
                layout->format = littleEndian(chunk + 32, 2);
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return ReceiveNotWav;
            layout->data = body;
            layout->dataSize = length < size - body ? length : size - body;
            return ReceiveOk;
        }
        position = body + length + (length & 1);
    }
    return ReceiveNotWav;
}

ReceiveStatus readWav(const char *path, float **left, float **right, uint32_t *frames, uint32_t *rate)
{
    size_t size = 0;
    uint8_t *bytes = readFile(path, &size);
    if (!bytes)
        return ReceiveFileError;
    WavLayout layout = {};
    ReceiveStatus status = parseWav(bytes, size, &layout);
    const bool pcm16 = layout.format == kFormatPcm && layout.bits == 16;
    const bool float32 = layout.format == kFormatFloat && layout.bits == 32;
    if (status == ReceiveOk && (!(pcm16 || float32) || layout.channels < 1 || layout.channels > 2))
        status = ReceiveUnsupportedFormat;
    if (status != ReceiveOk) {
        free(bytes);
        return status;
    }
    const uint32_t sampleBytes = layout.bits / 8;
    const size_t count = layout.dataSize / (sampleBytes * layout.channels);
    *left = static_cast<float *>(malloc(sizeof(float) * (count + 1)));
    *right = static_cast<float *>(malloc(sizeof(float) * (count + 1)));
    if (!*left || !*right || count > UINT32_MAX) {
        free(*left);
        free(*right);
        free(bytes);
        return ReceiveOutOfMemory;
    }
    const uint8_t *p = bytes + layout.data;
    for (size_t n = 0; n < count; ++n) {
        float value[2];
        for (uint32_t c = 0; c < layout.channels; ++c, p += sampleBytes) {
            const uint32_t raw = littleEndian(p, static_cast<int>(sampleBytes));
            if (pcm16) {
                value[c] = static_cast<int16_t>(raw) / 32768.0f;
            } else {
                memcpy(&value[c], &raw, sizeof(float));
                if (!isfinite(value[c]))
                    value[c] = 0;
            }
        }
        (*left)[n] = value[0];
        (*right)[n] = value[layout.channels - 1];
    }
    free(bytes);
    *frames = static_cast<uint32_t>(count);
    *rate = layout.rate;
    return ReceiveOk;
}

} // namespace

ReceiveStatus StreamReceiver_DecodeFile(StreamReceiver **handleOut, const char *path)
{
    float *left = nullptr;
    float *right = nullptr;
    uint32_t frames = 0;
    uint32_t rate = 0;
    const ReceiveStatus status = readWav(path, &left, &right, &frames, &rate);
    if (status != ReceiveOk)
        return status;
    return decodeChannels(handleOut, left, right, frames, rate);
}

ReceiveStatus StreamReceiver_DecodeFrames(StreamReceiver **handleOut, const float *frames, uint32_t frameCount,
                                          uint32_t sampleRate)
{
    float *left = static_cast<float *>(malloc(sizeof(float) * (frameCount + 1)));
    float *right = static_cast<float *>(malloc(sizeof(float) * (frameCount + 1)));
    if (!left || !right) {
        free(left);
        free(right);
        return ReceiveOutOfMemory;
    }
    for (uint32_t n = 0; n < frameCount; ++n) {
        left[n] = frames[2 * n];
        right[n] = frames[2 * n + 1];
    }
    return decodeChannels(handleOut, left, right, frameCount, sampleRate);
}

ReceiveStatus StreamReceiver_DecodeItems(StreamReceiver **handleOut, const StreamData *items, uint32_t count)
{
    SampleStream *stream = nullptr;
    uint32_t frames = 0;
    const EncodeStatus status = SampleStream_Start(&stream, items, count, 0, &frames);
    if (status != StatusOk)
        return status == StatusOutOfMemory ? ReceiveOutOfMemory : ReceiveEncoderRefused;
    float *left = static_cast<float *>(malloc(sizeof(float) * (static_cast<size_t>(frames) + 1)));
    float *right = static_cast<float *>(malloc(sizeof(float) * (static_cast<size_t>(frames) + 1)));
    if (!left || !right) {
        free(left);
        free(right);
        SampleStream_End(stream);
        return ReceiveOutOfMemory;
    }
    // The announced count can exceed what comes: stop at the end.
    uint32_t produced = 0;
    int16_t l = 0;
    int16_t r = 0;
    while (produced < frames && SampleStream_GetSample(stream, &l, &r) == StatusOk) {
        left[produced] = l / 32768.0f;
        right[produced] = r / 32768.0f;
        produced++;
    }
    SampleStream_End(stream);
    return decodeChannels(handleOut, left, right, produced, kStreamRate);
}

ReceiveStatus StreamReceiver_GetSignal(const StreamReceiver *handle, ReceivedSignal *signal)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    *signal = handle->signal;
    return ReceiveOk;
}

ReceiveStatus StreamReceiver_GetItem(const StreamReceiver *handle, uint32_t index, ReceivedItem *item)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.itemCount)
        return ReceiveBadIndex;
    *item = handle->items[index].item;
    return ReceiveOk;
}

ReceiveStatus StreamReceiver_GetBlock(const StreamReceiver *handle, uint32_t index, ReceivedBlock *block)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.blockCount)
        return ReceiveBadIndex;
    *block = handle->blocks[index];
    return ReceiveOk;
}

ReceiveStatus StreamReceiver_GetFinding(const StreamReceiver *handle, uint32_t index, ReceiverFinding *finding)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    if (index >= handle->signal.findingCount)
        return ReceiveBadIndex;
    *finding = handle->findings[index];
    return ReceiveOk;
}

ReceiveStatus StreamReceiver_Compare(const StreamReceiver *got, const StreamReceiver *expected,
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
            {g.known ? g.type : -1, e.type}, {g.number, e.number},   {g.size, e.size},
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
    }
    if (gotCount != expectedCount)
        *difference = ReceiverDifference{DifferenceItemCount, -1, 0, gotCount, expectedCount};
    return ReceiveOk;
}

ReceiveStatus StreamReceiver_End(StreamReceiver *handle)
{
    if (!hasTag(handle))
        return ReceiveBadHandle;
    freeState(handle);
    return ReceiveOk;
}
