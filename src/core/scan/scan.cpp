#include "scan/scan.h"

#include "receiver/receiver.h"
#include "signal/format.h"
#include "wavfile/wavfile.h"

#include <QCryptographicHash>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

struct StreamScan {
    ScanResult result = SCAN_OK;
    std::string reason;
    uint64_t frames = 0;
    std::vector<ScanItem> items;
};

namespace {

const char *const kResultTexts[] = {
    "a stream that can be played",
    "cannot be read",
    "not a WAV file that can be read",
    "not a stream WAV",
    "not one data chunk",
    "cut short",
    "not a stream of the sampler's signal",
    "an item is not whole",
    "not enough memory",
    "stopped",
};

constexpr uint32_t kStreamRate = SignalStreamRate;
constexpr uint32_t kStreamChannels = 2;
constexpr uint32_t kStreamBits = 16;
constexpr uint32_t kFrameBytes = kStreamChannels * kStreamBits / 8;
// A writer that streams puts the largest size into the data chunk and never corrects
// it: the data then runs to the end of the file, as the WAV library reads it.
constexpr uint32_t kSizeWhileStreaming = 0xFFFFFFFFu;

// The receiver demodulates a window of the signal at a time: about 12 seconds, a few
// tens of milliseconds of work. A block that ends within kWindowMargin of a window's end
// is left to the next window, which begins in the gap after the last block taken (or,
// where no block was taken, kOverlap frames before the window's end): every block is
// seen whole, with the gap before it, in the window it is taken from. Windows begin on
// the cycle grid of the stream, which begins with its first frame.
constexpr uint32_t kWindowFrames = 1u << 19;
constexpr uint64_t kWindowMargin = 8192;
constexpr uint64_t kOverlap = 16384;
// The receiver measures the carrier on a steady stretch of 64 cycles or more: a gap
// between items, or a long gap. A window in the middle of a plain sample has neither
// (its blocks are a short gap apart), so every window is given a stretch of gap before
// its own frames, as the encoder makes one.
constexpr uint32_t kLeadFrames = 256 * SignalCycleFrames;

constexpr uint64_t kHeaderBlockFrames = SignalCycleFrames * (SignalFramingCycles + SignalHeaderCycles);
constexpr uint64_t kDataBlockFrames = SignalCycleFrames * (SignalFramingCycles + SignalDataCycles);
// Two blocks begin at least a header block and a gap apart: a block found again in the
// next window (its frame may differ by a frame or two) lies within half that of where
// it was taken.
constexpr uint64_t kSameBlockFrames = (kHeaderBlockFrames + SignalCycleFrames * SignalBlockGapCycles) / 2;

uint64_t blockEnd(const ReceivedBlock &block)
{
    return block.frame + (block.header ? kHeaderBlockFrames : kDataBlockFrames);
}

void fail(StreamScan *scan, ScanResult result, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The first failure is the stream's: the one the user meets first.
void fail(StreamScan *scan, ScanResult result, const char *format, ...)
{
    if (scan->result != SCAN_OK)
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    scan->result = result;
    scan->reason = text;
}

uint32_t little(const uint8_t *p, int n)
{
    uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool readAt(FILE *file, uint64_t offset, uint8_t *bytes, size_t count)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(bytes, 1, count, file) == count;
}

// What the chunks of a WAV say, walked as the WAV library walks them (one flat sequence,
// no pad byte after an odd size, a "RIFF" id anywhere opening the form anew), on past
// the data chunk to find a second one.
struct Layout {
    bool format = false;
    uint32_t tag = 0; // the format tag; of an extensible format, its subformat's
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    int dataChunks = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0; // as the chunk says, or to the end of the file
};

bool readLayout(FILE *file, uint64_t size, Layout *layout)
{
    uint8_t bytes[40];
    if (!readAt(file, 0, bytes, 12) || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    for (uint64_t at = 12; at + 8 <= size;) {
        if (!readAt(file, at, bytes, 8))
            return false;
        const uint32_t length = little(bytes + 4, 4);
        at += 8;
        if (memcmp(bytes, "RIFF", 4) == 0) {
            if (!readAt(file, at, bytes, 4) || memcmp(bytes, "WAVE", 4) != 0)
                return false;
            at += 4;
            continue;
        }
        if (memcmp(bytes, "fmt ", 4) == 0 && layout->dataChunks == 0) {
            if (length < 16 || !readAt(file, at, bytes, length < 40 ? length : 40))
                return false;
            layout->format = true;
            layout->tag = little(bytes, 2);
            layout->channels = little(bytes + 2, 2);
            layout->rate = little(bytes + 4, 4);
            layout->bits = little(bytes + 14, 2);
            if (layout->tag == WAVFILE_AUDIO_FORMAT_EXTENSIBLE && length >= 40)
                layout->tag = little(bytes + 24, 2);
        } else if (memcmp(bytes, "data", 4) == 0) {
            if (++layout->dataChunks == 1) {
                layout->dataOffset = at;
                layout->dataBytes = length;
                if (length == kSizeWhileStreaming)
                    layout->dataBytes = size - at;
            }
            if (length == kSizeWhileStreaming)
                break;
        }
        at += length;
    }
    return layout->format;
}

// "44100 Hz, 2 channels, 16 bits", or "... 32-bit float".
std::string formatWords(const Layout &layout)
{
    char words[160];
    const int written = snprintf(words, sizeof words, "%u Hz, %u channel%s, ", layout.rate, layout.channels,
                                 layout.channels == 1 ? "" : "s");
    const size_t left = sizeof words - static_cast<size_t>(written);
    if (layout.tag == WAVFILE_AUDIO_FORMAT_PCM)
        snprintf(words + written, left, "%u bits", layout.bits);
    else if (layout.tag == 3)
        snprintf(words + written, left, "%u-bit float", layout.bits);
    else
        snprintf(words + written, left, "format 0x%04X, %u bits", layout.tag, layout.bits);
    return words;
}

// The layout and the format: false, with the stream's failure, when the signal is not
// to be looked at.
bool checkLayout(StreamScan *scan, const char *path)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        fail(scan, SCAN_ERROR_READ, "cannot be read: %s", strerror(errno));
        return false;
    }
    // Looked at before the open: an open of a FIFO would wait for a writer.
    if (!S_ISREG(status.st_mode)) {
        fail(scan, SCAN_ERROR_READ, "not a regular file: a stream is read whole before it plays, and once more as "
                                    "it plays");
        return false;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        fail(scan, SCAN_ERROR_READ, "cannot be read: %s", strerror(errno));
        return false;
    }
    Layout layout;
    const bool read = readLayout(file, static_cast<uint64_t>(status.st_size), &layout);
    fclose(file);
    if (!read) {
        fail(scan, SCAN_ERROR_NOT_WAV, "not a WAV file that can be read");
        return false;
    }
    if (layout.rate != kStreamRate || layout.channels != kStreamChannels || layout.bits != kStreamBits ||
        layout.tag != WAVFILE_AUDIO_FORMAT_PCM) {
        fail(scan, SCAN_ERROR_FORMAT, "not a stream WAV (%s; a stream is 44100 Hz, 2 channels, 16 bits)",
             formatWords(layout).c_str());
        return false;
    }
    if (layout.dataChunks == 0) {
        fail(scan, SCAN_ERROR_DATA_CHUNKS, "not a stream WAV: it has no data chunk");
        return false;
    }
    const uint64_t held = static_cast<uint64_t>(status.st_size) - layout.dataOffset;
    if (layout.dataBytes > held) {
        fail(scan, SCAN_ERROR_CUT_SHORT, "cut short: its data chunk says %llu frames, the file holds %llu of them",
             static_cast<unsigned long long>(layout.dataBytes / kFrameBytes),
             static_cast<unsigned long long>(held / kFrameBytes));
        return false;
    }
    if (layout.dataChunks > 1) {
        fail(scan, SCAN_ERROR_DATA_CHUNKS, "its data is split into %d data chunks: a stream is one, and a player "
                                           "stops at the end of the first",
             layout.dataChunks);
        return false;
    }
    scan->frames = layout.dataBytes / kFrameBytes;
    if (scan->frames == 0) {
        fail(scan, SCAN_ERROR_NO_SIGNAL, "not a stream WAV: it holds no frames");
        return false;
    }
    return true;
}

bool isSample(int32_t kind)
{
    return kind == SamplePlain || kind == SampleCompressed;
}

// "sample for slot 4", "erase of slot 2", "pattern 3", "all data".
std::string itemWords(const ScanItem &item)
{
    const std::string kind = receiver_kind_name(item.kind);
    if (!item.headerKnown)
        return "with no intact header";
    if (isSample(item.kind))
        return kind + " for slot " + std::to_string(item.number);
    if (item.kind == SampleErase)
        return kind + " of slot " + std::to_string(item.number);
    if (item.kind == Pattern)
        return kind + " " + std::to_string(item.number);
    return kind;
}

// The signal of the data chunk: blocks taken window by window, gathered into items, each
// item decoded by the receiver once its blocks are all there.
class SignalScan
{
public:
    explicit SignalScan(StreamScan *scan) : scan(scan) {}

