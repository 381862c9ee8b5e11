#include "job/job_account.h"

#include "wavfile/memfile.h"

#include <ctype.h>
#include <errno.h>

#include <map>

namespace {

// "Stream not written: disk full." in the store's own words for the cause; one sentence
// per cause, made once.
const char *notWritten(int error)
{
    static const std::map<int, std::string> sentences = [] {
        std::map<int, std::string> made;
        for (int cause : {ENOENT, EISDIR, EACCES, ENOSPC, ELOOP, EPIPE})
            made[cause] = std::string("Stream not written: ") + memfile_error_text(cause) + ".";
        return made;
    }();
    return sentences.at(error).c_str();
}

} // namespace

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
    }
    return "";
}

std::string job_result_reason(JobResult outcome)
{
    std::string reason = job_result_text(outcome);
    reason[0] = static_cast<char>(tolower(static_cast<unsigned char>(reason[0])));
    reason.pop_back();
    return reason;
}

ItemFate job_item_fate(uint64_t header, uint64_t next, uint64_t played)
{
    if (played >= next)
        return ItemFate::Arrived;
    return played > header ? ItemFate::Interrupted : ItemFate::NotBegun;
}

std::string JobAccount::failure() const
{
    return failureWords.empty() ? job_result_reason(jobResult) : failureWords;
}

void JobAccount::add(const std::string &file, int slot, const std::string &reason)
{
    entryList.push_back({file, slot, reason});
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
    if (entry.reason.empty())
        return "slot " + std::to_string(entry.slot) + " <- " + entry.file + (written ? " (written, not played)" : "");
    return entry.file + ": not sent: " + entry.reason;
}
