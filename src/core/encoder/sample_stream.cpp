#include "encoder/sample_stream.h"

#include "encoder/stream_comp.h"
#include "encoder/stream_func.h"
#include "signal/format.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kHeaderBlockCycles = SignalFramingCycles + SignalHeaderCycles;
constexpr uint32_t kDataBlockCycles = SignalFramingCycles + SignalDataCycles;
constexpr uint32_t kFramesPerCycle = SignalCycleFrames;
constexpr int32_t kHeaderBlockBytes = SignalHeaderBytes;
constexpr int32_t kDataBlockBytes = SignalDataBytes;

const uint8_t kStateTag[4] = {'S', 'T', 'R', 'M'};

enum GeneratorState : int32_t {
    StateGap = 0,
    StateStartMark = 1,
    StateChannelInfo = 2,
    StateData = 3,
    StateEndGap = 4,
    StateFinished = -1,
};

} // namespace

struct ItemRecord {
    StreamData item;
    uint8_t *compressed;
    uint32_t compressedSize;
};

struct EncoderState {
    uint8_t tag[4];
    uint32_t flags;
    int32_t state;
    int32_t counter;
    int32_t itemCount;
    int32_t currentItem;
    const uint8_t *source;
    int32_t position;
    int32_t sourceSize;
    uint32_t longGapInterval;
    int32_t longGapCycles;
    int32_t longGapsLeft;
    int32_t compressedSource;
    int32_t chunkCursor;
    int32_t prefixPending;
    int32_t swapBytes;
    uint8_t block[kDataBlockBytes];
    int32_t blockLength;
    int32_t blockReadIndex;
    uint32_t bitBuffer;
    int32_t bitCount;
    int32_t eccPending;
    uint32_t ecc;
    int32_t crcPending;
    uint32_t crc;
    ChannelWave channel[2];
    int32_t ringPosition;
    int32_t framesReady;
    ItemRecord *items; // the records follow the state in the same allocation
};