    // Reads the frames through the WAV library, as a player reads them.
    ScanResult run(const char *path, ScanStop stop, void *stopData)
    {
        // The lead of gap, then the window's frames.
        std::vector<float> window(2 * static_cast<size_t>(kLeadFrames + kWindowFrames));
        if (!leadOfGap(window.data()))
            return SCAN_ERROR_MEMORY;
        float *frames = window.data() + 2 * kLeadFrames;
        WAVFILE *wav = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
        WAVFILE_INFO info;
        if (!wav || wavfile_read_info(wav, &info) != WAVFILE_OK) {
            if (wav)
                wavfile_close(wav);
            return SCAN_ERROR_NOT_WAV;
        }
        std::vector<uint8_t> raw(kFrameBytes * static_cast<size_t>(kWindowFrames));
        uint64_t start = 0; // the stream's frame at the window's first
        uint32_t held = 0;  // frames in the window
        ScanResult result = SCAN_OK;
        for (;;) {
            if (stop && stop(stopData)) {
                result = SCAN_STOPPED;
                break;
            }
            uint32_t got = 0;
            if (held < kWindowFrames && wavfile_read_raw(wav, raw.data(), kWindowFrames - held, &got) != WAVFILE_OK)
                got = 0;
            for (uint32_t i = 0; i < 2 * got; ++i)
                frames[2 * held + i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8) / 32768.0f;
            held += got;
            const bool last = start + held >= scan->frames || got == 0;
            uint64_t next = 0;
            result = demodulate(window.data(), held, start, last, &next);
            if (result != SCAN_OK || last)
                break;
            const uint32_t kept = static_cast<uint32_t>(start + held - next);
            memmove(frames, frames + 2 * (next - start), sizeof(float) * 2 * kept);
            start = next;
            held = kept;
        }
        wavfile_close(wav);
        if (result == SCAN_OK && !blocks.empty())
            result = finishItem(scan->frames);
        return result;
    }

private:
    // The first frames of the leader gap of a stream, as the encoder makes it.
    static bool leadOfGap(float *frames)
    {
        const StreamData erase = {SampleErase, nullptr, 0, 0, 0, 0, LittleEndian};
        SampleStream *stream = nullptr;
        uint32_t length = 0;
        if (SampleStream_Start(&stream, &erase, 1, 0, &length) != StatusOk)
            return false;
        int16_t left = 0;
        int16_t right = 0;
        for (uint32_t i = 0; i < kLeadFrames && SampleStream_GetSample(stream, &left, &right) == StatusOk; ++i) {
            frames[2 * i] = left / 32768.0f;
            frames[2 * i + 1] = right / 32768.0f;
        }
        SampleStream_End(stream);
        return true;
    }

