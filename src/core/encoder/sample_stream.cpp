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

struct SampleStreamItem {
    StreamData item;
    uint8_t *compressed;     // the payload as sent, in whole blocks; null when sent as it is
    uint32_t compressedSize;
    uint32_t frames;         // of the item in a stream
};
typedef SampleStreamItem ItemRecord;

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
    // Items whose header block has begun: as generated, and for each ring half as it was
    // when that half was made, so that the count follows the frames handed out.
    uint32_t itemsBegun;
    uint32_t halfItemsBegun[2];
    int32_t ownsPayloads; // the compressed payloads go with the handle
    int32_t headerless;   // data blocks of no item: no header block before them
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

// Checks one item, as SampleStream_Start and SampleStream_Count do before anything else.
EncodeStatus checkItem(const StreamData &item)
{
    switch (item.type) {
    case SamplePlain:
    case SampleErase:
        return item.number < SignalSlots ? StatusOk : StatusNumberOutOfRange;
    case SampleCompressed:
        if (item.number >= SignalSlots)
            return StatusNumberOutOfRange;
        return bitsInRange(item.compressionBits) ? StatusOk : StatusBitsOutOfRange;
    case AllPlain:
    case AllCompressed:
        if (item.size < SampleStreamAllDataPrefix)
            return StatusAllDataTooSmall;
        if (item.type == AllCompressed && !bitsInRange(item.compressionBits))
            return StatusBitsOutOfRange;
        return StatusOk;
    case Pattern:
        return item.number < SignalPatterns ? StatusOk : StatusNumberOutOfRange;
    }
    return StatusBadType;
}

// The samples of a compressed item that go through the compressor, and their order: an
// all-data image's prefix travels as it is.
struct CompressedRun {
    const uint8_t *data;
    uint32_t samples;
    int32_t order;
    uint32_t prefix;
};

CompressedRun compressedRun(const StreamData &item)
{
    if (item.type == AllCompressed)
        return {item.data + SampleStreamAllDataPrefix, (item.size - SampleStreamAllDataPrefix) / 2, LittleEndian,
                SampleStreamAllDataPrefix};
    return {item.data, item.size / 2, item.byteOrder, 0};
}

// The frames a checked item takes, given the bytes its compressed payload holds (for the
// compressed types). The count reserves a long gap for every started interval, so for
// long or compressed items it is an upper bound. 64-bit: a large item passes 2^32.
uint64_t itemFramesOf(const StreamData &item, uint64_t compressedBytes)
{
    switch (item.type) {
    case SamplePlain:
    case SampleCompressed: {
        const uint64_t sent = item.type == SampleCompressed ? compressedBytes : item.size;
        return itemFrames(signal_blocks_for_size(sent)) +
               uint64_t{ceilDiv(item.size, SignalSampleLongGap.interval)} * longGapExtraFrames(SignalSampleLongGap);
    }
    case SampleErase:
        return itemFrames(0);
    case AllPlain:
    case AllCompressed: {
        const uint64_t blocks = signal_blocks_for_size(item.size);
        const uint64_t longGaps = (blocks + SignalAllDataLongGap.interval / kDataBlockBytes - 1) /
                                  (SignalAllDataLongGap.interval / kDataBlockBytes);
        const uint64_t sent = item.type == AllPlain || item.size == SampleStreamAllDataPrefix
                                  ? item.size
                                  : compressedBytes + SampleStreamAllDataPrefix;
        return itemFrames(signal_blocks_for_size(sent)) + longGaps * longGapExtraFrames(SignalAllDataLongGap);
    }
    case Pattern:
        return itemFrames(signal_blocks_for_size(SignalPatternBytes));
    }
    return 0;
}

