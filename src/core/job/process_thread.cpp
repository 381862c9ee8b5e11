/*
 * The job's worker: run either plays the stream (a transporter and no output path) or converts it
 * to a stream WAV, then sets the result, settles each account entry and deletes its commands. play
 * loads the commands through the converter, starts a ConverterStream, takes the sampler lock when
 * there is a record path, and hands the stream to the transporter wrapped in a RecordingSource.
 * The fates it collects afterwards feed noteOutputFailed and settleAccount. entryCommands runs
 * parallel to the account's entries, so add and leaveOut must push to both in step.
 */
#include "job/process_thread.h"
#include "job/played_stream.h"

#include "commands/commands.h"
#include "commands/tempfile.h"
#include "record/record.h"
#include "record/sampler_lock.h"

#include <QThread>
#include <stdio.h>
#include <unistd.h>

#include <memory>

namespace {

// The job's stream as a transport plays it, made by the encoder as it goes.
class JobSource : public TransporterSource
{
public:
    // The stream is not owned here; in play it is a local declared before this source, so it
    // outlives it.
    explicit JobSource(ConverterStream *stream) : stream(stream) {}

    uint64_t length() const override { return stream->length(); }
    bool read(int16_t *frames, uint32_t count) override
    {
        stream->read(frames, count);
        return true;
    }

private:
    ConverterStream *stream;
};

// Any result not listed falls through to NothingToSend, which callers narrow with nothingAccepted.
JobResult outcomeOfConversion(int result)
{
    switch (result) {
    case Converter::ConvertOk:
        return JobResult::Done;
    case Converter::ConvertCancelled:
        return JobResult::Stopped;
    case Converter::ConvertNoMemory:
        return JobResult::OutOfMemory;
    case Converter::ConvertTooLong:
        return JobResult::StreamTooLong;
    case Converter::ConvertNotWritten:
        return JobResult::StreamNotWritten;
    case Converter::ConvertRefused:
        // Only an all-data file too small for the sampler makes the encoder refuse.
        return JobResult::DataFileUnusable;
    }
    return JobResult::NothingToSend;
}

// Why nothing was accepted: an all-data file's absence says more than "nothing to send".
JobResult nothingAccepted(const std::vector<Command *> &commands)
{
    // Commands are looked at in order, and the first data-file refusal found decides the result.
    for (Command *command : commands) {
        if (command->refusal() == Converter::ReasonDataFileMissing)
            return JobResult::DataFileMissing;
        if (command->refusal() == Converter::ReasonDataFileUnreadable)
            return JobResult::DataFileUnusable;
    }
    return JobResult::NothingToSend;
}

// The slot an item goes into; -1 for an item that replaces every slot or a pattern.
int slotOf(const Command *command)
{
    // For example, an erase of slot 12 gives 12, while an all-data image gives -1.
    const StreamData &item = command->loadedItem();
    const bool inSlot = item.type == SamplePlain || item.type == SampleCompressed || item.type == SampleErase;
    return inSlot ? static_cast<int>(item.number) : -1;
}

} // namespace

ProcessThread::ProcessThread(QObject *parent, Converter *converter, Transporter *transporter)
    : QObject(parent), converter(converter), transporter(transporter)
{
    qRegisterMetaType<JobAccount>();
}

ProcessThread::~ProcessThread()
{
    for (Command *command : commands)
        delete command;
}

void ProcessThread::add(Command *command)
{
    // A failed sample is accounted through leaveOut, which pushes a null entry command, and is
    // deleted here, so it never reaches commands. Commands other than samples and erases go into
    // commands with no account entry.
    CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
    if (sample && !sample->getFailure().empty()) {
        leaveOut(sample->getPath(), sample->getNumber(), sample->getFailure());
        delete command;
        return;
    }
    if (sample) {
        account.add(sample->getPath(), sample->getNumber(), std::string());
        entryCommands.push_back(command);
    } else if (CommandSampleErase *erase = dynamic_cast<CommandSampleErase *>(command)) {
        account.add(std::string(), erase->getNumber(), std::string(), true);
        entryCommands.push_back(command);
    }
    commands.push_back(command);
}

void ProcessThread::setOutput(const std::string &path)
{
    output = path;
}

void ProcessThread::leaveOut(const std::string &file, int slot, const std::string &reason)
{
    account.add(file, slot, reason);
    entryCommands.push_back(nullptr);
}

