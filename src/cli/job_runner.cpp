// The job runner: the window's jobs from the command line, the same commands built the
// same way and run as the window runs them, by a ProcessThread on a QThread of its own,
// with this tool's listener as the converter and the transporter.
#include "job_runner.h"

#include "calls.h"
#include "cli_interrupt.h"
#include "cli_transporter.h"

#include "commands/datafile.h"
#include "commands/tempfile.h"
#include "converter/converter.h"

#include <QCoreApplication>
#include <QThread>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include <vector>

namespace {

// The converter and the transporter of a job of this tool: the transport's progress goes
// to stderr, and Ctrl-C, SIGTERM or SIGHUP stops the job in any phase.
class CliJob : public Converter, public CliTransporter
{
public:
    CliJob() : CliTransporter(stderr) {}

    int execute(const char *outPath, std::vector<Command *> commands) override
    {
        stream = outPath;
        return Converter::execute(outPath, commands);
    }
    using CliTransporter::execute;

    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    bool convertCancelled() override { return cli_interrupt_requested(); }

    // Written by the job's thread, read once the job has ended (the end reaches the
    // reader through Qt's event queue).
    std::string stream;
};

// The exit code of a job that ended so.
int exitCode(const JobAccount &account)
{
    switch (account.result()) {
    case JobResult::Done:
        return account.leftOutCount() > 0 ? CliSentWithLeftOut : CliOk;
    case JobResult::Stopped:
        return CliCancelled;
    case JobResult::StreamNotLoaded:
    case JobResult::AudioOutputNotOpened:
    case JobResult::OutputRanDry:
    case JobResult::SamplerBusy:
    case JobResult::SamplerLockUnusable:
    case JobResult::OutputStopped:
        return CliNoAudioOutput;
    default:
        return CliNothingToSend;
    }
}

// cli_run_job but for the temporary files.
int runJobOf(const std::function<void(ProcessThread *, const std::atomic<bool> *)> &build, bool play,
             const std::string &output, const std::string &device, const std::string &dataFile,
             std::future<TransporterOutputCheck> *check, bool wait)
{
    int argc = 1;
    char name[] = "vorlane-cli";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    CliJob job;
    const bool plays = play && output.empty();
    if (plays && check && check->valid()) {
        // A stop while the output is still being checked does not wait for the check: the
        // job stops before it plays, and needs no output.
        while (check->wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && !cli_interrupt_requested())
            ;
        if (check->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            job.chooseOutput(device, check->get());
    } else if (plays) {
        job.chooseOutput(device, Transporter::checkOutput(device));
    }
    ProcessThread *worker = new ProcessThread(nullptr, &job, plays ? &job : nullptr);
    if (!output.empty())
        worker->setOutput(output);
    worker->setWaitForSampler(wait);
    JobAccount account;
    QObject::connect(worker, &ProcessThread::signalAccountReady, &application,
                     [&account](const JobAccount &ended) { account = ended; });
    // Said on the job's thread, at once: the main thread is waiting in its event loop.
    QObject::connect(
        worker, &ProcessThread::signalWaitingForSampler, worker,
        [wait](const QString &holder) {
            fprintf(stderr, "vorlane-cli: %s\n", job_waiting_words(holder.toStdString(), wait).c_str());
        },
        Qt::DirectConnection);
    // A signal while the files are prepared still runs the job: it stops at once and
    // removes what was prepared.
    build(worker, cli_interrupt_request());
    QThread *thread = new QThread(nullptr);
    worker->moveToThread(thread);
    QObject::connect(thread, &QObject::destroyed, &application, &QCoreApplication::quit);
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
    application.exec();

    for (const JobAccount::Entry &entry : account.entries())
        fprintf(stderr, "%s\n", JobAccount::line(entry, account.writtenOnly()).c_str());
    // The send happened all the same: the exit code says so, the warning that the record
    // is behind.
    const std::string behind = job_record_warning(account.recordOutcome());
    if (!behind.empty())
        fprintf(stderr, "vorlane-cli: warning: %s\n", behind.c_str());
    cli_warn_record_findings(account.recordOutcome().findings);
    const JobResult outcome = account.result();
    if (outcome == JobResult::Done) {
        if (account.leftOutCount() > 0)
            fprintf(stderr, account.writtenOnly() ? "vorlane-cli: wrote %d of %zu into the stream: %d not sent\n"
                                                  : "vorlane-cli: sent %d of %zu: %d not sent\n",
                    account.sentCount(), account.entries().size(), account.leftOutCount());
        if (!plays && output.empty()) {
            char kept[1024];
            if (!tempfile_keep(job.stream.c_str(), kept, sizeof kept)[0]) {
                fprintf(stderr, "vorlane-cli: cannot keep the stream WAV: %s\n", strerror(errno));
                return CliNothingToSend;
            }
            printf("%s\n", kept);
        }
    } else if (outcome == JobResult::SamplerBusy) {
        // Said already, as it happened.
    } else if (outcome == JobResult::Stopped) {
        // A transport stopped while playing has said so already.
        if (!job.endShown())
            fprintf(stderr, "transport cancelled\n");
    } else if (outcome == JobResult::DataFileMissing) {
        // A file found nowhere is named in the first directory looked in.
        const size_t slash = dataFile.rfind('/');
        char searched[4096];
        datafile_directories(dataFile.substr(0, slash).c_str(), searched, sizeof searched);
        fprintf(stderr, "vorlane-cli: %s: %s; looked in %s\n", dataFile.substr(slash + 1).c_str(),
                job_result_reason(outcome).c_str(), searched);
    } else if (outcome == JobResult::DataFileUnusable) {
        fprintf(stderr, "vorlane-cli: %s: %s\n", dataFile.c_str(), job_result_reason(outcome).c_str());
    } else {
        fprintf(stderr, "vorlane-cli: %s\n", account.failure().c_str());
    }
    return exitCode(account);
}

} // namespace

int cli_run_job(const std::function<void(ProcessThread *, const std::atomic<bool> *)> &build, bool play,
                const std::string &output, const std::string &device, const std::string &dataFile,
                std::future<TransporterOutputCheck> *check, bool wait)
{
    const int result = runJobOf(build, play, output, device, dataFile, check, wait);
    tempfile_cleanup();
    // The audio system's start, which the check of the output began, cannot be stopped,
    // and the check's end would be waited for on the way out: a job stopped while it went
    // on ends the tool without it.
    if (check && check->valid() && check->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        fflush(stdout);
        fflush(stderr);
        _exit(result);
    }
    return result;
}
