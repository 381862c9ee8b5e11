// The window's jobs from the command line: the same commands built the same way and run
// as the window runs them, by a ProcessThread on a QThread of its own, with this tool's
// listener as the converter and the transporter.
#include "calls.h"
#include "cli_interrupt.h"
#include "cli_transporter.h"
#include "fit_options.h"

#include "commands/commands.h"
#include "commands/process_thread.h"
#include "commands/tempfile.h"
#include "converter/converter.h"
#include "plan/drop.h"
#include "plan/plan.h"

#include <QCoreApplication>
#include <QThread>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The conversion side of a job. Its progress is not shown on the command line: the
// driver prints its own diagnostics. The job's thread notes the outcome; it is read once
// the job has ended, and the end reaches the reader through Qt's event queue.
class CliConverter : public Converter
{
public:
    int execute(const char *outPath, std::vector<Command *> commands) override
    {
        stream = outPath;
        const int result = Converter::execute(outPath, commands);
        converted = result == 0;
        return result;
    }
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}

    std::string stream;
    bool converted = false;
};

// A job that plays: the transport shows its progress on stderr and stops on Ctrl-C.
class CliJob : public CliConverter, public CliTransporter
{
public:
    CliJob() : CliTransporter(stderr) {}

    using CliConverter::execute;
    // A signal that came while converting stops the job before its transport starts.
    int execute(const char *wavPath) override
    {
        if (interruptRequested())
            return 0;
        const int result = CliTransporter::execute(wavPath);
        outputFailed = result != 0;
        return result;
    }

    bool outputFailed = false;
};

// Runs the commands as one job and returns once the job has been released.
void runJob(Converter *converter, Transporter *transporter, const std::vector<Command *> &commands,
            const std::string &output)
{
    int argc = 1;
    char name[] = "vorlane-cli";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    ProcessThread *worker = new ProcessThread(nullptr, converter, transporter);
    for (Command *command : commands)
        worker->add(command);
    if (!output.empty())
        worker->setOutput(output);
    QThread *thread = new QThread(nullptr);
    worker->moveToThread(thread);
    QObject::connect(thread, &QObject::destroyed, &application, &QCoreApplication::quit);
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
    application.exec();
}

int nothingToSend()
{
    fprintf(stderr, "vorlane-cli: nothing to send\n");
    return CliNothingToSend;
}

// The job of these commands, to its exit code. A job that does not play stops at the
// stream WAV: at the output file, or in this run's temporary files, from where it is
// handed over to the caller under a name of its own, which is printed. A signal ends
// the job early; whatever it had made of its own is then removed.
int runJobOf(const std::vector<Command *> &commands, bool play, const std::string &output,
             const std::string &device)
{
    if (interruptRequested()) {
        for (Command *command : commands)
            delete command;
        return CliCancelled;
    }
    if (!play || !output.empty()) {
        CliConverter converter;
        runJob(&converter, nullptr, commands, output);
        if (interruptRequested())
            return CliCancelled;
        if (!converter.converted)
            return nothingToSend();
        if (!output.empty())
            return CliOk;
        char kept[1024];
        if (!tempfile_keep(converter.stream.c_str(), kept, sizeof kept)[0]) {
            fprintf(stderr, "vorlane-cli: cannot keep the stream WAV: %s\n", strerror(errno));
            return nothingToSend();
        }
        printf("%s\n", kept);
        return CliOk;
    }
    CliJob job;
    job.chooseOutput(device);
    runJob(&job, &job, commands, output);
    if (interruptRequested())
        return CliCancelled;
    if (!job.converted)
        return nothingToSend();
    return job.outputFailed ? CliNoAudioOutput : CliOk;
}

// Runs the job; whatever is left of this run's temporary files goes with it.
int runCommands(const std::vector<Command *> &commands, bool play, const std::string &output,
                const std::string &device)
{
    const int result = runJobOf(commands, play, output, device);
    tempfile_cleanup();
    return result;
}

enum Option {
    OptionSlot = 1,
    OptionMode = 2,
    OptionFit = 4,
    OptionMemory = 8,
    OptionJson = 16,
    OptionJob = 32, // --device, --no-play and -o/--output
};