JobResult ProcessThread::convert(const char *stream)
{
    // Stopped while its files were prepared.
    if (converter->convertCancelled())
        return JobResult::Stopped;
    // ConvertNotWritten is taken before the mapping so that the store's error reaches the result;
    // outcomeOfConversion would give plain StreamNotWritten.
    const int result = converter->execute(stream, commands);
    if (result == Converter::ConvertNotWritten)
        return job_result_not_written(converter->storeError());
    const JobResult outcome = outcomeOfConversion(result);
    return outcome == JobResult::NothingToSend ? nothingAccepted(commands) : outcome;
}

JobResult ProcessThread::play()
{
    // Stopped while its files were prepared.
    if (converter->convertCancelled())
        return JobResult::Stopped;
    const JobResult loaded = outcomeOfConversion(converter->load(commands));
    if (loaded != JobResult::Done)
        return loaded == JobResult::NothingToSend ? nothingAccepted(commands) : loaded;
    ConverterStream stream;
    const int started = stream.start(commands);
    // Every start failure other than StatusTooLong is reported as out of memory.
    if (started != StatusOk)
        return started == StatusTooLong ? JobResult::StreamTooLong : JobResult::OutOfMemory;
    // A stop that came after the last look of the loading.
    if (converter->convertCancelled())
        return JobResult::Stopped;

    // What the record learns of each item: what its command puts into the sampler.
    const std::vector<Command *> &items = stream.items();
    // played[k] matches items[k], so RecordingSource's item index and fate(k) line up with the
    // stream's items. A non-SamplerCommand item stays unrecorded.
    std::vector<PlayedItem> played(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const SamplerCommand *command = dynamic_cast<SamplerCommand *>(items[k]);
        played[k].recorded = command != nullptr;
        if (command)
            played[k].item = command->recordItem();
    }
    // One send at a time: another job playing into the sampler is waited for (or, asked
    // not to wait, left to play alone).
    SamplerLock *lock = nullptr;
    // With no record path, no lock is taken and lock stays null; unique_ptr runs its deleter only
    // on a non-null pointer, so sampler_lock_release sees only a lock that was really taken.
    const std::string recordFile = record_path();
    if (!recordFile.empty()) {
        // The stop callback lets either the converter or the transporter end a wait for another
        // job.
        const SamplerLockResult taken = sampler_lock_take(
            recordFile, job_slots_played(played), waitForSampler,
            [this](const std::string &holder) { emit signalWaitingForSampler(QString::fromStdString(holder)); },
            [this] { return converter->convertCancelled() || transporter->transporterCancelled(); }, &lock);
        if (taken == SAMPLER_LOCK_BUSY)
            return JobResult::SamplerBusy;
        if (taken == SAMPLER_LOCK_STOPPED)
            return JobResult::Stopped;
        if (taken == SAMPLER_LOCK_UNUSABLE)
            return JobResult::SamplerLockUnusable;
    }
    // Declared before recording, held is destroyed after it, so the lock is released only once the
    // recording source is gone.
    std::unique_ptr<SamplerLock, void (*)(SamplerLock *)> held(lock, sampler_lock_release);

    JobSource source(&stream);
    // The lambda captures stream by reference, which holds because recording is destroyed before
    // stream.
    RecordingSource recording(
        &source, [&stream](size_t k) { return stream.headerFrame(k); }, recordFile, std::move(played));
    // start comes before play so the first items' beginnings are told before the output opens.
    recording.start();
    // This start value makes any transporter result outside the switch count as the output not
    // opened.
    JobResult outcome = JobResult::AudioOutputNotOpened;
    switch (transporter->play(&recording)) {
    case Transporter::TransportPlayed:
        outcome = JobResult::Done;
        break;
    case Transporter::TransportStopped:
        outcome = JobResult::Stopped;
        break;
    case Transporter::TransportRanDry:
        outcome = JobResult::OutputRanDry;
        break;
    case Transporter::TransportOutputStopped:
        outcome = JobResult::OutputStopped;
        break;
    case Transporter::TransportStreamNotLoaded:
        outcome = JobResult::StreamNotLoaded;
        break;
    case Transporter::TransportOutputNotOpened:
        outcome = JobResult::AudioOutputNotOpened;
        break;
    }
    // The account is told once everything is recorded that can be.
    account.setRecordOutcome(recording.finish());
    // With the output not opened, fates stays empty, and settleAccount gives every entry the job's
    // own reason.
    if (outcome == JobResult::AudioOutputNotOpened)
        return outcome;
    // fates follows stream order, so the first item that has not arrived is the earliest one cut
    // off.
    for (size_t k = 0; k < items.size(); ++k)
        fates.emplace_back(items[k], recording.fate(k));
    if (outcome == JobResult::OutputRanDry || outcome == JobResult::OutputStopped)
        noteOutputFailed(outcome);
    return outcome;
}