    // Takes the blocks of one window (its count frames behind the lead of gap) that no
    // earlier window took and that lie whole in it; *next is where the next window begins.
    ScanResult demodulate(const float *lead, uint32_t count, uint64_t start, bool last, uint64_t *next)
    {
        StreamReceiver *receiver = nullptr;
        const ReceiveStatus status = receiver_decode_frames(&receiver, lead, kLeadFrames + count, kStreamRate);
        if (status != ReceiveOk)
            return status == ReceiveOutOfMemory ? SCAN_ERROR_MEMORY : SCAN_ERROR_NOT_WAV;
        std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> held(receiver, receiver_end);
        const uint64_t end = start + count;
        *next = end > kOverlap ? end - kOverlap : 0;
        ReceivedBlock block;
        for (uint32_t i = 0; receiver_get_block(receiver, i, &block) == ReceiveOk; ++i) {
            // Nothing of the stream begins in the lead.
            if (block.frame < kLeadFrames)
                continue;
            block.frame += start - kLeadFrames;
            if (taken && block.frame <= lastTaken + kSameBlockFrames)
                continue;
            if (!last && blockEnd(block) + kWindowMargin > end)
                break;
            const ScanResult result = take(block);
            if (result != SCAN_OK)
                return result;
            // The next window begins in the gap after it.
            *next = blockEnd(block);
        }
        // On the grid, and on from this window's start.
        *next -= *next % SignalCycleFrames;
        if (*next <= start)
            *next = start + SignalCycleFrames;
        return SCAN_OK;
    }