struct JobArguments {
    int slot = 0;
    CommandSampleTransport::PreProcessorType mode = CommandSampleTransport::TypeDefault;
    IMPORTER_FIT fit = {};
    bool noPlay = false;
    std::string output;
    bool help = false;
    std::string device;
    uint64_t memory = PlanSamplerMemoryBytes;
    bool json = false;
    std::vector<const char *> operands;
};

bool parseBytes(const char *text, uint64_t *value)
{
    char *end;
    errno = 0;
    const unsigned long long number = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return false;
    *value = number;
    return true;
}

bool parseNumber(const char *text, int *value)
{
    char *end;
    errno = 0;
    const long number = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < INT_MIN || number > INT_MAX)
        return false;
    *value = static_cast<int>(number);
    return true;
}

bool parseMode(const char *text, CommandSampleTransport::PreProcessorType *mode)
{
    if (strcmp(text, "default") == 0)
        *mode = CommandSampleTransport::TypeDefault;
    else if (strcmp(text, "x2") == 0)
        *mode = CommandSampleTransport::TypeTimeStretch2;
    else if (strcmp(text, "x4") == 0)
        *mode = CommandSampleTransport::TypeTimeStretch4;
    else
        return false;
    return true;
}

// Options may stand anywhere; everything else is an operand. `options` says which
// options the call takes (--slot, --mode, the fitting options, ...); --help every call
// takes.
bool parseArguments(int argc, char **argv, int options, JobArguments *out)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            out->help = true;
        } else if ((options & OptionJob) && strcmp(arg, "--no-play") == 0) {
            out->noPlay = true;
        } else if ((options & OptionJob) && (strcmp(arg, "-o") == 0 || strcmp(arg, "--output") == 0)) {
            if (!hasValue || argv[i + 1][0] == '\0') {
                fprintf(stderr, "vorlane-cli %s: %s needs a file\n", argv[0], arg);
                return false;
            }
            out->output = argv[++i];
        } else if ((options & OptionJob) && strcmp(arg, "--device") == 0) {
            if (!hasValue || !*argv[i + 1]) {
                fprintf(stderr, "vorlane-cli %s: --device needs a name or an index (see 'vorlane-cli devices')\n",
                        argv[0]);
                return false;
            }
            out->device = argv[++i];
        } else if ((options & OptionMemory) && strcmp(arg, "--memory") == 0) {
            if (!hasValue || !parseBytes(argv[++i], &out->memory)) {
                fprintf(stderr, "vorlane-cli %s: --memory needs a number of bytes\n", argv[0]);
                return false;
            }
        } else if ((options & OptionJson) && strcmp(arg, "--json") == 0) {
            out->json = true;
        } else if ((options & OptionSlot) && strcmp(arg, "--slot") == 0) {
            if (!hasValue || !parseNumber(argv[++i], &out->slot)) {
                fprintf(stderr, "vorlane-cli %s: --slot needs a number\n", argv[0]);
                return false;
            }
        } else if ((options & OptionMode) && strcmp(arg, "--mode") == 0) {
            if (!hasValue || !parseMode(argv[++i], &out->mode)) {
                fprintf(stderr, "vorlane-cli %s: --mode needs default, x2 or x4\n", argv[0]);
                return false;
            }
        } else if (strncmp(arg, "--", 2) == 0) {
            const FitOption fit =
                (options & OptionFit) ? parseFitOption(argc, argv, &i, &out->fit, argv[0]) : FitNotOne;
            if (fit == FitTaken)
                continue;
            if (fit == FitNotOne)
                fprintf(stderr, "vorlane-cli %s: unknown option '%s'\n", argv[0], arg);
            return false;
        } else {
            out->operands.push_back(arg);
        }
    }
    return true;
}