// The words of an output that failed while playing: how, where, and from which slot on
// to send again.
void ProcessThread::noteOutputFailed(JobResult outcome)
{
    // ranDryAt counts output frames; at a rate of 48000, for instance, 6,000,000 frames give 125
    // s, written "02:05".
    const uint64_t seconds = transporter->ranDryAt() / Transporter::OutputSampleRate;
    char at[96];
    snprintf(at, sizeof at, "%s at %02llu:%02llu", job_result_reason(outcome).c_str(),
             static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
    // Only the first item that did not arrive sets the failure, and an item with no slot gets the
    // general words. When all items arrived, no failure is set.
    for (const auto &fate : fates) {
        if (fate.second == ItemFate::Arrived)
            continue;
        const int slot = slotOf(fate.first);
        char words[200];
        if (slot >= 0)
            snprintf(words, sizeof words, "%s: the samples from slot %d on may be damaged; send them again", at, slot);
        else
            snprintf(words, sizeof words, "%s: what was sent may be damaged; send it again", at);
        account.setFailure(words);
        return;
    }
}

std::string ProcessThread::cutOffReason(Command *command, ItemFate fate) const
{
    // When the output ran dry or stopped, its own reason is the cause; any other ending is called
    // "stopped".
    const JobResult outcome = account.result();
    const std::string cause = outcome == JobResult::OutputRanDry || outcome == JobResult::OutputStopped
                                  ? job_result_reason(outcome)
                                  : "stopped";
    if (fate == ItemFate::NotBegun)
        return cause;
    // For example, this gives "stopped during its transfer (slot 7 may hold a damaged sample)".
    return cause + " during its transfer (slot " + std::to_string(slotOf(command)) +
           " may hold a damaged sample)";
}

// A file whose item the converter took was sent when its item arrived; when nothing was
// played it shares the job's fate.
void ProcessThread::settleAccount()
{
    const std::string fate = job_result_reason(account.result());
    // i is the account entry's index because entryCommands was pushed once for each account.add.
    for (size_t i = 0; i < entryCommands.size(); ++i) {
        Command *command = entryCommands[i];
        if (!command)
            continue;
        if (command->refusal()) {
            account.settle(i, command->refusal());
            continue;
        }
        auto played = fates.begin();
        while (played != fates.end() && played->first != command)
            ++played;
        // An entry with no fate was not played: on Done its reason is empty, else it takes the
        // job's reason. An item that arrived is left unsettled here.
        if (played == fates.end())
            account.settle(i, account.result() == JobResult::Done ? std::string() : fate);
        else if (played->second != ItemFate::Arrived)
            account.settle(i, cutOffReason(command, played->second));
    }
}

void ProcessThread::run()
{
    JobResult outcome;
    // The account is written-only when there is no transporter or when an output path was set.
    account.setWrittenOnly(!transporter || !output.empty());
    if (transporter && output.empty()) {
        outcome = play();
    } else {
        char stream[1024];
        if (output.empty())
            tempfile_create(stream, sizeof stream);
        else if (snprintf(stream, sizeof stream, "%s", output.c_str()) >= static_cast<int>(sizeof stream))
            stream[0] = '\0'; // never a cut-off name
        // An empty name, kept to avoid a cut-off output path, ends the job as
        // TemporaryDirectoryUnusable without converting.
        outcome = stream[0] ? convert(stream) : JobResult::TemporaryDirectoryUnusable;
    }
    // The result is set first because settleAccount and cutOffReason read it.
    account.setResult(outcome);
    settleAccount();

    for (Command *command : commands) {
        CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
        // Only sample commands with a non-empty temporary name have a file to remove.
        if (sample && sample->getTemporaryFile()[0])
            unlink(sample->getTemporaryFile());
        delete command;
    }
    commands.clear();
    entryCommands.clear();
    fates.clear();
    emit signalAccountReady(account);

    // finished is connected before quit is called, so the QThread's deleteLater cannot miss it;
    // the worker's own deleteLater is queued before the loop ends.
    QThread *own = thread();
    connect(own, &QThread::finished, own, &QObject::deleteLater);
    deleteLater();
    own->quit();
}