    ScanResult take(const ReceivedBlock &block)
    {
        if (block.header && !blocks.empty()) {
            const ScanResult result = finishItem(block.frame);
            if (result != SCAN_OK)
                return result;
        }
        blocks.push_back(block);
        taken = true;
        lastTaken = block.frame;
        return SCAN_OK;
    }

    // The gathered blocks are one item (or data blocks with no header before them): the
    // receiver decodes it, and what the sampler would store is known only when it came
    // whole.
    ScanResult finishItem(uint64_t endFrame)
    {
        ScanItem item = {};
        item.headerFrame = blocks.front().frame;
        item.endFrame = endFrame;
        StreamReceiver *receiver = nullptr;
        const ReceiveStatus status =
            receiver_decode_blocks(&receiver, blocks.data(), static_cast<uint32_t>(blocks.size()));
        if (status != ReceiveOk)
            return SCAN_ERROR_MEMORY;
        std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> held(receiver, receiver_end);
        ReceivedSignal signal;
        ReceivedItem got;
        receiver_get_signal(receiver, &signal);
        const bool found = receiver_get_item(receiver, 0, &got) == ReceiveOk;
        item.headerKnown = found && got.known && blocks.front().header;
        if (item.headerKnown) {
            item.kind = got.type;
            item.number = got.number;
            followed.push_back(got.followed != 0);
        } else {
            followed.push_back(false);
        }
        // The receiver says of each item but the last that it announces another, which
        // this decode of one item does not hold: that is no fault here.
        ReceiverFinding finding = {};
        bool faulty = false;
        for (uint32_t i = 0; !faulty && receiver_get_finding(receiver, i, &finding) == ReceiveOk; ++i)
            faulty = finding.fault != FaultItemsMissing;
        item.known = item.headerKnown && signal.itemCount == 1 && !faulty && got.errors == 0 && got.badChunks == 0 &&
                     got.dataSize == got.size && got.blocks == got.expectedBlocks;
        if (item.known && (isSample(item.kind) || item.kind == AllPlain || item.kind == AllCompressed)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(reinterpret_cast<const char *>(got.data), static_cast<int>(got.dataSize));
            const QByteArray hex = hash.result().toHex();
            memcpy(item.sha256, hex.constData(), 64);
            item.bytes = got.dataSize;
        }
        if (item.known && isSample(item.kind)) {
            item.sampleRate = got.sampleRate;
            item.bits = got.compressionBits;
        }
        if (!item.known) {
            const unsigned long long at = faulty ? finding.frame : item.headerFrame;
            fail(scan, SCAN_ERROR_ITEM, "item %zu of the stream (%s) is not whole: %s at frame %llu (%02llu:%02llu)",
                 scan->items.size() + 1, itemWords(item).c_str(),
                 faulty ? receiver_fault_name(finding.fault) : "cut off", at, at / kStreamRate / 60,
                 at / kStreamRate % 60);
        }
        lastEnd = blockEnd(blocks.back());
        scan->items.push_back(item);
        blocks.clear();
        return SCAN_OK;
    }

public:
    // Whether each item announces another, in the order found.
    std::vector<bool> followed;
    // The frame after the last block of the last item.
    uint64_t lastEnd = 0;

private:
    StreamScan *scan;
    std::vector<ReceivedBlock> blocks; // of the item being gathered
    bool taken = false;
    uint64_t lastTaken = 0;
};

// What the items as a whole say: a stream of the signal at all, each item but the last
// announcing the next, and the gap after the last whole.
void checkItems(StreamScan *scan, const SignalScan &signal)
{
    const std::vector<ScanItem> &items = scan->items;
    bool anyHeader = false;
    for (const ScanItem &item : items)
        anyHeader = anyHeader || item.headerKnown;
    if (!anyHeader) {
        // Whatever was found in it, this is no stream of the signal.
        scan->result = SCAN_OK;
        fail(scan, SCAN_ERROR_NO_SIGNAL, "not a stream of the sampler's signal");
        return;
    }
    for (size_t k = 0; k + 1 < items.size(); ++k) {
        if (items[k].headerKnown && !signal.followed[k])
            fail(scan, SCAN_ERROR_ITEM, "item %zu of the stream (%s) says it is the last, and %zu more follow", k + 1,
                 itemWords(items[k]).c_str(), items.size() - k - 1);
    }
    if (signal.followed.back())
        fail(scan, SCAN_ERROR_CUT_SHORT, "cut short: its last item (%s) announces another",
             itemWords(items.back()).c_str());
    const uint64_t needed = signal.lastEnd + SignalTrailerFrames;
    if (scan->frames < needed)
        fail(scan, SCAN_ERROR_CUT_SHORT, "cut short: the gap after its last item lacks %llu frames",
             static_cast<unsigned long long>(needed - scan->frames));
}

} // namespace

