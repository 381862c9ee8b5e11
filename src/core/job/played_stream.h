// A stream as it plays into the sampler: what the record learns of each of its items, and when.
#ifndef VORLANE_PLAYED_STREAM_H
#define VORLANE_PLAYED_STREAM_H

#include "job/job_account.h"
#include "record/record_writer.h"
#include "scan/scan.h"
#include "transporter/transporter.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// One item of a stream that plays into the sampler, as the record learns of it.
struct PlayedItem {
    bool recorded = false; // whether it changes a slot (a pattern does not)
    RecordItem item;       // what it puts into the sampler, when recorded
};

// Where item k's header block begins in a stream, as far as it is known: the stream's
// length while it is not (a stream made as it plays knows it once it has made that
// frame), and for k past the last item. So the next item's header frame is where an item
// has arrived (job_item_fate's `next`).
typedef std::function<uint64_t(size_t k)> HeaderFrames;

// "slots 10-12", "every slot": the slots these items change, in the words a job waiting
// for the sampler says.
std::string job_slots_played(const std::vector<PlayedItem> &items);

// The items of a scanned stream file (scan/scan.h) as the record is to learn of them, in
// the words of the commands that make such items (commands/commands.h): an erase makes
// its slot empty; an all-data image every slot empty or preset when it is exactly what
// load-empty or load-preset sends (the data file that job would load, byte for byte),
// else unknown; a sample is recorded by its identity as found in the stream, under the
// name "NAME, item N" (N counts the stream's items from 1, in the order they play). Of a
// sample at 16 bits, or plain, that identity is the one a send of the same prepared
// sample records; below 16 bits it is that of the data as the sampler decodes it, which
// no prepared sample has, so that a later send that leaves out unchanged samples sends
// the source again (the safe way to be wrong). The fitting and the mode that made it
// cannot be known from the stream: it is recorded as made with neither (no fitting step,
// the default mode). An item that cannot be known makes its slot unknown (every slot,
// when it has no intact header or is an all-data image); a pattern changes no slot.
std::vector<PlayedItem> job_scanned_items(const StreamScan *scan, const std::string &name);

// A stream as a transport plays it, telling the record of the sampler of its items as
// they go, through a record writer (record_writer.h) of its own, so that the thread that
// feeds the output never waits on the record:
//  - an item's beginning (its slots interrupted) before its first frame can leave the
//    output: seconds before that frame is read for it where the stream knows its items
//    ahead (a stream file), else as soon as it is read, which leaves the time the frame
//    ring and the output hold it, when the record is held up (a lock held elsewhere, a
//    slow disk);
//  - its arrival once its last frame and the gap after it have left the output;
//  - at the end, the withdrawal of an item told to begin that never did (its slots as
//    they were).
// So whenever the process dies, each slot is as it was, interrupted, or the new item.
//
//     RecordingSource recording(&file, headerFrame, record_path(), items);
//     recording.start();               // the first beginnings, before the output opens
//     transporter.play(&recording);
//     RecordWriterOutcome outcome = recording.finish();
class RecordingSource : public TransporterSource
{
public:
    // Plays `source`, whose items these are, in the order they play, and whose header
    // frames headerFrame tells. With a recordFile of "" (no place for a record), or a
    // writer that cannot start, nothing is recorded.
    RecordingSource(TransporterSource *source, HeaderFrames headerFrame, const std::string &recordFile,
                    std::vector<PlayedItem> items);
    // Finishes, when finish was not called.
    ~RecordingSource() override;
    RecordingSource(const RecordingSource &) = delete;
    RecordingSource &operator=(const RecordingSource &) = delete;

    // Before the transport: tells the beginnings of the items that start within the
    // write-ahead of the stream's start, and waits a while (2 s at most) for the record
    // to take them; a record held up longer follows the signal.
    void start();

    uint64_t length() const override { return source->length(); }
    bool read(int16_t *frames, uint32_t count) override;
    void played(uint64_t frames) override;

    // Once the transport has ended: withdraws what never began, waits for the writer to
    // record what it can and ends it; what became of the record (nothing went wrong when
    // nothing was recorded). Called once.
    RecordWriterOutcome finish();

    // What became of the item at index, by the frames that have left the output.
    ItemFate fate(size_t index) const;

private:
    void beginUpTo(uint64_t made);

    TransporterSource *source;
    HeaderFrames headerFrame;
    std::vector<PlayedItem> items;
    RecordWriter *writer = nullptr;
    uint64_t made = 0;        // frames read for the output
    uint64_t playedFrames = 0; // ... and that have left it
    size_t begun = 0;         // items whose beginning was told
    size_t arrived = 0;       // ... and whose arrival
};

#endif