namespace {

uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Frames of an item with n data blocks behind short gaps: leader gap, header block, blocks.
uint32_t itemFrames(uint32_t n)
{
    return kFramesPerCycle * (SignalLeaderGapCycles + kHeaderBlockCycles) +
           kFramesPerCycle * (SignalBlockGapCycles + kDataBlockCycles) * n;
}

// What a long gap adds over the short gap it replaces.
uint32_t longGapExtraFrames(const SignalLongGap &rule)
{
    return kFramesPerCycle * static_cast<uint32_t>(rule.cycles - SignalBlockGapCycles);
}

bool isCompressedType(ItemType type) { return type == SampleCompressed || type == AllCompressed; }

bool bitsInRange(uint32_t bits) { return bits >= SignalMinBits && bits <= SignalMaxBits; }

// Checks one item and adds the frames it takes. The count reserves a long gap for every
// started interval, so for long or compressed items it is an upper bound.
EncodeStatus countItem(const StreamData &item, uint32_t *frames)
{
    switch (item.type) {
    case SamplePlain:
    case SampleCompressed: {
        if (item.number >= SignalSlots)
            return StatusNumberOutOfRange;
        uint32_t sent = item.size;
        if (item.type == SampleCompressed) {
            if (!bitsInRange(item.compressionBits))
                return StatusBitsOutOfRange;
            sent = StreamComp_GetCompSize(item.data, item.size / 2, item.compressionBits, item.byteOrder);
        }
        *frames += itemFrames(ceilDiv(sent, kDataBlockBytes)) +
                   ceilDiv(item.size, SignalSampleLongGap.interval) * longGapExtraFrames(SignalSampleLongGap);
        return StatusOk;
    }
    case SampleErase:
        if (item.number >= SignalSlots)
            return StatusNumberOutOfRange;
        *frames += itemFrames(0);
        return StatusOk;
    case AllPlain:
    case AllCompressed: {
        if (item.size < SampleStreamAllDataPrefix)
            return StatusAllDataTooSmall;
        if (item.type == AllCompressed && !bitsInRange(item.compressionBits))
            return StatusBitsOutOfRange;
        const uint32_t blocks = ceilDiv(item.size, kDataBlockBytes);
        const uint32_t longGaps = ceilDiv(blocks, SignalAllDataLongGap.interval / kDataBlockBytes);
        if (item.type == AllPlain || item.size == SampleStreamAllDataPrefix) {
            *frames += itemFrames(blocks) + longGaps * longGapExtraFrames(SignalAllDataLongGap);
        } else {
            const uint32_t compressed =
                StreamComp_GetCompSize(item.data + SampleStreamAllDataPrefix,
                                       (item.size - SampleStreamAllDataPrefix) / 2, item.compressionBits,
                                       LittleEndian);
            *frames += itemFrames(ceilDiv(compressed + SampleStreamAllDataPrefix, kDataBlockBytes)) +
                       longGaps * longGapExtraFrames(SignalAllDataLongGap);
        }
        return StatusOk;
    }
    case Pattern:
        if (item.number >= SignalPatterns)
            return StatusNumberOutOfRange;
        *frames += itemFrames(static_cast<uint32_t>(Signal_BlocksForSize(SignalPatternBytes)));
        return StatusOk;
    }
    return StatusBadType;
}

void freeCompressed(EncoderState *s)
{
    for (int32_t i = 0; i < s->itemCount; ++i)
        free(s->items[i].compressed);
}

// Compresses what travels compressed into a buffer of whole blocks, zero-filled.
bool compressItem(ItemRecord *record)
{
    const StreamData &item = record->item;
    if (item.type == AllCompressed && item.size == SampleStreamAllDataPrefix) {
        record->item.type = AllPlain; // nothing after the prefix to compress
        return true;
    }
    if (!isCompressedType(item.type))
        return true;

    uint32_t prefix = 0;
    const uint8_t *run = item.data;
    uint32_t n = item.size / 2;
    int32_t order = item.byteOrder;
    if (item.type == AllCompressed) {
        prefix = SampleStreamAllDataPrefix;
        run = item.data + prefix;
        n = (item.size - prefix) / 2;
        order = LittleEndian;
    }
    if (n == 0)
        return true;

    const uint32_t length = StreamComp_GetCompSize(run, n, item.compressionBits, order);
    const uint32_t blocks = ceilDiv(length, kDataBlockBytes) * kDataBlockBytes;
    record->compressedSize = prefix + blocks;
    record->compressed = static_cast<uint8_t *>(calloc(record->compressedSize, 1));
    if (!record->compressed)
        return false;
    memcpy(record->compressed, item.data, prefix);
    StreamComp_Comp(run, record->compressed + prefix, n, item.compressionBits, order);
    return true;
}

void beginItem(EncoderState *s)
{
    const ItemRecord &record = s->items[s->currentItem];
    const StreamData &item = record.item;
    uint8_t *header = s->block;

    memset(header, 0, kHeaderBlockBytes);
    memcpy(header, SignalItemSignature, sizeof SignalItemSignature);
    memcpy(header + SignalOffsetMagic, SignalHeaderMagic, sizeof SignalHeaderMagic);
    header[SignalOffsetNumber] = static_cast<uint8_t>(item.number);
    s->swapBytes = 0;
    s->blockLength = kHeaderBlockBytes;
    s->source = item.data;
    s->sourceSize = static_cast<int32_t>(item.size);
    s->position = 0;
    s->compressedSource = 0;
    s->chunkCursor = 0;
    s->longGapInterval = 0;
    s->longGapCycles = 0;

    uint8_t kind = 0;
    bool allData = false;
    switch (item.type) {
    case SamplePlain:
    case SampleCompressed:
        kind = SignalKindSample;
        if (item.type == SampleCompressed) {
            kind = SignalKindSampleCompressed;
            s->source = record.compressed;
            s->sourceSize = static_cast<int32_t>(record.compressedSize);
            s->compressedSource = 1;
            header[SignalOffsetBits] = static_cast<uint8_t>(item.compressionBits);
            s->prefixPending = 0;
        }
        StreamFunc_SetTxSize(header + SignalOffsetSize, item.size, 4);
        header[SignalOffsetSampleMark] = 0xFF;
        header[SignalOffsetSampleMark + 1] = 0xFF;
        StreamFunc_SetTxSize(header + SignalOffsetRate, Signal_RateCode(item.sampleRate), 2);
        s->swapBytes = item.byteOrder != LittleEndian;
        s->longGapInterval = SignalSampleLongGap.interval;
        s->longGapCycles = SignalSampleLongGap.cycles;
        s->longGapsLeft = static_cast<int32_t>(ceilDiv(item.size, SignalSampleLongGap.interval));
        break;
    case SampleErase:
        kind = SignalKindSample;
        header[SignalOffsetSampleMark] = 0xFF;
        header[SignalOffsetSampleMark + 1] = 0xFF;
        StreamFunc_SetTxSize(header + SignalOffsetRate, SignalEraseRateCode, 2);
        s->source = nullptr;
        s->sourceSize = 0;
        break;
    case AllPlain:
    case AllCompressed:
        allData = true;
        kind = SignalKindAllPlain;
        header[SignalOffsetBits] = 0xFF;
        if (item.type == AllCompressed) {
            kind = SignalKindAllCompressed;
            s->source = record.compressed;
            s->sourceSize = static_cast<int32_t>(record.compressedSize);
            s->compressedSource = 1;
            header[SignalOffsetBits] = static_cast<uint8_t>(item.compressionBits);
            s->prefixPending = SampleStreamAllDataPrefix;
        }
        StreamFunc_SetTxSize(header + SignalOffsetSize, item.size, 4);
        header[SignalOffsetNumber] = 0xFF;
        header[SignalOffsetAllMark] = 0xFF;
        s->longGapInterval = SignalAllDataLongGap.interval;
        s->longGapCycles = SignalAllDataLongGap.cycles;
        s->longGapsLeft = static_cast<int32_t>(ceilDiv(item.size, SignalAllDataLongGap.interval));
        break;
    case Pattern:
        kind = SignalKindPattern;
        StreamFunc_SetTxSize(header + SignalOffsetSize, item.size, 4);
        break;
    }
    // Tell the sampler another item follows.
    if (s->currentItem + 1 < s->itemCount)
        kind = allData ? static_cast<uint8_t>(kind + 1) : static_cast<uint8_t>(kind | 1);
    header[SignalOffsetKind] = kind;
    s->state = StateGap;
    s->counter = SignalLeaderGapCycles;
}

uint32_t sourceByte(const EncoderState *s, int32_t offset)
{
    return offset < s->sourceSize ? s->source[offset] : 0;
}

// Decides whether the block about to be sent (position, len bytes) follows a long gap.
void applyLongGapRule(EncoderState *s, int32_t len)
{
    if (!s->compressedSource) {
        if (s->longGapInterval != 0 && static_cast<uint32_t>(s->position) % s->longGapInterval == 0)
            s->counter = s->longGapCycles;
        return;
    }
    // Compressed: a long gap before the block in which the next stretch of chunks starts.
    if (s->longGapsLeft == 0 || s->chunkCursor >= s->position + len)
        return;
    s->counter = s->longGapCycles;
    s->longGapsLeft--;
    uint32_t covered = 0;
    do {
        if (s->prefixPending != 0) {
            s->chunkCursor += s->prefixPending;
            covered += static_cast<uint32_t>(s->prefixPending);
            s->prefixPending = 0;
        } else {
            const uint32_t payload = sourceByte(s, s->chunkCursor + 2) << 8 | sourceByte(s, s->chunkCursor + 3);
            s->chunkCursor += 6 + static_cast<int32_t>(payload);
            covered += SignalChunkDataBytes;
        }
    } while (s->chunkCursor < s->sourceSize && covered < s->longGapInterval);
}

void nextBlock(EncoderState *s)
{
    if (s->position < s->sourceSize) {
        const int32_t left = s->sourceSize - s->position;
        const int32_t len = left < kDataBlockBytes ? left : kDataBlockBytes;
        if (len < kDataBlockBytes)
            memset(s->block, 0, kDataBlockBytes);
        const uint8_t *from = s->source + s->position;
        if (s->swapBytes) {
            for (int32_t i = 0; i + 1 < len; i += 2) {
                s->block[i] = from[i + 1];
                s->block[i + 1] = from[i];
            }
            if (len & 1)
                s->block[len - 1] = from[len - 1];
        } else {
            memcpy(s->block, from, static_cast<size_t>(len));
        }
        s->state = StateGap;
        s->counter = SignalBlockGapCycles;
        applyLongGapRule(s, len);
        s->blockLength = kDataBlockBytes;
        s->position += len;
        return;
    }
    s->currentItem++;
    if (s->currentItem < s->itemCount) {
        beginItem(s);
    } else {
        s->state = StateEndGap;
        s->counter = SignalTrailerGapCycles;
    }
}

void prepareBlock(EncoderState *s)
{
    s->blockReadIndex = 0;
    s->counter = s->blockLength;
    s->eccPending = s->blockLength == kDataBlockBytes;
    s->crcPending = 1;
    s->crc = StreamFunc_CalculateCrc16(s->block, static_cast<size_t>(s->blockLength));
    if (s->eccPending)
        s->ecc = StreamFunc_CalculateEcc(s->block, kDataBlockBytes);
    s->bitBuffer = SignalBlockMarker;
    s->bitCount = 8;
}

void appendBits(EncoderState *s, uint32_t value, int32_t width)
{
    s->bitBuffer |= value << s->bitCount;
    s->bitCount += width;
}

// Sends the next 6 bits of the block; returns true when this cycle ended the block.
bool dataCycle(EncoderState *s, int half)
{
    bool ended = false;
    if (s->bitCount < 6) {
        if (s->counter > 0) {
            appendBits(s, s->block[s->blockReadIndex++], 8);
            s->counter--;
        } else if (s->eccPending) {
            appendBits(s, s->ecc, 24);
            s->eccPending = 0;
        } else if (s->crcPending) {
            appendBits(s, s->crc, 16);
            s->crcPending = 0;
        } else {
            appendBits(s, 0, 6 - s->bitCount);
            ended = true;
        }
    }
    for (int c = 0; c < 2; ++c) {
        StreamFunc_GenerateSingleCycle(&s->channel[c], half, static_cast<uint8_t>(s->bitBuffer & 7), 1);
        s->bitBuffer >>= 3;
        s->bitCount -= 3;
    }
    return ended;
}

// Produces one cycle into the ring half that is not being played.
void generatorStep(EncoderState *s)
{
    const int half = (s->ringPosition / StreamFuncCycleFrames) ^ 1;
    switch (s->state) {
    case StateGap:
        StreamFunc_MakeGap(s->channel, half);
        if (--s->counter == 0) {
            s->state = StateStartMark;
            prepareBlock(s);
        }
        break;
    case StateStartMark:
        StreamFunc_MakeStartMark(s->channel, half);
        s->state = StateChannelInfo;
        break;
    case StateChannelInfo:
        StreamFunc_MakeChannelInfo(s->channel, half);
        s->state = StateData;
        break;
    case StateData:
        if (dataCycle(s, half))
            nextBlock(s);
        break;
    case StateEndGap:
        StreamFunc_MakeGap(s->channel, half);
        if (--s->counter == 0)
            s->state = StateFinished;
        break;
    default:
        return;
    }
    s->framesReady += StreamFuncCycleFrames;
}

bool hasTag(const EncoderState *s) { return s && memcmp(s->tag, kStateTag, sizeof kStateTag) == 0; }

// One-pole low-pass over the generated cycles: 7/8 of the new sample, 1/8 of the last output.
int16_t outputFilter(ChannelWave *channel, int16_t x)
{
    const int32_t y = (static_cast<int32_t>(x) * 57344 + channel->filterState * 8192) / 65536;
    channel->filterState = y;
    return static_cast<int16_t>(y);
}

} // namespace

