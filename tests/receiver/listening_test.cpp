// The receiver listening as it goes: a real stream handed over in pieces of any size
// decodes to the very report of the whole file, every item is reported once, in order,
// within a lookahead of its last block, and without `keep` an item's data is there while
// it is reported and gone once the next item has begun.
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

// How far past an item's last block the recording may have come when it is reported:
// the look ahead of the walk, a cycle, and the piece that brought it.
constexpr uint64_t kLookAhead = 4096 + 2 * 8;

class Listening : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        writeBytes(dir_->file("tone.wav"), pcm16Wav(1, 44100, toneSamples(3000, 1)));
        writeBytes(dir_->file("short.wav"), pcm16Wav(1, 22050, toneSamples(600, 2)));
        writeBytes(dir_->file("pattern.bin"), randomBytes(2624, 3));
        const std::vector<std::string> texts = {"s5c:" + dir_->file("tone.wav"), "p3:" + dir_->file("pattern.bin"),
                                                "e7:", "s9:" + dir_->file("short.wav")};
        clean_ = new Frames(convertToFrames(dir_->file("stream.wav"), texts));
        // A block of the first item hit by a click, and the pattern's middle lost.
        damaged_ = new Frames(*clean_);
        for (size_t i = 100000; i < 100006; ++i)
            (*damaged_)[2 * i] = 0.9f;
        for (size_t i = 2 * 190000; i < 2 * 200000; ++i)
            (*damaged_)[i] = 0;
    }
    static void TearDownTestSuite()
    {
        delete clean_;
        delete damaged_;
        delete dir_;
    }

    static TempDir *dir_;
    static Frames *clean_;
    static Frames *damaged_;
};

TempDir *Listening::dir_ = nullptr;
Frames *Listening::clean_ = nullptr;
Frames *Listening::damaged_ = nullptr;

Receiver decodedWhole(const Frames &frames)
{
    StreamReceiver *handle = nullptr;
    EXPECT_EQ(receiver_decode_frames(&handle, frames.data(), static_cast<uint32_t>(frames.size() / 2), 44100),
              ReceiveOk);
    return Receiver(handle, receiver_end);
}

// What a listener saw of each item as it was reported.
struct Heard {
    uint32_t index;
    uint64_t framesIn; // frames handed over by then
    ReceivedItem item;
    std::vector<uint8_t> data;
};

struct Listener {
    uint64_t framesIn = 0;
    std::vector<Heard> heard;
};

void itemDone(void *context, const StreamReceiver *handle, uint32_t index)
{
    Listener *listener = static_cast<Listener *>(context);
    ReceivedItem item;
    ASSERT_EQ(receiver_get_item(handle, index, &item), ReceiveOk);
    Heard heard = {index, listener->framesIn, item, {}};
    if (item.data)
        heard.data.assign(item.data, item.data + item.dataSize);
    listener->heard.push_back(heard);
}

Receiver listenInPieces(const Frames &frames, size_t piece, int32_t keep, Listener *listener,
                        const StreamReceiver *expected = nullptr)
{
    const ReceiverListen listen = {keep, itemDone, listener, expected};
    StreamReceiver *handle = nullptr;
    EXPECT_EQ(receiver_listen_begin(&handle, 44100, 2, &listen), ReceiveOk);
    const size_t total = frames.size() / 2;
    for (size_t at = 0; at < total; at += piece) {
        const size_t count = std::min(piece, total - at);
        listener->framesIn = at + count;
        EXPECT_EQ(receiver_listen_add(handle, frames.data() + 2 * at, static_cast<uint32_t>(count)), ReceiveOk);
    }
    EXPECT_EQ(receiver_listen_end(handle), ReceiveOk);
    EXPECT_EQ(receiver_listen_add(handle, frames.data(), 1), ReceiveEnded);
    return Receiver(handle, receiver_end);
}

void expectSameReport(const StreamReceiver *got, const StreamReceiver *whole)
{
    ReceivedSignal g;
    ReceivedSignal w;
    receiver_get_signal(got, &g);
    receiver_get_signal(whole, &w);
    EXPECT_EQ(g.frames, w.frames);
    EXPECT_EQ(g.carrierHz, w.carrierHz);
    EXPECT_EQ(g.level[0], w.level[0]);
    EXPECT_EQ(g.level[1], w.level[1]);
    EXPECT_EQ(g.noise, w.noise);
    EXPECT_EQ(g.distortion, w.distortion);
    EXPECT_EQ(g.causes, w.causes);
    EXPECT_EQ(g.itemCount, w.itemCount);
    EXPECT_EQ(g.blockCount, w.blockCount);
    EXPECT_EQ(g.expectedBlocks, w.expectedBlocks);
    EXPECT_EQ(g.missingBlocks, w.missingBlocks);
    EXPECT_EQ(g.damagedBlocks, w.damagedBlocks);
    EXPECT_EQ(g.badChunks, w.badChunks);
    EXPECT_EQ(g.intact, w.intact);
    ASSERT_EQ(g.findingCount, w.findingCount);
    for (uint32_t i = 0; i < g.findingCount; ++i) {
        char gotText[StreamReceiverTextSize];
        char wholeText[StreamReceiverTextSize];
        receiver_finding_text(got, i, gotText, sizeof gotText);
        receiver_finding_text(whole, i, wholeText, sizeof wholeText);
        EXPECT_STREQ(gotText, wholeText);
    }
    for (uint32_t i = 0; i < g.itemCount; ++i) {
        char gotText[StreamReceiverTextSize];
        char wholeText[StreamReceiverTextSize];
        receiver_item_text(got, i, gotText, sizeof gotText);
        receiver_item_text(whole, i, wholeText, sizeof wholeText);
        EXPECT_STREQ(gotText, wholeText);
    }
}