// What every job call's help ends with.
const char kJobHelp[] =
    "The job's stream WAV is played through the default audio output (or the one that\n"
    "--device NAME|INDEX chooses, see 'vorlane-cli devices') with the progress on\n"
    "stderr. With --no-play the job stops at the stream WAV and prints its path; the\n"
    "file is then the caller's, and no later or concurrent run touches it. With\n"
    "-o FILE (--output FILE) the stream WAV is written to FILE, complete or not at all\n"
    "(written beside it and renamed into place; a symlink FILE keeps the link and\n"
    "replaces the file it points to), and not played.\n"
    "Temporary files lie in a directory of this run's own under /tmp/Vorlane (or, when\n"
    "that is not this user's private directory, $XDG_RUNTIME_DIR/vorlane or\n"
    "/tmp/vorlane-UID) and are removed when the job ends. Ctrl-C, SIGTERM or SIGHUP\n"
    "cancels the job and removes them; a second one ends the tool at once.\n"
    "Exit status 0 when done, 1 when there was nothing to send, 2 for a usage error,\n"
    "3 when the audio output could not be opened, 4 when cancelled.\n";

// The conversion driver names every file it loads on stdout, which holds only results
// while a plan is made.
class QuietStdout
{
public:
    QuietStdout()
    {
        fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved;
};

Plan planDrop(const PreparedDrop &drop, uint64_t memory)
{
    QuietStdout quiet;
    return plan_job(drop.inputs, memory);
}

std::string jsonString(const std::string &text)
{
    std::string json = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

void printPlanJson(const Plan &plan)
{
    printf("{\"files\": [");
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const PlanEntry &e = plan.files[i];
        printf("%s\n  {\"slot\": %s, \"file\": %s, \"sent\": %s, \"reason\": %s, \"frames\": %u, "
               "\"sampleRate\": %u, \"bytes\": %u, \"seconds\": %.3f}",
               i ? "," : "", e.slot >= 0 ? std::to_string(e.slot).c_str() : "null", jsonString(e.file).c_str(), e.sent ? "true" : "false",
               e.sent ? "null" : jsonString(e.reason).c_str(), e.frames, e.sampleRate, e.bytes, e.seconds());
    }
    printf("\n ],\n \"totalBytes\": %llu, \"transferFrames\": %u, \"transferSeconds\": %.3f, "
           "\"memoryBytes\": %llu, \"fits\": %s}\n",
           static_cast<unsigned long long>(plan.totalBytes), plan.transferFrames, plan.transferSeconds(),
           static_cast<unsigned long long>(plan.memoryBytes), plan.fits() ? "true" : "false");
}

void printPlanText(const Plan &plan)
{
    for (const PlanEntry &e : plan.files) {
        const std::string slot = e.slot >= 0 ? std::to_string(e.slot) : std::string("-");
        if (e.sent)
            printf("%3s  %s  %.2f s  %u Hz  %u bytes  %s\n", slot.c_str(), e.file.c_str(), e.duration(),
                   e.sampleRate, e.bytes, plan_format_time(e.seconds()).c_str());
        else
            printf("%3s  %s  not sent: %s\n", slot.c_str(), e.file.c_str(), e.reason.c_str());
    }
    printf("total: %s, %llu of %llu bytes of the sampler's memory (%s), transfer %s\n", plan.summary().c_str(),
           static_cast<unsigned long long>(plan.totalBytes), static_cast<unsigned long long>(plan.memoryBytes),
           plan.fits() ? "fits" : "does not fit", plan_format_time(plan.transferSeconds()).c_str());
}

std::vector<std::string> toStrings(const std::vector<const char *> &texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

template <class LoadCommand>
int loadAllData(int argc, char **argv, const char *fileName)
{
    const std::string usage =
        std::string("usage: vorlane-cli ") + argv[0] + " [--device NAME|INDEX] [--no-play] [-o FILE]\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionJob, &args) || !args.operands.empty()) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Replaces all slots with %s, like the window's load button. The file\n"
               "is taken from the executable's directory, else from ~/.local/share/vorlane\n"
               "or /usr/share/vorlane (see vorlane-cli(1)); nothing is sent when it is missing.\n%s",
               usage.c_str(), fileName, kJobHelp);
        return CliOk;
    }
    interruptCatch();
    return runCommands({new LoadCommand()}, !args.noPlay, args.output, args.device);
}

} // namespace