ScanResult scan_file(StreamScan **out, const char *path, ScanStop stop, void *stopData)
{
    StreamScan *scan = new (std::nothrow) StreamScan;
    *out = scan;
    if (!scan)
        return SCAN_ERROR_MEMORY;
    if (!checkLayout(scan, path))
        return scan->result;
    SignalScan signal(scan);
    ScanResult result = SCAN_ERROR_MEMORY;
    try {
        result = signal.run(path, stop, stopData);
    } catch (const std::bad_alloc &) {
    }
    if (result == SCAN_STOPPED) {
        scan->result = SCAN_OK;
        fail(scan, SCAN_STOPPED, "stopped");
    } else if (result != SCAN_OK) {
        scan->result = SCAN_OK;
        fail(scan, result, "%s", scan_result_text(result));
    } else {
        checkItems(scan, signal);
    }
    return scan->result;
}

ScanResult scan_result(const StreamScan *scan)
{
    return scan->result;
}

const char *scan_reason(const StreamScan *scan)
{
    return scan->reason.c_str();
}

uint64_t scan_frames(const StreamScan *scan)
{
    return scan->frames;
}

uint32_t scan_item_count(const StreamScan *scan)
{
    return static_cast<uint32_t>(scan->items.size());
}

const ScanItem *scan_item(const StreamScan *scan, uint32_t index)
{
    return index < scan->items.size() ? &scan->items[index] : nullptr;
}

void scan_free(StreamScan *scan)
{
    delete scan;
}

const char *scan_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
