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
        for (int cause : {ENOENT, EISDIR, EACCES, ENOSPC, ELOOP})
            made[cause] = std::string("Stream not written: ") + memfile_error_text(cause) + ".";
        return made;
    }();
    return sentences.at(error).c_str();
}

} // namespace

JobOutcome jobOutcomeNotWritten(int error)
{
    switch (error) {
    case ENOENT: case ENOTDIR: return JobOutcome::OutputDirectoryMissing;
    case EISDIR: return JobOutcome::OutputIsDirectory;
    case EACCES: case EPERM: case EROFS: return JobOutcome::OutputNotPermitted;
    case ENOSPC: case EDQUOT: return JobOutcome::DiskFull;
    case ELOOP: return JobOutcome::OutputLinkRefused;
    }
    return JobOutcome::StreamNotWritten;
}

const char *jobOutcomeText(JobOutcome outcome)
{
    switch (outcome) {
    case JobOutcome::Done:
        return "Transported.";
    case JobOutcome::NothingToSend:
        return "Nothing to send.";
    case JobOutcome::DataFileMissing:
        return "Data file missing.";
    case JobOutcome::DataFileUnusable:
        return "Data file unusable.";
    case JobOutcome::TemporaryDirectoryUnusable:
        return "Temporary directory unusable.";
    case JobOutcome::StreamNotWritten:
        return "Stream not written.";
    case JobOutcome::OutputDirectoryMissing:
        return notWritten(ENOENT);
    case JobOutcome::OutputIsDirectory:
        return notWritten(EISDIR);
    case JobOutcome::OutputNotPermitted:
        return notWritten(EACCES);
    case JobOutcome::DiskFull:
        return notWritten(ENOSPC);
    case JobOutcome::OutputLinkRefused:
        return notWritten(ELOOP);
    case JobOutcome::OutOfMemory:
        return "Not enough memory for the stream.";
    case JobOutcome::StreamTooLong:
        return "Stream too long for one send.";
    case JobOutcome::StreamNotLoaded:
        return "Stream could not be loaded.";
    case JobOutcome::AudioOutputNotOpened:
        return "Audio output could not be opened.";
    case JobOutcome::OutputRanDry:
        return "The output ran dry.";
    case JobOutcome::Stopped:
        return "Stopped.";
    }
    return "";
}

std::string jobOutcomeReason(JobOutcome outcome)
{
    std::string reason = jobOutcomeText(outcome);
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
    return failureWords.empty() ? jobOutcomeReason(jobOutcome) : failureWords;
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

std::string JobAccount::line(const Entry &entry)
{
    if (entry.reason.empty())
        return "slot " + std::to_string(entry.slot) + " <- " + entry.file;
    return entry.file + ": not sent: " + entry.reason;
}