TEST_F(Listening, PiecesOfAnySizeGiveTheReportOfTheWholeRecording)
{
    const struct {
        const char *name;
        const Frames *frames;
    } recordings[] = {{"as written", clean_}, {"a click and a loss", damaged_}};
    for (const auto &recording : recordings) {
        const Receiver whole = decodedWhole(*recording.frames);
        ReceivedSignal signal;
        receiver_get_signal(whole.get(), &signal);
        ASSERT_EQ(signal.itemCount, 4u);
        for (const size_t piece : {size_t{1}, size_t{441}, size_t{4096}, size_t{65536}, recording.frames->size()}) {
            SCOPED_TRACE(std::string(recording.name) + ", pieces of " + std::to_string(piece));
            Listener listener;
            const Receiver got = listenInPieces(*recording.frames, piece, 1, &listener);
            expectSameReport(got.get(), whole.get());
            ASSERT_EQ(listener.heard.size(), signal.itemCount);
            for (uint32_t i = 0; i < signal.itemCount; ++i) {
                const Heard &heard = listener.heard[i];
                EXPECT_EQ(heard.index, i);
                ReceivedItem item;
                receiver_get_item(whole.get(), i, &item);
                // An item whose blocks all came is reported within a look ahead of its
                // last one (unless the piece that brought it was longer).
                ReceivedBlock last;
                ASSERT_EQ(receiver_get_block(whole.get(), item.firstBlock + item.blocks, &last), ReceiveOk);
                if (item.errors == 0 && piece < kLookAhead) {
                    EXPECT_LE(heard.framesIn, last.frame + kLookAhead + piece) << "item " << i + 1;
                }
                EXPECT_EQ(heard.item.errors, item.errors) << "item " << i + 1;
                EXPECT_EQ(heard.data, std::vector<uint8_t>(item.data, item.data + item.dataSize)) << "item " << i + 1;
            }
        }
    }
}

// Without keep, memory follows the item being received: its data is there while it is
// reported, and gone once the next has begun; the comparison with what was expected is
// made as each item comes, and says what receiver_compare says of kept handles.
TEST_F(Listening, WithoutKeepAnItemsDataGoesOnceItHasBeenReported)
{
    const Receiver whole = decodedWhole(*clean_);
    writeBytes(dir_->file("other.wav"), pcm16Wav(1, 44100, toneSamples(3000, 4)));
    const std::vector<std::string> otherTexts = {"s5c:" + dir_->file("other.wav"), "p3:" + dir_->file("pattern.bin"),
                                                 "e7:", "s9:" + dir_->file("short.wav")};
    const Receiver other = decodedWhole(convertToFrames(dir_->file("other-stream.wav"), otherTexts));
    for (const StreamReceiver *expected : {whole.get(), other.get()}) {
        Listener listener;
        const Receiver got = listenInPieces(*clean_, 4096, 0, &listener, expected);
        expectSameReport(got.get(), whole.get());
        ReceivedSignal signal;
        receiver_get_signal(got.get(), &signal);
        ASSERT_EQ(listener.heard.size(), signal.itemCount);
        for (uint32_t i = 0; i < signal.itemCount; ++i) {
            ReceivedItem kept;
            ReceivedItem gone;
            receiver_get_item(whole.get(), i, &kept);
            receiver_get_item(got.get(), i, &gone);
            EXPECT_EQ(listener.heard[i].data, std::vector<uint8_t>(kept.data, kept.data + kept.dataSize));
            EXPECT_EQ(gone.data, nullptr);
            EXPECT_EQ(gone.dataSize, kept.dataSize);
        }
        ReceivedBlock block;
        EXPECT_EQ(receiver_get_block(got.get(), 0, &block), ReceiveBadIndex);
        ReceiverDifference listened;
        ReceiverDifference compared;
        ASSERT_EQ(receiver_listen_difference(got.get(), &listened), ReceiveOk);
        receiver_compare(whole.get(), expected, &compared);
        EXPECT_EQ(listened.kind, compared.kind);
        EXPECT_EQ(listened.item, compared.item);
        EXPECT_EQ(listened.offset, compared.offset);
        EXPECT_EQ(compared.kind, expected == whole.get() ? DifferenceNone : DifferenceData);
    }
}

} // namespace
