// The receiver over arbitrary input. The first byte picks what the rest is: with bit 0
// clear, a sound file decoded whole (reader, resampler, demodulator, assembly); with it
// set, a run of demodulated blocks grouped into items (each a flag byte, bit 0 for a
// 32-byte header and bits 1..2 for its state, then its bytes). Whatever the headers
// claim, what an item holds must stay within what came, every figure must be a number,
// and every result must be put into words.
#include "fuzz_support.h"

#include "receiver/receiver.h"
#include "signal/format.h"

#include <math.h>
#include <string.h>
#include <vector>

namespace {

void checkText(ReceiveStatus status, const char *text)
{
    FUZZ_CHECK(status == ReceiveOk);
    FUZZ_CHECK(strlen(text) < StreamReceiverTextSize);
}

void checkResults(const StreamReceiver *receiver)
{
    ReceivedSignal signal;
    FUZZ_CHECK(receiver_get_signal(receiver, &signal) == ReceiveOk);
    for (double figure : {signal.carrierHz, signal.level[0], signal.level[1], signal.peak[0], signal.peak[1],
                          signal.noise, signal.distortion})
        FUZZ_CHECK(isfinite(figure));
    char text[StreamReceiverTextSize];
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < signal.itemCount; ++i) {
        ReceivedItem item;
        FUZZ_CHECK(receiver_get_item(receiver, i, &item) == ReceiveOk);
        // Never more than came: 16 times the bytes sent bounds what the chunks unpack.
        FUZZ_CHECK(item.dataSize <= 16ull * SignalDataBytes * (item.blocks + 1) + SignalAllDataPrefix);
        if (item.known)
            FUZZ_CHECK(item.dataSize <= item.size);
        if (item.dataSize > 0)
            FUZZ_CHECK(item.data[0] == item.data[0] && item.data[item.dataSize - 1] == item.data[item.dataSize - 1]);
        if (item.blocks < item.expectedBlocks)
            FUZZ_CHECK(!signal.intact);
        blocks += item.blocks;
        checkText(receiver_item_text(receiver, i, text, sizeof text), text);
    }
    FUZZ_CHECK(blocks <= signal.blockCount);
    for (uint32_t i = 0; i < signal.findingCount; ++i)
        checkText(receiver_finding_text(receiver, i, text, sizeof text), text);
    for (uint32_t bit = 0; bit < ReceiverCauseCount; ++bit)
        if (signal.causes & (1u << bit))
            checkText(receiver_cause_text(receiver, 1u << bit, text, sizeof text), text);
    ReceiverDifference difference;
    FUZZ_CHECK(receiver_compare(receiver, receiver, &difference) == ReceiveOk);
    FUZZ_CHECK(difference.kind == DifferenceNone);
    checkText(receiver_verdict_text(receiver, &difference, text, sizeof text), text);
    FUZZ_CHECK(signal.intact ? strcmp(text, "intact") == 0 : strcmp(text, "intact") != 0);
}

std::vector<ReceivedBlock> blocksFrom(const uint8_t *data, size_t size)
{
    std::vector<ReceivedBlock> blocks;
    size_t at = 0;
    while (at < size) {
        ReceivedBlock block = {};
        const uint8_t flags = data[at++];
        block.header = flags & 1;
        block.state = (flags >> 1) & 3;
        block.frame = blocks.size() * 3000;
        const size_t length = block.header ? SignalHeaderBytes : SignalDataBytes;
        const size_t available = size - at < length ? size - at : length;
        memcpy(block.bytes, data + at, available);
        at += available;
        blocks.push_back(block);
    }
    return blocks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    StreamReceiver *receiver = nullptr;
    ReceiveStatus status;
    if (data[0] & 1) {
        const std::vector<ReceivedBlock> blocks = blocksFrom(data + 1, size - 1);
        status = receiver_decode_blocks(&receiver, blocks.data(), static_cast<uint32_t>(blocks.size()));
        FUZZ_CHECK(status == ReceiveOk);
    } else {
        const std::string path = scratch().put("input.wav", data + 1, size - 1);
        status = receiver_decode_file(&receiver, path.c_str());
        FUZZ_CHECK(status == ReceiveOk || status == ReceiveNotWav || status == ReceiveUnsupportedFormat);
    }
    if (status != ReceiveOk)
        return 0;
    checkResults(receiver);
    FUZZ_CHECK(receiver_end(receiver) == ReceiveOk);
    return 0;
}