int callSend(int argc, char **argv)
{
    const std::string usage = std::string("usage: vorlane-cli send [--slot N] [--mode default|x2|x4] ") + kFitUsage +
                              " [--memory BYTES]\n                        [--device NAME|INDEX] [--no-play] [-o FILE] FILE...\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionSlot | OptionMode | OptionFit | OptionMemory | OptionJob, &args)) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Sends the FILEs like a drop on the window: every sound file (.wav .aif .aiff\n"
               ".aifc .flac .ogg .oga .opus .mp3, in any case; others are skipped) is fitted\n"
               "and pre-processed with MODE (default: default) into a sample for the next\n"
               "slot, from N (default 0) upward; at most 100 FILEs.\n"
               "Before sending, the plan in short goes to stderr, with a warning when the\n"
               "samples are more than the sampler's memory (BYTES, default %llu); the\n"
               "job is sent all the same, as the sampler may hold less than it can.\n%s%s",
               usage.c_str(), static_cast<unsigned long long>(PlanSamplerMemoryBytes), kFitHelp, kJobHelp);
        return CliOk;
    }
    if (args.operands.empty() || args.operands.size() > 100) {
        fprintf(stderr, "vorlane-cli send: give 1 to 100 files\n%s", usage.c_str());
        return CliUsage;
    }
    interruptCatch();
    // A signal stops the preparation between two files.
    const PreparedDrop drop = prepare_drop(toStrings(args.operands), args.slot, args.mode, args.fit,
                                           [](int, int) { return !interruptRequested(); });
    const Plan plan = planDrop(drop, args.memory);
    if (plan.sentCount() > 0)
        fprintf(stderr, "sending %s\n", plan.summary().c_str());
    const std::string memoryWarning = plan.memoryWarning();
    if (!memoryWarning.empty())
        fprintf(stderr, "warning: %s\n", memoryWarning.c_str());
    return runCommands(drop.commands, !args.noPlay, args.output, args.device);
}

int callPlan(int argc, char **argv)
{
    const std::string usage = std::string("usage: vorlane-cli plan [--slot N] [--mode default|x2|x4] ") + kFitUsage +
                              " [--memory BYTES]\n                        [--json] FILE...\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionSlot | OptionMode | OptionFit | OptionMemory | OptionJson, &args)) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Tells what 'send' would do with the same FILEs, without sending: one line per\n"
               "FILE with its slot, its playing time, its sample rate, the bytes the sampler\n"
               "stores and its transfer time, or why it would not be sent; then the totals:\n"
               "the bytes against the sampler's memory (BYTES, default %llu) and the\n"
               "time of the whole transfer. --json prints the same as one JSON object.\n%s"
               "Exit status 0, or 2 for a usage error.\n",
               usage.c_str(), static_cast<unsigned long long>(PlanSamplerMemoryBytes), kFitHelp);
        return CliOk;
    }
    if (args.operands.empty() || args.operands.size() > 100) {
        fprintf(stderr, "vorlane-cli plan: give 1 to 100 files\n%s", usage.c_str());
        return CliUsage;
    }
    Plan plan;
    {
        // The reasons for refusals are in the plan.
        QuietStdout quiet;
        PreparedDrop drop = prepare_drop(toStrings(args.operands), args.slot, args.mode, args.fit);
        plan = plan_job(drop.inputs, args.memory);
        release_drop(&drop);
    }
    tempfile_cleanup();
    if (args.json)
        printPlanJson(plan);
    else
        printPlanText(plan);
    return CliOk;
}

int callErase(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli erase N [--device NAME|INDEX] [--no-play] [-o FILE]\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionJob, &args)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Erases slot N (0..99) like the window's erase button.\n%s",
               usage, kJobHelp);
        return CliOk;
    }
    int slot;
    if (args.operands.size() != 1 || !parseNumber(args.operands[0], &slot)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    interruptCatch();
    return runCommands({new CommandSampleErase(slot)}, !args.noPlay, args.output, args.device);
}

int callLoadEmpty(int argc, char **argv)
{
    return loadAllData<CommandLoadEmpty>(argc, argv, "all_sample_empty.alldata");
}

int callLoadPreset(int argc, char **argv)
{
    return loadAllData<CommandLoadPreset>(argc, argv, "all_sample_preset.alldata");
}

bool parseSendMode(const char *text, int *type)
{
    CommandSampleTransport::PreProcessorType mode;
    if (!parseMode(text, &mode))
        return false;
    *type = mode;
    return true;
}
