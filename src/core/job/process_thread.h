// The job: loads its commands, plays their stream as it is made, records what arrives, accounts.
#ifndef VORLANE_PROCESS_THREAD_H
#define VORLANE_PROCESS_THREAD_H

#include "job/job_account.h"
#include "converter/command.h"
#include "converter/converter.h"
#include "transporter/transporter.h"

#include <QObject>
#include <QString>

#include <string>
#include <utility>
#include <vector>

// One job: loads its commands' items and plays their stream as the encoder makes it,
// or (given no transporter, or an output file) writes the stream WAV instead. It is made
// with new, given its commands, moved to a QThread of its own and run there by invoking
// its slot "run" by name:
//
//     ProcessThread *worker = new ProcessThread(nullptr, this, this);
//     worker->add(new CommandSampleErase(slot));
//     QThread *thread = new QThread(nullptr);
//     worker->moveToThread(thread);
//     connect(thread, &QThread::finished, this, ...);  // the job has ended
//     thread->start(QThread::InheritPriority);
//     QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
//
// The engines' listener operations are called on the job's thread.
//
// Every job ends with signalAccountReady, emitted on the job's thread just before it
// quits: the outcome (played, stopped, or the real cause of a failure) and, for each
// dropped file, whether it was sent into its slot or why not. A job that played knows
// where each item lies in its stream, so a transport that ended early says of each file
// whether it arrived (its last frame and the gap after it left the output), was cut off
// while it played (its slot may hold a damaged sample), or had not begun. A stop
// requested through the converter's convertCancelled (or the transporter's
// transporterCancelled and transporterProgress) ends the job within a few milliseconds
// in any phase, and nothing more is sent.
//
// How a job ends: when run returns, the job's thread quits, so QThread::finished comes
// once for every job, whatever became of it, right after its account. The
// transporter's listener hears only of a transport that really takes place:
//  - loaded and played, stopped while playing, or the output ran dry:
//    transporterStarted, the reports and transporterFinished;
//  - nothing loaded (no command, every source refused, stopped before the transport):
//    no transporter call at all;
//  - the audio output not opened: transporterStarted, no transporterFinished.
//
// Nothing of a job outlives it. A job that plays writes no stream file. Before its
// thread quits, run removes the temporary WAVs of its sample commands, the files it
// made and no others, and deletes the commands; after finished, the worker and the
// QThread delete themselves (deleteLater: the QThread in the thread that made it, whose
// event loop must be running).
//
// A job that plays holds the sampler's lock (sampler_lock.h) while it plays: a second
// job waits for the first, telling signalWaitingForSampler once (or, with
// setWaitForSampler(false), ends as SamplerBusy without playing). It tells the record of
// the sampler what its slots hold through a record writer (record_writer.h) of its own:
// each item's slot is interrupted before the item's first frame can leave the output and
// holds the item once its last frame has, so that a job killed at any moment leaves each
// slot as it was, interrupted, or holding the new item. The account is given once the
// writer has recorded what it could; what it could not is in the account's
// recordOutcome. A stream that is not played changes nothing.
//
// A job without a transporter (null) stops at the stream WAV and leaves that file to
// the caller: at the output set with setOutput, else under a new temporary name of this
// run that the caller learns from the converter's execute (and may hand on with
// tempfile_keep; otherwise it goes with the run's other temporary files).
class ProcessThread : public QObject
{
    Q_OBJECT

public:
    ProcessThread(QObject *parent, Converter *converter, Transporter *transporter);
    ~ProcessThread() override;

    // The job takes the command over. A sample command whose file could not be prepared
    // goes straight into the account as left out.
    void add(Command *command);
    // Writes the stream to path (complete or not at all; a file there is replaced only
    // by a complete stream) instead of a temporary file, and does not play it.
    void setOutput(const std::string &path);
    // Accounts for a file that got no command.
    void leaveOut(const std::string &file, int slot, const std::string &reason);
    // Whether a job that finds another one playing into the sampler waits for it (the
    // default) or ends at once.
    void setWaitForSampler(bool wait) { waitForSampler = wait; }
    // Whether the job has anything to convert.
    bool hasCommands() const { return !commands.empty(); }
    // The account so far; complete once signalAccountReady has come.
    const JobAccount &getAccount() const { return account; }

signals:
    void signalAccountReady(const JobAccount &account);
    // Another job plays into the sampler: what it plays ("slots 10-12"; may be empty).
    // Once, on the job's thread, before this one waits (or ends, not to wait).
    void signalWaitingForSampler(const QString &holder);

public slots:
    void run();

private:
    JobResult convert(const char *stream);
    JobResult play();
    void settleAccount();
    // The reason of a file whose item was cut off or had not begun when the transport ended.
    std::string cutOffReason(Command *command, ItemFate fate) const;
    void noteOutputFailed(JobResult outcome);

    Converter *converter;
    Transporter *transporter;
    std::vector<Command *> commands;
    std::string output;
    bool waitForSampler = true;
    JobAccount account;
    // For each entry of the account, the command that carries its file (null when none).
    std::vector<Command *> entryCommands;
    // Of a job that played, for each command whose item was in the stream, what became
    // of it; empty when nothing played.
    std::vector<std::pair<Command *, ItemFate>> fates;
};

#endif