// The bytes the compressor makes of a checked item's payload (0 for the other types),
// without keeping them.
uint32_t compressedSizeOf(const StreamData &item)
{
    const bool compressed =
        item.type == SampleCompressed || (item.type == AllCompressed && item.size > SampleStreamAllDataPrefix);
    if (!compressed)
        return 0;
    const CompressedRun run = compressedRun(item);
    return StreamComp_GetCompSize(run.data, run.samples, item.compressionBits, run.order);
}

// Adds one more item's frames to a stream's count; false when the count would pass what
// a 32-bit frame count holds.
bool addFrames(uint64_t itemFrames, uint32_t *frames)
{
    const uint64_t sum = *frames + itemFrames;
    if (sum + SampleStreamTrailerFrames > UINT32_MAX)
        return false;
    *frames = static_cast<uint32_t>(sum);
    return true;
}

void freeCompressed(EncoderState *s)
{
    for (int32_t i = 0; i < s->itemCount; ++i)
        free(s->items[i].compressed);
}

// Compresses what travels compressed into a buffer of whole blocks, zero-filled, in one
// pass: the buffer is sized by the compressor's bound and trimmed to what it wrote.
// *length is what the compressor made of the samples, before the padding.
EncodeStatus compressItem(ItemRecord *record, SampleStreamStop stop, void *userData, uint32_t *length)
{
    const StreamData &item = record->item;
    *length = 0;
    if (item.type == AllCompressed && item.size == SampleStreamAllDataPrefix) {
        record->item.type = AllPlain; // nothing after the prefix to compress
        return StatusOk;
    }
    const CompressedRun run = compressedRun(item);
    if (run.samples == 0) {
        // Nothing is sent, but the count holds the one empty chunk the compressor makes.
        *length = StreamComp_GetCompSize(run.data, 0, item.compressionBits, run.order);
        return StatusOk;
    }
    const uint64_t bound = run.prefix + signal_blocks_for_size(StreamComp_MaxCompSize(run.samples)) * kDataBlockBytes;
    if (bound > UINT32_MAX)
        return StatusTooLong;
    uint8_t *buffer = static_cast<uint8_t *>(calloc(bound, 1));
    if (!buffer)
        return StatusOutOfMemory;
    memcpy(buffer, item.data, run.prefix);
    *length = StreamComp_CompStoppable(run.data, buffer + run.prefix, run.samples, item.compressionBits, run.order,
                                       stop, userData);
    if (*length == 0) {
        free(buffer);
        return stop && stop(userData) ? StatusCancelled : StatusOutOfMemory;
    }
    record->compressedSize = run.prefix + static_cast<uint32_t>(signal_blocks_for_size(*length)) * kDataBlockBytes;
    // Shrinking keeps the bytes; should it fail, the larger buffer serves as well.
    uint8_t *trimmed = static_cast<uint8_t *>(realloc(buffer, record->compressedSize));
    record->compressed = trimmed ? trimmed : buffer;
    return StatusOk;
}

// Makes one checked item ready: its payload compressed when it travels compressed, and
// the frames it takes.
EncodeStatus readyItem(const StreamData &item, ItemRecord *record, SampleStreamStop stop, void *userData)
{
    memset(record, 0, sizeof *record);
    record->item = item;
    uint32_t length = 0;
    if (isCompressedType(item.type)) {
        const EncodeStatus status = compressItem(record, stop, userData, &length);
        if (status != StatusOk)
            return status;
    }
    const uint64_t frames = itemFramesOf(record->item, length);
    if (frames > UINT32_MAX - SampleStreamTrailerFrames)
        return StatusTooLong;
    record->frames = static_cast<uint32_t>(frames);
    return StatusOk;
}

void nextBlock(EncoderState *s);

// The data blocks of no item: after the leader gap, the first of them at once.
void beginHeaderless(EncoderState *s)
{
    const StreamData &item = s->items[s->currentItem].item;
    s->swapBytes = 0;
    s->source = item.data;
    s->sourceSize = static_cast<int32_t>(item.size);
    s->position = 0;
    s->compressedSource = 0;
    s->longGapInterval = 0;
    nextBlock(s);
    s->counter = SignalLeaderGapCycles;
}

