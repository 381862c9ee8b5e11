/*
 * Keeps the sampler record up to date from a thread of its own, so that callers only ever take a
 * mutex briefly. Each public call appends a Change to the queue and counts it in `queued`. The
 * thread takes the whole queue at once and puts any changes left unwritten earlier in front of it.
 * Under the record's lock it then reads the record, applies the changes in order and writes it
 * whole. A failed batch is kept and tried again with the next change, or after kRetry when nothing
 * new comes. `tried` lets record_writer_settle wait for what was queued, and record_writer_close
 * drains the queue, joins the thread and hands back the outcome.
 */
#include "record/record_writer.h"
#include "record/record_file.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Change {
    enum What { Begin, Arrive, Withdraw } what;
    RecordItem item;
};

// How long changes that could not be written wait before they are tried again with
// nothing new: a lock held elsewhere or a full disk may clear meanwhile.
constexpr auto kRetry = std::chrono::milliseconds(500);

// The All kinds touch every slot 0..SignalSlots-1. A single slot out of range gives no slots, so
// such a change alters nothing.
std::vector<int> slotsOf(const RecordItem &item)
{
    if (item.kind == RecordItem::AllEmpty || item.kind == RecordItem::AllPreset || item.kind == RecordItem::AllUnknown) {
        std::vector<int> every(SignalSlots);
        for (int slot = 0; slot < SignalSlots; ++slot)
            every[slot] = slot;
        return every;
    }
    return item.slot >= 0 && item.slot < SignalSlots ? std::vector<int>{item.slot} : std::vector<int>();
}

// The state each touched slot takes once its item has fully arrived.
RecordSlot arrivedSlot(const RecordItem &item)
{
    switch (item.kind) {
    case RecordItem::Sample:
        return RecordSlot{RECORD_SAMPLE, item.sample};
    case RecordItem::Erase:
    case RecordItem::AllEmpty:
        return RecordSlot{RECORD_EMPTY, {}};
    case RecordItem::AllPreset:
        return RecordSlot{RECORD_PRESET, {}};
    // Both unknown kinds fall through to a default RecordSlot, which is RECORD_UNKNOWN with an
    // empty sample.
    case RecordItem::Unknown:
    case RecordItem::AllUnknown:
        break;
    }
    return RecordSlot();
}

} // namespace

struct RecordWriter {
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;    // something queued, or closing
    std::condition_variable settled; // what was queued has been tried
    std::vector<Change> queue;       // not yet tried
    // Only ever grows; settle compares `tried` against a snapshot of it.
    uint64_t queued = 0;             // changes queued so far
    uint64_t tried = 0;              // ... and tried
    bool closing = false;
    std::thread thread;

    // The writer's thread's own.
    std::vector<Change> unwritten;  // tried, not written: tried again with the next
    // Used only on the writer's thread. It survives failed writes, so a retried batch still knows
    // what each slot held before its first beginning.
    bool begun[SignalSlots] = {};   // a beginning of ours made the slot interrupted
    RecordSlot before[SignalSlots]; // ... over what it held then
    RecordWriterOutcome outcome;

    void apply(SamplerRecord *record, const Change &change);
    bool write(const std::vector<Change> &changes);
    void run();
};

void RecordWriter::apply(SamplerRecord *record, const Change &change)
{
    for (int slot : slotsOf(change.item)) {
        RecordSlot &held = record->slot[slot];
        switch (change.what) {
        case Change::Begin:
            // Keep the state from before the first beginning only. A second Begin, or the same
            // Begin applied again on a retry, finds the slot already interrupted and must not save
            // that as what it held.
            if (!begun[slot])
                before[slot] = held;
            begun[slot] = true;
            held = RecordSlot{RECORD_INTERRUPTED, {}};
            break;
        case Change::Arrive:
            begun[slot] = false;
            held = arrivedSlot(change.item);
            break;
        case Change::Withdraw:
            // Restore only while the slot is still interrupted. If an Arrive or another item
            // changed it since, that newer state stands.
            if (begun[slot] && held.state == RECORD_INTERRUPTED)
                held = before[slot];
            begun[slot] = false;
            break;
        }
    }
}