EncodeStatus SampleStream_Count(const StreamData *items, uint32_t count, uint32_t *frameCountOut)
{
    if (count == 0 || count > SampleStreamMaxItems)
        return StatusBadCount;
    uint32_t frames = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const EncodeStatus status = countItem(items[i], &frames);
        if (status != StatusOk)
            return status;
    }
    *frameCountOut = frames + SampleStreamTrailerFrames;
    return StatusOk;
}

EncodeStatus SampleStream_Start(SampleStream **handleOut, const StreamData *items, uint32_t count,
                                uint32_t flags, uint32_t *frameCountOut)
{
    uint32_t frames = 0;
    const EncodeStatus counted = SampleStream_Count(items, count, &frames);
    if (counted != StatusOk)
        return counted;

    EncoderState *s = static_cast<EncoderState *>(calloc(1, sizeof(EncoderState) + count * sizeof(ItemRecord)));
    if (!s)
        return StatusOutOfMemory;
    memcpy(s->tag, kStateTag, sizeof kStateTag);
    s->flags = flags;
    s->itemCount = static_cast<int32_t>(count);
    s->items = reinterpret_cast<ItemRecord *>(s + 1);
    for (uint32_t i = 0; i < count; ++i) {
        s->items[i].item = items[i];
        if (!compressItem(&s->items[i])) {
            freeCompressed(s);
            free(s);
            return StatusOutOfMemory;
        }
    }

    // Fill both ring halves: the second step fills the half that is played first.
    beginItem(s);
    generatorStep(s);
    s->ringPosition += StreamFuncCycleFrames;
    generatorStep(s);
    s->ringPosition = 0;

    *handleOut = s;
    *frameCountOut = frames;
    return StatusOk;
}

EncodeStatus SampleStream_GetSample(SampleStream *handle, int16_t *left, int16_t *right)
{
    if (!hasTag(handle))
        return StatusBadHandle;
    if (handle->framesReady == 0)
        return StatusNoMoreFrames;
    *left = outputFilter(&handle->channel[0], handle->channel[0].ring[handle->ringPosition]);
    *right = outputFilter(&handle->channel[1], handle->channel[1].ring[handle->ringPosition]);
    handle->framesReady--;
    handle->ringPosition = (handle->ringPosition + 1) % StreamFuncRingFrames;
    if (handle->ringPosition % StreamFuncCycleFrames == 0)
        generatorStep(handle);
    return StatusOk;
}

EncodeStatus SampleStream_End(SampleStream *handle)
{
    if (!hasTag(handle))
        return StatusBadHandle;
    freeCompressed(handle);
    memset(handle->tag, 0, sizeof handle->tag); // a stale handle no longer passes the check
    free(handle);
    return StatusOk;
}