void beginItem(EncoderState *s)
{
    if (s->headerless) {
        beginHeaderless(s);
        return;
    }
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
        StreamFunc_SetTxSize(header + SignalOffsetRate, signal_rate_code(item.sampleRate), 2);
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
        // The first start mark of an item is its header block's.
        if (s->blockLength == kHeaderBlockBytes)
            s->itemsBegun++;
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
    s->halfItemsBegun[half] = s->itemsBegun;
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

namespace {

// The checks of a list of items that come before anything is counted or compressed: the
// first failing one's status.
EncodeStatus checkItems(const StreamData *items, uint32_t count)
{
    if (count == 0 || count > SampleStreamMaxItems)
        return StatusBadCount;
    for (uint32_t i = 0; i < count; ++i) {
        const EncodeStatus status = checkItem(items[i]);
        if (status != StatusOk)
            return status;
    }
    return StatusOk;
}

} // namespace

EncodeStatus SampleStream_Count(const StreamData *items, uint32_t count, uint32_t *frameCountOut)
{
    const EncodeStatus checked = checkItems(items, count);
    if (checked != StatusOk)
        return checked;
    uint32_t frames = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!addFrames(itemFramesOf(items[i], compressedSizeOf(items[i])), &frames))
            return StatusTooLong;
    }
    *frameCountOut = frames + SampleStreamTrailerFrames;
    return StatusOk;
}

EncodeStatus SampleStream_Ready(const StreamData *item, SampleStreamItem **readyOut, SampleStreamStop stop,
                                void *userData)
{
    const EncodeStatus checked = checkItem(*item);
    if (checked != StatusOk)
        return checked;
    SampleStreamItem *ready = static_cast<SampleStreamItem *>(malloc(sizeof(SampleStreamItem)));
    if (!ready)
        return StatusOutOfMemory;
    const EncodeStatus status = readyItem(*item, ready, stop, userData);
    if (status != StatusOk) {
        free(ready->compressed);
        free(ready);
        return status;
    }
    *readyOut = ready;
    return StatusOk;
}

uint32_t SampleStream_ReadyFrames(const SampleStreamItem *ready)
{
    return ready->frames;
}

void SampleStream_ReadyRelease(SampleStreamItem *ready)
{
    if (!ready)
        return;
    free(ready->compressed);
    free(ready);
}

namespace {

// A handle over records already made ready, which it copies; the payloads stay where
// they are and go with the handle when it owns them.
EncodeStatus startRecords(SampleStream **handleOut, const ItemRecord *records, uint32_t count, uint32_t flags,
                          bool ownsPayloads, uint32_t *frameCountOut, bool headerless = false)
{
    uint32_t frames = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!addFrames(records[i].frames, &frames))
            return StatusTooLong;
    }
    EncoderState *s = static_cast<EncoderState *>(calloc(1, sizeof(EncoderState) + count * sizeof(ItemRecord)));
    if (!s)
        return StatusOutOfMemory;
    memcpy(s->tag, kStateTag, sizeof kStateTag);
    s->flags = flags;
    s->itemCount = static_cast<int32_t>(count);
    s->ownsPayloads = ownsPayloads;
    s->headerless = headerless;
    s->items = reinterpret_cast<ItemRecord *>(s + 1);
    memcpy(s->items, records, count * sizeof(ItemRecord));

    // Fill both ring halves: the second step fills the half that is played first.
    beginItem(s);
    generatorStep(s);
    s->ringPosition += StreamFuncCycleFrames;
    generatorStep(s);
    s->ringPosition = 0;

    *handleOut = s;
    *frameCountOut = frames + SampleStreamTrailerFrames;
    return StatusOk;
}

} // namespace