bool RecordWriter::write(const std::vector<Change> &changes)
{
    if (!record_file_make_directory(path)) {
        // The outcome keeps the first error; later failures only update the errno.
        outcome.result = outcome.result != RECORD_OK ? outcome.result : RECORD_ERROR_PLACE;
        outcome.error = errno;
        return false;
    }
    RecordLock lock(path);
    if (!lock.held()) {
        outcome.result = outcome.result != RECORD_OK ? outcome.result : RECORD_ERROR_LOCK;
        outcome.error = errno;
        return false;
    }
    SamplerRecord record;
    RecordFindings findings;
    RecordResult result = record_file_read(path, &record, &findings);
    // RECORD_ERROR_WRITE from the read means a file that is not a record could not be set aside.
    // The changes are then neither applied nor written, and the code below tries to forget their
    // slots in place.
    if (result != RECORD_ERROR_WRITE) {
        for (const Change &change : changes)
            apply(&record, change);
        const RecordResult written = record_file_write(path, record, &findings);
        // A successful write keeps the read's own result (RECORD_BAD_ENTRIES or RECORD_SET_ASIDE);
        // a failed write replaces it.
        result = written == RECORD_OK ? result : written;
    }
    // Findings from every batch are merged; a slot reported by several reads is listed once.
    for (int slot : findings.badSlots) {
        if (std::find(outcome.findings.badSlots.begin(), outcome.findings.badSlots.end(), slot) ==
            outcome.findings.badSlots.end())
            outcome.findings.badSlots.push_back(slot);
    }
    outcome.findings.slotlessEntries += findings.slotlessEntries;
    outcome.findings.badMemory = outcome.findings.badMemory || findings.badMemory;
    if (!findings.setAsideAs.empty())
        outcome.findings.setAsideAs = findings.setAsideAs;
    if (result != RECORD_OK && outcome.result == RECORD_OK)
        outcome.result = result;
    if (result != RECORD_ERROR_WRITE)
        return true;
    outcome.error = errno;
    // What the record says of these slots is no longer true; where the file can at
    // least be made to say that it does not know, it does.
    std::vector<int> slots;
    for (const Change &change : changes) {
        for (int slot : slotsOf(change.item))
            slots.push_back(slot);
    }
    outcome.forgotten = record_file_forget_in_place(path, slots);
    return false;
}

void RecordWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Waits only when there is nothing to take. With unwritten changes pending, it wakes after
        // kRetry to try them again even if nothing new was queued.
        if (queue.empty() && !closing) {
            if (unwritten.empty())
                wake.wait(lock, [this] { return !queue.empty() || closing; });
            else
                wake.wait_for(lock, kRetry, [this] { return !queue.empty() || closing; });
        }
        std::vector<Change> batch;
        batch.swap(queue);
        // Snapshots taken under the mutex: `taken` covers exactly the changes in this batch, and
        // `last` records whether close had been asked before the batch was taken.
        const uint64_t taken = queued;
        const bool last = closing;
        lock.unlock();
        std::vector<Change> changes = std::move(unwritten);
        changes.insert(changes.end(), batch.begin(), batch.end());
        unwritten.clear();
        if (!changes.empty() && !write(changes))
            unwritten = std::move(changes);
        lock.lock();
        // Advances whether or not the write succeeded, so settle reports that changes were tried,
        // not that they were written.
        tried = taken;
        settled.notify_all();
        // Stops only after a pass that began with closing set and left nothing queued. Changes
        // still unwritten at that point are reported below as unrecorded.
        if (last && queue.empty())
            break;
    }
    for (const Change &change : unwritten) {
        for (int slot : slotsOf(change.item)) {
            if (std::find(outcome.unrecorded.begin(), outcome.unrecorded.end(), slot) == outcome.unrecorded.end())
                outcome.unrecorded.push_back(slot);
        }
    }
    std::sort(outcome.unrecorded.begin(), outcome.unrecorded.end());
    // The in-place forget counts only when some slot's change actually went unrecorded.
    outcome.forgotten = outcome.forgotten && !outcome.unrecorded.empty();
}

namespace {

void enqueue(RecordWriter *writer, Change::What what, const RecordItem &item)
{
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->queue.push_back({what, item});
    writer->queued++;
    writer->wake.notify_one();
}

} // namespace

RecordWriter *record_writer_open(const std::string &path)
{
    RecordWriter *writer = new RecordWriter;
    writer->path = path;
    try {
        // std::thread throws std::system_error when no thread can be started.
        writer->thread = std::thread(&RecordWriter::run, writer);
    } catch (const std::system_error &) {
        delete writer;
        return nullptr;
    }
    return writer;
}

void record_writer_begin(RecordWriter *writer, const RecordItem &item)
{
    enqueue(writer, Change::Begin, item);
}

void record_writer_arrive(RecordWriter *writer, const RecordItem &item)
{
    RecordItem arrived = item;
    // A sentAt of 0 means unset. It is stamped when the arrival is queued, so retries keep that
    // moment.
    if (arrived.kind == RecordItem::Sample && arrived.sample.sentAt == 0)
        arrived.sample.sentAt = time(nullptr);
    enqueue(writer, Change::Arrive, arrived);
}

void record_writer_withdraw(RecordWriter *writer, const RecordItem &item)
{
    enqueue(writer, Change::Withdraw, item);
}

bool record_writer_settle(RecordWriter *writer, int milliseconds)
{
    std::unique_lock<std::mutex> lock(writer->mutex);
    // Only changes queued before this call are waited for.
    const uint64_t target = writer->queued;
    return writer->settled.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [writer, target] { return writer->tried >= target; });
}

RecordWriterOutcome record_writer_close(RecordWriter *writer)
{
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        // Set under the mutex so the thread's wait predicate sees it.
        writer->closing = true;
        writer->wake.notify_one();
    }
    writer->thread.join();
    // After join the thread no longer touches the writer, so its outcome is copied out before it
    // is freed.
    RecordWriterOutcome outcome = writer->outcome;
    delete writer;
    return outcome;
}
