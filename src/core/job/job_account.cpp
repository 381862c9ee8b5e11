/*
 * Puts a job's outcome into words for the user and keeps the account of every file the job was
 * given. Each JobResult has a fixed sentence; the outcomes of a stream that could not be written
 * are chosen from an errno by job_result_not_written, and their sentences are built from the
 * store's own words for one cause each. A reason within a line is the sentence lowercased and
 * stripped of its period. JobAccount keeps its entries in the order they are added, settle may
 * change a reason later, the counts come from which reasons are empty, and line formats each entry
 * with its name escaped by job_printable.
 */
#include "job/job_account.h"

#include "wavfile/memfile.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <map>

namespace {

// "Stream not written: disk full." in the store's own words for the cause; one sentence
// per cause, made once.
const char *notWritten(int error)
{
    // Built on the first call; the static's initialization is thread-safe in C++11. It holds only
    // the six causes that job_result_text passes, and at() would throw for any other.
    static const std::map<int, std::string> sentences = [] {
        std::map<int, std::string> made;
        for (int cause : {ENOENT, EISDIR, EACCES, ENOSPC, ELOOP, EPIPE})
            made[cause] = std::string("Stream not written: ") + memfile_error_text(cause) + ".";
        return made;
    }();
    return sentences.at(error).c_str();
}

} // namespace

// Several errno values share one outcome: ENOTDIR goes with ENOENT, EPERM and EROFS with EACCES,
// and EDQUOT with ENOSPC. Any other value is the plain StreamNotWritten. Example: EROFS gives
// OutputNotPermitted, whose sentence comes from EACCES.
JobResult job_result_not_written(int error)
{
    switch (error) {
    case ENOENT: case ENOTDIR: return JobResult::OutputDirectoryMissing;
    case EISDIR: return JobResult::OutputIsDirectory;
    case EACCES: case EPERM: case EROFS: return JobResult::OutputNotPermitted;
    case ENOSPC: case EDQUOT: return JobResult::DiskFull;
    case ELOOP: return JobResult::OutputLinkRefused;
    case EPIPE: return JobResult::OutputReaderGone;
    }
    return JobResult::StreamNotWritten;
}

const char *job_result_text(JobResult outcome)
{
    switch (outcome) {
    case JobResult::Done:
        return "Transported.";
    case JobResult::NothingToSend:
        return "Nothing to send.";
    case JobResult::DataFileMissing:
        return "Data file missing.";
    case JobResult::DataFileUnusable:
        return "Data file unusable.";
    case JobResult::TemporaryDirectoryUnusable:
        return "Temporary directory unusable.";
    case JobResult::StreamNotWritten:
        return "Stream not written.";
    case JobResult::OutputDirectoryMissing:
        // Each outcome is worded from one chosen cause, so it reads the same whichever errno led
        // to it.
        return notWritten(ENOENT);
    case JobResult::OutputIsDirectory:
        return notWritten(EISDIR);
    case JobResult::OutputNotPermitted:
        return notWritten(EACCES);
    case JobResult::DiskFull:
        return notWritten(ENOSPC);
    case JobResult::OutputLinkRefused:
        return notWritten(ELOOP);
    case JobResult::OutputReaderGone:
        return notWritten(EPIPE);
    case JobResult::OutOfMemory:
        return "Not enough memory for the stream.";
    case JobResult::StreamTooLong:
        return "Stream too long for one send.";
    case JobResult::StreamNotLoaded:
        return "Stream could not be loaded.";
    case JobResult::AudioOutputNotOpened:
        return "Audio output could not be opened.";
    case JobResult::OutputRanDry:
        return "The output ran dry.";
    case JobResult::OutputStopped:
        return "The output stopped taking audio.";
    case JobResult::Stopped:
        return "Stopped.";
    case JobResult::SamplerBusy:
        return "Another send is playing into the sampler.";
    case JobResult::SamplerLockUnusable:
        return "The sampler's lock cannot be taken.";
    }
    return "";
}

std::string job_result_reason(JobResult outcome)
{
    std::string reason = job_result_text(outcome);
    // Example: "Stream too long for one send." becomes "stream too long for one send".
    reason[0] = static_cast<char>(tolower(static_cast<unsigned char>(reason[0])));
    reason.pop_back();
    return reason;
}

ItemFate job_item_fate(uint64_t header, uint64_t next, uint64_t played)
{
    // Example: header 1000 and next 5000. Played 5000 or more is Arrived, gap included; 3000 is
    // Interrupted; 1000 is NotBegun, since only frames past the header count.
    if (played >= next)
        return ItemFate::Arrived;
    return played > header ? ItemFate::Interrupted : ItemFate::NotBegun;
}

std::string JobAccount::failure() const
{
    // Words given by setFailure take the place of the outcome's own reason.
    return failureWords.empty() ? job_result_reason(jobResult) : failureWords;
}

std::string job_printable(const std::string &name)
{
    std::string shown;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is doubled so that an escape this function writes cannot be confused with
        // a backslash that was already in the name.
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", u);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string job_waiting_words(const std::string &holder, bool wait)
{
    std::string words = "another send is playing into the sampler";
    if (!holder.empty())
        words += " (" + job_printable(holder) + ")";
    return words + (wait ? "; waiting for it to end" : "; not sent (--no-wait)");
}

std::string job_record_warning(const RecordWriterOutcome &outcome)
{
    // No unrecorded slot means the record took every change, and there is no warning.
    if (outcome.unrecorded.empty())
        return std::string();
    std::string named;
    for (int slot : outcome.unrecorded)
        named += (named.empty() ? "" : ", ") + std::to_string(slot);
    // An outcome that says RECORD_OK but still lists unrecorded slots is worded as a write error.
    std::string cause = record_result_text(outcome.result == RECORD_OK ? RECORD_ERROR_WRITE : outcome.result);
    if (outcome.error)
        cause += std::string(" (") + strerror(outcome.error) + ")";
    return cause + ": " + (outcome.unrecorded.size() == 1 ? "slot " : "slots ") + named + " not recorded; " +
           (outcome.forgotten ? "the record now says unknown there"
                              : "the record is behind there and will say unknown once it can be written");
}

void JobAccount::add(const std::string &file, int slot, const std::string &reason, bool erase)
{
    entryList.push_back({file, slot, reason, erase});
}

void JobAccount::settle(size_t index, const std::string &reason)
{
    entryList.at(index).reason = reason;
}

int JobAccount::sentCount() const
{
    int sent = 0;
    for (const Entry &entry : entryList)
        sent += entry.reason.empty();
    return sent;
}

int JobAccount::leftOutCount() const
{
    return static_cast<int>(entryList.size()) - sentCount();
}

std::string JobAccount::line(const Entry &entry, bool written)
{
    const std::string slot = "slot " + std::to_string(entry.slot);
    if (entry.erase)
        return entry.reason.empty() ? slot + " <- erased" : slot + ": erase not sent: " + entry.reason;
    if (entry.reason.empty())
        return slot + " <- " + job_printable(entry.file) + (written ? " (written, not played)" : "");
    // A left-out file leads with its name, not with the slot.
    return job_printable(entry.file) + ": not sent: " + entry.reason;
}