EncodeStatus SampleStream_Start(SampleStream **handleOut, const StreamData *items, uint32_t count,
                                uint32_t flags, uint32_t *frameCountOut)
{
    EncodeStatus status = checkItems(items, count);
    if (status != StatusOk)
        return status;
    ItemRecord records[SampleStreamMaxItems];
    uint32_t made = 0;
    for (; made < count && status == StatusOk; ++made)
        status = readyItem(items[made], &records[made], nullptr, nullptr);
    if (status == StatusOk)
        status = startRecords(handleOut, records, count, flags, true, frameCountOut);
    if (status != StatusOk) {
        for (uint32_t i = 0; i < made; ++i)
            free(records[i].compressed);
    }
    return status;
}

EncodeStatus SampleStream_StartReady(SampleStream **handleOut, SampleStreamItem *const *items, uint32_t count,
                                     uint32_t flags, uint32_t *frameCountOut)
{
    if (count == 0 || count > SampleStreamMaxItems)
        return StatusBadCount;
    ItemRecord records[SampleStreamMaxItems];
    for (uint32_t i = 0; i < count; ++i)
        records[i] = *items[i];
    return startRecords(handleOut, records, count, flags, false, frameCountOut);
}

EncodeStatus SampleStream_StartBlocks(SampleStream **handleOut, const uint8_t *bytes, uint32_t count,
                                      uint32_t *frameCountOut)
{
    if (count == 0 || count > (UINT32_MAX - SampleStreamTrailerFrames) / (kFramesPerCycle * kDataBlockCycles) / 2)
        return StatusBadCount;
    ItemRecord record = {};
    record.item.type = SamplePlain;
    record.item.data = bytes;
    record.item.size = count * static_cast<uint32_t>(kDataBlockBytes);
    // The leader gap, the blocks, and a short gap between each two of them.
    record.frames = kFramesPerCycle * (SignalLeaderGapCycles + count * kDataBlockCycles +
                                       (count - 1) * static_cast<uint32_t>(SignalBlockGapCycles));
    return startRecords(handleOut, &record, 1, 0, false, frameCountOut, true);
}

namespace {

// Hands out the next frame of a handle that has one ready.
void nextFrame(EncoderState *s, int16_t *left, int16_t *right)
{
    *left = outputFilter(&s->channel[0], s->channel[0].ring[s->ringPosition]);
    *right = outputFilter(&s->channel[1], s->channel[1].ring[s->ringPosition]);
    s->framesReady--;
    s->ringPosition = (s->ringPosition + 1) % StreamFuncRingFrames;
    if (s->ringPosition % StreamFuncCycleFrames == 0)
        generatorStep(s);
}

} // namespace

EncodeStatus SampleStream_GetSample(SampleStream *handle, int16_t *left, int16_t *right)
{
    if (!hasTag(handle))
        return StatusBadHandle;
    if (handle->framesReady == 0)
        return StatusNoMoreFrames;
    nextFrame(handle, left, right);
    return StatusOk;
}

EncodeStatus SampleStream_GetFrames(SampleStream *handle, int16_t *frames, uint32_t count, uint32_t *made)
{
    *made = 0;
    if (!hasTag(handle))
        return StatusBadHandle;
    uint32_t i = 0;
    for (; i < count && handle->framesReady > 0; ++i)
        nextFrame(handle, &frames[2 * i], &frames[2 * i + 1]);
    *made = i;
    return i == count ? StatusOk : StatusNoMoreFrames;
}

EncodeStatus SampleStream_ItemsBegun(SampleStream *handle, uint32_t *count)
{
    if (!hasTag(handle))
        return StatusBadHandle;
    *count = handle->halfItemsBegun[handle->ringPosition / StreamFuncCycleFrames];
    return StatusOk;
}

EncodeStatus SampleStream_End(SampleStream *handle)
{
    if (!hasTag(handle))
        return StatusBadHandle;
    if (handle->ownsPayloads)
        freeCompressed(handle);
    memset(handle->tag, 0, sizeof handle->tag); // a stale handle no longer passes the check
    free(handle);
    return StatusOk;
}
