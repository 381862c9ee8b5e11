// Streams no encoder would send, fed to the receiver as blocks (the way the demodulator
// hands them over) and as cut-off files: sizes that wrap, headers without their blocks,
// blocks without a header, blocks twice or out of order. Each row names the verdict and
// the findings; the sanitizer build runs the same table.
#include "encoder/stream_comp.h"
#include "receiver/receiver.h"
#include "signal/format.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>
#include <vector>

namespace {

// Ends the receiver through receiver_end when it leaves scope, including when an ASSERT leaves the
// test early.
typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

// Builds a header block holding the signature, magic, kind, item number, bit width, size and 44100
// Hz rate code. The size is written as four little-endian bytes and the rate code as two; only the
// low byte of the number is stored.
ReceivedBlock header(uint8_t kind, uint32_t number, uint32_t size, uint8_t bits = 0, int32_t state = BlockIntact)
{
    // Zeroed first, so every byte the fields below leave alone is 0.
    ReceivedBlock b = {};
    b.header = 1;
    b.state = state;
    memcpy(b.bytes, SignalItemSignature, sizeof SignalItemSignature);
    memcpy(b.bytes + SignalOffsetMagic, SignalHeaderMagic, sizeof SignalHeaderMagic);
    b.bytes[SignalOffsetKind] = kind;
    b.bytes[SignalOffsetNumber] = static_cast<uint8_t>(number);
    b.bytes[SignalOffsetBits] = bits;
    for (int i = 0; i < 4; ++i)
        b.bytes[SignalOffsetSize + i] = static_cast<uint8_t>(size >> (8 * i));
    const uint32_t rate = signal_rate_code(44100);
    b.bytes[SignalOffsetRate] = static_cast<uint8_t>(rate);
    b.bytes[SignalOffsetRate + 1] = static_cast<uint8_t>(rate >> 8);
    return b;
}

// A data block holding as many of the given bytes as fit in one block; the rest stays zero.
ReceivedBlock data(const uint8_t *bytes, size_t length, int32_t state = BlockIntact)
{
    ReceivedBlock b = {};
    b.state = state;
    memcpy(b.bytes, bytes, length < sizeof b.bytes ? length : sizeof b.bytes);
    return b;
}

typedef std::vector<ReceivedBlock> Blocks;

// `count` data blocks of these bytes from block `first` on.
Blocks dataBlocks(const std::vector<uint8_t> &bytes, size_t first, size_t count)
{
    Blocks blocks;
    for (size_t i = first; i < first + count; ++i) {
        // Block i starts at byte i·SignalDataBytes; a block past the end of `bytes` is copied with
        // length 0 and stays all zero.
        const size_t at = i * size_t{SignalDataBytes};
        blocks.push_back(data(bytes.data() + (at < bytes.size() ? at : 0), at < bytes.size() ? bytes.size() - at : 0));
    }
    return blocks;
}

// Concatenates the parts in the given order.
Blocks join(std::initializer_list<Blocks> parts)
{
    Blocks all;
    for (const Blocks &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Compressed 16-bit samples as the encoder sends them: the chunks, zero-filled to whole blocks.
std::vector<uint8_t> compressed(const std::vector<int16_t> &samples)
{
    // The samples' bytes in memory order, marked as little-endian for the compressor.
    const uint8_t *src = reinterpret_cast<const uint8_t *>(samples.data());
    const uint32_t n = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> out(StreamComp_GetCompSize(src, n, 16, LittleEndian));
    StreamComp_Comp(src, out.data(), n, 16, LittleEndian);
    out.resize(signal_blocks_for_size(out.size()) * SignalDataBytes);
    return out;
}

TEST(CraftedBlocks, TableOfCraftedStreams)
{
    const std::vector<uint8_t> pattern = randomBytes(SignalPatternBytes, 1);
    const std::vector<uint8_t> bytes = randomBytes(4 * SignalDataBytes, 2);
    const std::vector<int16_t> tone = toneSamples(5000, 3); // three chunks
    const std::vector<uint8_t> chunks = compressed(tone);
    const size_t chunkBlocks = chunks.size() / SignalDataBytes;
    // The first SignalChunkSamples samples compressed on their own, so their chunk can be sent
    // under a header that announces far more.
    const std::vector<int16_t> firstChunkSamples(tone.begin(), tone.begin() + SignalChunkSamples);
    const std::vector<uint8_t> firstChunk = compressed(firstChunkSamples);

    Blocks reordered = join({{header(SignalKindPattern, 0, SignalPatternBytes)}, dataBlocks(pattern, 0, 11)});
    // Index 0 is the header, so this swaps the third and fourth data blocks.
    std::swap(reordered[3], reordered[4]);
    Blocks reorderedChunks = join({{header(SignalKindSampleCompressed, 0, 10000, 16)}, dataBlocks(chunks, 0, chunkBlocks)});
    // Swaps the first two data blocks of the compressed item.
    std::swap(reorderedChunks[1], reorderedChunks[2]);
    Blocks duplicated = join({{header(SignalKindPattern, 0, SignalPatternBytes)}, dataBlocks(pattern, 0, 11)});
    // Puts a second copy of the fourth data block right after it, giving twelve data blocks for an
    // eleven-block item.
    duplicated.insert(duplicated.begin() + 5, duplicated[4]);

    const struct {
        const char *name;
        Blocks blocks;
        bool intact;
        std::vector<ReceiverFault> faults;
        int64_t expectedBlocks; // of the first item; -1: not checked
        int64_t missing;        // the first finding's count; -1: not checked
    } rows[] = {
        {"a one-block sample", join({{header(SignalKindSample, 1, 200)}, dataBlocks(bytes, 0, 1)}), true, {}, 1, -1},
        {"4294967295 bytes announced, one block sent",
         join({{header(SignalKindSample, 1, 0xFFFFFFFF)}, dataBlocks(bytes, 0, 1)}), false, {FaultBlocksMissing},
         16777216, 16777215},
        {"4294967295 bytes announced, no block sent", {header(SignalKindSample, 1, 0xFFFFFFFF)}, false,
         {FaultBlocksMissing}, 16777216, 16777216},
        {"4294967295 compressed bytes, one chunk sent",
         join({{header(SignalKindSampleCompressed, 2, 0xFFFFFFFF, 16)}, dataBlocks(firstChunk, 0, firstChunk.size() / 256)}),
         false, {FaultBlocksMissing}, -1, -1},
        {"4294967295 bytes of a compressed all-data image, prefix sent",
         join({{header(SignalKindAllCompressed, 0xFF, 0xFFFFFFFF, 16)}, dataBlocks(randomBytes(16384, 4), 0, 64)}),
         false, {FaultBlocksMissing}, -1, -1},
        {"4294967295 bytes of a plain all-data image, none sent", {header(SignalKindAllPlain, 0xFF, 0xFFFFFFFF, 0xFF)},
         false, {FaultBlocksMissing}, 16777216, 16777216},
        {"a pattern of 4294967295 bytes, all of 2624 sent",
         join({{header(SignalKindPattern, 0, 0xFFFFFFFF)}, dataBlocks(pattern, 0, 11)}), false, {FaultBlocksMissing},
         16777216, 16777216 - 11},
        {"size 0: an erase", {header(SignalKindSample, 4, 0)}, true, {}, 0, -1},
        {"size 0 with a block behind it", join({{header(SignalKindSample, 4, 0)}, dataBlocks(bytes, 0, 1)}), false,
         {FaultExtraBlocks}, 0, 1},
        {"a compressed sample of 0 bytes", {header(SignalKindSampleCompressed, 4, 0, 16)}, true, {}, 0, -1},
        {"257 bytes in two blocks", join({{header(SignalKindSample, 5, 257)}, dataBlocks(bytes, 0, 2)}), true, {}, 2,
         -1},
        {"257 bytes in one block", join({{header(SignalKindSample, 5, 257)}, dataBlocks(bytes, 0, 1)}), false,
         {FaultBlocksMissing}, 2, 1},
        {"256 bytes in two blocks", join({{header(SignalKindSample, 5, 256)}, dataBlocks(bytes, 0, 2)}), false,
         {FaultExtraBlocks}, 1, 1},
        {"a pattern header without blocks", {header(SignalKindPattern, 0, SignalPatternBytes)}, false,
         {FaultBlocksMissing}, 11, 11},
        {"blocks without a header", dataBlocks(bytes, 0, 2), false, {FaultNoHeader}, 2, -1},
        {"blocks without a header, then an item",
         join({dataBlocks(bytes, 0, 2), {header(SignalKindSample, 1, 512)}, dataBlocks(bytes, 0, 2)}), false,
         {FaultNoHeader}, 2, -1},
        {"a block twice", duplicated, false, {FaultExtraBlocks}, 11, 1},
        {"a pattern's blocks out of order (only a comparison tells)", reordered, true, {}, 11, -1},
        {"compressed blocks out of order", reorderedChunks, false, {FaultChunkMalformed}, -1, -1},
        {"a header announcing another item", {header(SignalKindSample | 1, 4, 0)}, false, {FaultItemsMissing}, 0, -1},
        {"slot 100", {header(SignalKindSample, 100, 0)}, false, {FaultBadHeader}, -1, -1},
        {"pattern 10", join({{header(SignalKindPattern, 10, SignalPatternBytes)}, dataBlocks(pattern, 0, 11)}), false,
         {FaultBadHeader}, -1, -1},
        {"compressed to 17 bits", {header(SignalKindSampleCompressed, 1, 0, 17)}, false, {FaultBadHeader}, -1, -1},
        {"an all-data image under 16384 bytes", {header(SignalKindAllPlain, 0xFF, 100, 0xFF)}, false,
         {FaultBadHeader}, -1, -1},
        {"an unknown kind", {header(0x55, 1, 0)}, false, {FaultBadHeader}, -1, -1},
        {"a damaged header", join({{header(SignalKindSample, 1, 300, 0, BlockDamaged)}, dataBlocks(bytes, 0, 2)}),
         false, {FaultBlockDamaged}, 2, -1},
        {"a damaged data block", join({{header(SignalKindSample, 1, 300)}, {data(bytes.data(), 256, BlockDamaged)},
                                       dataBlocks(bytes, 1, 1)}),
         false, {FaultBlockDamaged}, 2, -1},
        {"no blocks", {}, false, {FaultNoSignal}, -1, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StreamReceiver *handle = nullptr;
        // Decoding succeeds for every row; the damage shows only in the signal, the findings and
        // the verdict.
        ASSERT_EQ(receiver_decode_blocks(&handle, row.blocks.data(), static_cast<uint32_t>(row.blocks.size())),
                  ReceiveOk);
        const Receiver receiver(handle, receiver_end);
        ReceivedSignal signal;
        receiver_get_signal(handle, &signal);
        EXPECT_EQ(signal.intact != 0, row.intact);
        // The findings must match the row's list both in number and in order.
        ASSERT_EQ(signal.findingCount, row.faults.size());
        for (uint32_t i = 0; i < signal.findingCount; ++i) {
            ReceiverFinding finding;
            receiver_get_finding(handle, i, &finding);
            EXPECT_EQ(finding.fault, row.faults[i]) << "finding " << i;
            // Only the first finding's count is checked, and only where the row gives one.
            if (i == 0 && row.missing >= 0) {
                EXPECT_EQ(finding.count, row.missing);
            }
        }
        // Rows whose stream yields no item skip the item and verdict checks.
        if (signal.itemCount == 0)
            continue;
        ReceivedItem item;
        receiver_get_item(handle, 0, &item);
        if (row.expectedBlocks >= 0) {
            EXPECT_EQ(item.expectedBlocks, row.expectedBlocks);
        }
        // What came, never what a header claims.
        EXPECT_LE(item.dataSize, (item.blocks + 1) * 16ull * SignalDataBytes);
        // The blocks the headers announce are at least the blocks received, less one per finding.
        EXPECT_GE(signal.expectedBlocks, signal.blockCount - signal.findingCount);
        char text[StreamReceiverTextSize];
        EXPECT_EQ(receiver_verdict_text(handle, nullptr, text, sizeof text), ReceiveOk);
        // Compares six characters: all of "intact", or "damage" from "damaged".
        EXPECT_EQ(strncmp(text, row.intact ? "intact" : "damaged", 6), 0) << text;
    }
}

// The verdict says how many blocks the headers announce, not how many were found.
TEST(CraftedBlocks, TheVerdictCountsTheBlocksTheHeadersAnnounce)
{
    const Blocks blocks = {header(SignalKindPattern, 0, SignalPatternBytes)};
    StreamReceiver *handle = nullptr;
    ASSERT_EQ(receiver_decode_blocks(&handle, blocks.data(), 1), ReceiveOk);
    const Receiver receiver(handle, receiver_end);
    char text[StreamReceiverTextSize];
    receiver_verdict_text(handle, nullptr, text, sizeof text);
    // One header and its eleven announced pattern blocks make 12, of which all 11 data blocks are
    // missing.
    EXPECT_STREQ(text, "damaged: 0 of 12 blocks damaged, 11 missing, 0 bad chunks, 1 problems");
}

// A real stream WAV cut at any length decodes to a verdict (or is refused as no sound
// file), never to a crash.
TEST(CraftedBlocks, TruncatedFiles)
{
    TempDir dir;
    writeBytes(dir.file("pattern.bin"), randomBytes(SignalPatternBytes, 5));
    // A real stream made by converting a pattern file and an e2: text.
    convertToFrames(dir.file("stream.wav"), {"p1:" + dir.file("pattern.bin"), "e2:"});
    const std::vector<uint8_t> whole = readBytes(dir.file("stream.wav"));
    const struct {
        size_t length;
        ReceiveStatus status;
        bool intact;
    } rows[] = {
        {0, ReceiveNotWav, false},        {4, ReceiveNotWav, false},    {20, ReceiveNotWav, false},
        {44, ReceiveOk, false},           {46, ReceiveOk, false},       {whole.size() / 3, ReceiveOk, false},
        {whole.size() / 2 + 1, ReceiveOk, false}, {whole.size() - 1, ReceiveOk, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("cut to " + std::to_string(row.length) + " bytes");
        const std::string path = dir.file("cut.wav");
        writeBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(row.length)));
        StreamReceiver *handle = nullptr;
        ASSERT_EQ(receiver_decode_file(&handle, path.c_str()), row.status);
        // A file refused as not WAV gives no handle, so there is nothing to check or end.
        if (!handle)
            continue;
        const Receiver receiver(handle, receiver_end);
        ReceivedSignal signal;
        receiver_get_signal(handle, &signal);
        EXPECT_EQ(signal.intact != 0, row.intact);
    }
}

} // namespace
