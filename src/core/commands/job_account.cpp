/*
 * Gives the user's words for a job's outcome and keeps the job's account of files. Each file has
 * one entry with its slot and a reason, and an empty reason means the file was sent. The outcome
 * text, lower-cased and without its period, becomes the reason given to entries, and it is the
 * failure text unless other words were set.
 */
#include "commands/job_account.h"

#include <ctype.h>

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
        return "Stream not written (disk full?).";
    case JobOutcome::OutOfMemory:
        return "Not enough memory for the stream.";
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
    // Example: "Data file missing." becomes "data file missing": the first letter is lowered and
    // the final period is dropped.
    reason[0] = static_cast<char>(tolower(static_cast<unsigned char>(reason[0])));
    reason.pop_back();
    return reason;
}

ItemFate job_item_fate(uint64_t header, uint64_t next, uint64_t played)
{
    // Example with header 100 and next 200: a played value of 200 or more is Arrived, 150 is
    // Interrupted, and 100 or less is NotBegun.
    if (played >= next)
        return ItemFate::Arrived;
    return played > header ? ItemFate::Interrupted : ItemFate::NotBegun;
}

std::string JobAccount::failure() const
{
    // Words stored in failureWords take precedence over the outcome's words.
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
    // Example: a sent entry reads "slot 10 <- a.wav", and a left-out one reads "a.wav: not sent:
    // stopped".
    if (entry.reason.empty())
        return "slot " + std::to_string(entry.slot) + " <- " + entry.file;
    return entry.file + ": not sent: " + entry.reason;
}
