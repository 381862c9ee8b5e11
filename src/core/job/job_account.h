#ifndef VORLANE_JOB_ACCOUNT_H
#define VORLANE_JOB_ACCOUNT_H

#include "record/record_writer.h"

#include <QMetaType>

#include <stdint.h>
#include <string>
#include <vector>

// How a job ended. The job decides; the window and the command line only say it.
enum class JobResult {
    Done,                       // converted and played (or stopped at the stream, as asked)
    NothingToSend,              // every file was left out
    DataFileMissing,            // an all-data file is not beside the program
    DataFileUnusable,           // an all-data file could not be read or is too small
    TemporaryDirectoryUnusable, // no private directory for the job's files
    StreamNotWritten,           // the stream WAV could not be written (another cause than below)
    OutputDirectoryMissing,     // ... for its directory is not there
    OutputIsDirectory,          // ... for its name is a directory
    OutputNotPermitted,         // ... for the user may not write it
    DiskFull,                   // ... for the disk is full
    OutputLinkRefused,          // ... for its name is a link another user put in a shared directory
    OutputReaderGone,           // ... for it is a pipe whose reader has gone
    OutOfMemory,                // no memory for the stream
    StreamTooLong,              // the stream would be longer than one WAV file holds
    StreamNotLoaded,            // the stream WAV could not be loaded for playing
    AudioOutputNotOpened,       // the audio output could not be opened
    OutputRanDry,               // the output ran dry while playing; the rest may be damaged
    OutputStopped,              // the output stopped taking audio while playing (gone, or its writes fail)
    Stopped,                    // the user stopped the job
    SamplerBusy,                // another job plays into the sampler, and this one was not to wait
    SamplerLockUnusable,        // the sampler's lock cannot be taken
};

// The outcome as a sentence for the user, e.g. "Audio output could not be opened."
const char *job_result_text(JobResult outcome);
// The outcome of a stream that could not be written, from the errno its store left.
JobResult job_result_not_written(int error);
// The same as a reason within a line, e.g. "audio output could not be opened".
std::string job_result_reason(JobResult outcome);

// What became of one item of a stream whose transport ended after `played` frames had
// left the output: the item's header block begins at frame `header`, and the next item's
// at `next` (the stream's length for the last item), so the gap after the item ends there.
enum class ItemFate {
    Arrived,     // its last frame and the gap after it left the output
    Interrupted, // it was playing: its slot may hold a damaged sample
    NotBegun,    // nothing but the gap before it had played
};
ItemFate job_item_fate(uint64_t header, uint64_t next, uint64_t played);

// A name as a line may show it: control characters escaped ("\n", "\t", "\x1b") and a
// backslash doubled, so that no file name can forge a line or move the cursor.
std::string job_printable(const std::string &name);

// What a job waiting for the sampler says: "another send is playing into the sampler
// (slots 10-12); waiting for it to end".
std::string job_waiting_words(const std::string &holder, bool wait);

// The warning of a record that did not take every change ("" when it did): which slots
// are not recorded, why, and what the record now says of them.
std::string job_record_warning(const RecordWriterOutcome &outcome);

// What became of a job and of every file it was given, in the order given: each file
// was sent into its slot or left out for a reason, which a later stage of preparation
// may supply in its own words.
class JobAccount
{
public:
    struct Entry {
        std::string file;
        int slot;           // the slot the file was meant for (first slot + its place)
        std::string reason; // why it was left out; empty when it was sent
        bool erase = false; // an erase of the slot (no file)
    };

    void add(const std::string &file, int slot, const std::string &reason, bool erase = false);
    // Marks the entry at index sent (an empty reason) or left out.
    void settle(size_t index, const std::string &reason);

    const std::vector<Entry> &entries() const { return entryList; }
    int sentCount() const;
    int leftOutCount() const;

    JobResult result() const { return jobResult; }
    void setResult(JobResult outcome) { jobResult = outcome; }
    // Why the job failed, as a reason within a line: the outcome's reason, or the words
    // that say more where the job knows more ("the output ran dry at 02:14: ...", "the
    // output stopped taking audio at 00:03: ...").
    std::string failure() const;
    void setFailure(const std::string &words) { failureWords = words; }

    // What the record writer could not record; its warning is job_record_warning's.
    const RecordWriterOutcome &recordOutcome() const { return recorded; }
    void setRecordOutcome(const RecordWriterOutcome &outcome) { recorded = outcome; }

    // Whether the job stopped at the stream WAV (--no-play, an output file): nothing of it
    // reached a sampler.
    bool writtenOnly() const { return streamOnly; }
    void setWrittenOnly(bool written) { streamOnly = written; }

    // "slot N <- FILE", "slot N <- erased", "FILE: not sent: REASON" or
    // "slot N: erase not sent: REASON", the file's name printable; of a job that only
    // wrote its stream, "slot N <- FILE (written, not played)".
    static std::string line(const Entry &entry, bool written = false);

private:
    std::vector<Entry> entryList;
    JobResult jobResult = JobResult::Done;
    std::string failureWords;
    RecordWriterOutcome recorded;
    bool streamOnly = false;
};

Q_DECLARE_METATYPE(JobAccount)

#endif
