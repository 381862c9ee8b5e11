#include "job/played_stream.h"

#include "commands/commands.h"
#include "record/sampler_lock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// How far ahead of the frames read for the output an item's beginning is told to the
// record, where the stream knows where the item lies: its slot is interrupted in the
// record before its first frame can leave the output, though the record writer be held
// up this long (a lock held elsewhere, a slow disk). The frames read lie up to the
// ring's length and the output's latency ahead of those that have left it, which only
// adds to the margin, and is all of it for an item whose place is known only once its
// first frame is made.
constexpr uint64_t kWriteAheadFrames = 4 * Transporter::OutputSampleRate;

// How long the first beginnings may hold up the start of the output: the record is
// usually written in milliseconds, and when it is held up longer the signal goes on and
// the record follows.
constexpr int kFirstBeginningMilliseconds = 2000;

bool isSample(ItemType kind)
{
    return kind == SamplePlain || kind == SampleCompressed;
}

bool isAllData(ItemType kind)
{
    return kind == AllPlain || kind == AllCompressed;
}

// Whether the all-data file at path holds exactly the image found: its bytes and digest.
bool holdsImage(const char *path, const ScanItem &image)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!path[0] || !QFileInfo(file).isFile() || QFileInfo(file).size() != image.bytes || !file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return hash.addData(&file) && hash.result().toHex() == QByteArray(image.sha256);
}

// What a known all-data image puts into every slot: what load-empty or load-preset puts
// there when it is theirs, else what cannot be known.
RecordItem imageItem(const ScanItem &image)
{
    const CommandLoadEmpty empty;
    if (holdsImage(empty.getDataFile(), image))
        return empty.recordItem();
    const CommandLoadPreset preset;
    if (holdsImage(preset.getDataFile(), image))
        return preset.recordItem();
    RecordItem unknown;
    unknown.kind = RecordItem::AllUnknown;
    return unknown;
}

} // namespace

std::string job_slots_played(const std::vector<PlayedItem> &items)
{
    bool played[SignalSlots] = {};
    bool every = false;
    for (const PlayedItem &each : items) {
        if (!each.recorded)
            continue;
        const RecordItem &item = each.item;
        if (item.kind == RecordItem::AllEmpty || item.kind == RecordItem::AllPreset || item.kind == RecordItem::AllUnknown)
            every = true;
        else if (item.slot >= 0 && item.slot < SignalSlots)
            played[item.slot] = true;
    }
    return sampler_lock_slots_text(played, every);
}

std::vector<PlayedItem> job_scanned_items(const StreamScan *scan, const std::string &name)
{
    std::vector<PlayedItem> items;
    for (uint32_t k = 0; k < scan_item_count(scan); ++k) {
        const ScanItem &found = *scan_item(scan, k);
        PlayedItem played;
        played.recorded = !(found.headerKnown && found.kind == Pattern);
        const bool inSlot = found.headerKnown && (isSample(found.kind) || found.kind == SampleErase) &&
                            found.number < SignalSlots;
        if (!played.recorded) {
            // A pattern changes no slot.
        } else if (!found.known || (!inSlot && !isAllData(found.kind))) {
            played.item.kind = inSlot ? RecordItem::Unknown : RecordItem::AllUnknown;
            played.item.slot = inSlot ? static_cast<int>(found.number) : 0;
        } else if (found.kind == SampleErase) {
            played.item = CommandSampleErase(static_cast<int>(found.number)).recordItem();
        } else if (isAllData(found.kind)) {
            played.item = imageItem(found);
        } else {
            played.item.kind = RecordItem::Sample;
            played.item.slot = static_cast<int>(found.number);
            RecordSample &sample = played.item.sample;
            sample.file = name + ", item " + std::to_string(k + 1);
            sample.bytes = found.bytes;
            sample.sampleRate = found.sampleRate;
            // A plain sample is its 16-bit data as it is: what a send at 16 bits stores.
            sample.bits = found.bits ? found.bits : static_cast<uint32_t>(SignalMaxBits);
            sample.sha256 = found.sha256;
        }
        items.push_back(std::move(played));
    }
    return items;
}

RecordingSource::RecordingSource(TransporterSource *source, HeaderFrames headerFrame, const std::string &recordFile,
                                 std::vector<PlayedItem> items)
    : source(source), headerFrame(std::move(headerFrame)), items(std::move(items))
{
    if (!recordFile.empty())
        writer = record_writer_open(recordFile);
}

RecordingSource::~RecordingSource()
{
    if (writer)
        finish();
}

void RecordingSource::start()
{
    beginUpTo(0);
    if (writer)
        record_writer_settle(writer, kFirstBeginningMilliseconds);
}

void RecordingSource::beginUpTo(uint64_t frames)
{
    for (; begun < items.size() && headerFrame(begun) < frames + kWriteAheadFrames; ++begun) {
        if (writer && items[begun].recorded)
            record_writer_begin(writer, items[begun].item);
    }
}

bool RecordingSource::read(int16_t *frames, uint32_t count)
{
    beginUpTo(made + count);
    made += count;
    return source->read(frames, count);
}

void RecordingSource::played(uint64_t frames)
{
    playedFrames = frames;
    source->played(frames);
    for (; arrived < items.size() && fate(arrived) == ItemFate::Arrived; ++arrived) {
        if (writer && items[arrived].recorded)
            record_writer_arrive(writer, items[arrived].item);
    }
}

RecordWriterOutcome RecordingSource::finish()
{
    if (!writer)
        return RecordWriterOutcome();
    // An item whose beginning was told but that never began leaves its slots as they were.
    for (size_t k = 0; k < begun; ++k) {
        if (items[k].recorded && fate(k) == ItemFate::NotBegun)
            record_writer_withdraw(writer, items[k].item);
    }
    const RecordWriterOutcome outcome = record_writer_close(writer);
    writer = nullptr;
    return outcome;
}

ItemFate RecordingSource::fate(size_t index) const
{
    return job_item_fate(headerFrame(index), headerFrame(index + 1), playedFrames);
}
