/*
 * Runs one job on a worker thread. The added commands are converted into a stream file, which is
 * played and then removed unless an output path was set, and the per-file JobAccount is then
 * settled and emitted. add() keeps entryCommands in step with the account's entries, with a null
 * for each file left out, so settleAccount reaches entry i's command by index. run() deletes the
 * commands and then the object itself.
 */
#include "commands/process_thread.h"

#include "commands/commands.h"
#include "commands/tempfile.h"

#include <QThread>
#include <stdio.h>
#include <unistd.h>

ProcessThread::ProcessThread(QObject *parent, Converter *converter, Transporter *transporter)
    : QObject(parent), converter(converter), transporter(transporter)
{
    // Registering JobAccount lets signalAccountReady carry it by value across threads through a
    // queued connection.
    qRegisterMetaType<JobAccount>();
}

ProcessThread::~ProcessThread()
{
    for (Command *command : commands)
        delete command;
}

void ProcessThread::add(Command *command)
{
    CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
    // A sample that has already failed goes into the account as not sent and never reaches the
    // converter.
    if (sample && !sample->getFailure().empty()) {
        leaveOut(sample->getPath(), sample->getNumber(), sample->getFailure());
        delete command;
        return;
    }
    if (sample) {
        // The empty reason marks the file as sent for now; settleAccount replaces it if the
        // converter refused the item or the job failed.
        account.add(sample->getPath(), sample->getNumber(), std::string());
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

JobOutcome ProcessThread::convert(const char *stream)
{
    // Stopped while its files were prepared.
    if (converter->convertCancelled())
        return JobOutcome::Stopped;
    // Results with no case here, such as ConvertNothingAccepted, fall through to the loop, where
    // the first command refused over its data file names the outcome.
    switch (converter->execute(stream, commands)) {
    case Converter::ConvertOk:
        return JobOutcome::Done;
    case Converter::ConvertCancelled:
        return JobOutcome::Stopped;
    case Converter::ConvertNoMemory:
        return JobOutcome::OutOfMemory;
    case Converter::ConvertNotWritten:
        return jobOutcomeNotWritten(converter->storeError());
    case Converter::ConvertRefused:
        // Only an all-data file too small for the sampler makes the encoder refuse all.
        return JobOutcome::DataFileUnusable;
    }
    for (Command *command : commands) {
        if (command->refusal() == Converter::ReasonDataFileMissing)
            return JobOutcome::DataFileMissing;
        if (command->refusal() == Converter::ReasonDataFileUnreadable)
            return JobOutcome::DataFileUnusable;
    }
    return JobOutcome::NothingToSend;
}

JobOutcome ProcessThread::play(const char *stream)
{
    // A stop that came after the last look of the conversion.
    if (converter->convertCancelled())
        return JobOutcome::Stopped;
    switch (transporter->execute(stream)) {
    case Transporter::TransportPlayed:
        return JobOutcome::Done;
    case Transporter::TransportStopped:
        return JobOutcome::Stopped;
    case Transporter::TransportStreamNotLoaded:
        return JobOutcome::StreamNotLoaded;
    }
    return JobOutcome::AudioOutputNotOpened;
}

// A file whose item the converter took was sent when the job was done; when the job
// failed or was stopped, it shares the job's fate.
void ProcessThread::settleAccount()
{
    const std::string fate = jobOutcomeReason(account.outcome());
    for (size_t i = 0; i < entryCommands.size(); ++i) {
        Command *command = entryCommands[i];
        if (!command)
            continue;
        // A command's own refusal wins over the job's fate. With a Done job and no refusal, the
        // empty reason stays, so the file counts as sent.
        if (command->refusal())
            account.settle(i, command->refusal());
        else if (account.outcome() != JobOutcome::Done)
            account.settle(i, fate);
    }
}

void ProcessThread::run()
{
    char stream[1024];
    // Only a temporary stream is played, and it is unlinked afterwards whatever the outcome; a
    // given output path keeps its file.
    const bool plays = transporter && output.empty();
    if (output.empty())
        tempfile_create(stream, sizeof stream);
    else if (snprintf(stream, sizeof stream, "%s", output.c_str()) >= static_cast<int>(sizeof stream))
        stream[0] = '\0'; // never a cut-off name
    // An empty name, from a failed temporary file or an output path too long for the buffer, skips
    // conversion.
    JobOutcome outcome = stream[0] ? convert(stream) : JobOutcome::TemporaryDirectoryUnusable;
    if (plays) {
        if (outcome == JobOutcome::Done)
            outcome = play(stream);
        unlink(stream);
    }
    // The outcome must be set before settleAccount runs, because settleAccount reads it.
    account.setOutcome(outcome);
    settleAccount();

    for (Command *command : commands) {
        CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
        if (sample && sample->getTemporaryFile()[0])
            unlink(sample->getTemporaryFile());
        delete command;
    }
    // Clearing both lists keeps the destructor from deleting the commands a second time.
    commands.clear();
    entryCommands.clear();
    emit signalAccountReady(account);

    // Deletion of this object and of its thread is arranged before the thread is told to quit, so
    // nothing may touch the object once run returns.
    QThread *own = thread();
    connect(own, &QThread::finished, own, &QObject::deleteLater);
    deleteLater();
    own->quit();
}
