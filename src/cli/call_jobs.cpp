// The window's jobs from the command line: the same commands built the same way and run
// as the window runs them, by a ProcessThread on a QThread of its own, with this tool's
// listener as the converter and the transporter.
#include "calls.h"
#include "cli_interrupt.h"
#include "cli_transporter.h"
#include "fit_options.h"

#include "commands/commands.h"
#include "commands/datafile.h"
#include "job/process_thread.h"
#include "commands/tempfile.h"
#include "converter/converter.h"
#include "drop/drop.h"
#include "kit/kit.h"
#include "drop/changed.h"
#include "plan/plan.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QThread>
#include <nlohmann/json.hpp>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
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
    bool convertCancelled() override { return interruptRequested(); }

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
        return CliNoAudioOutput;
    default:
        return CliNothingToSend;
    }
}

// Builds a job with `build` (given the job and the stop request), runs it as the window
// runs its jobs, on a QThread of its own, and says on stderr what became of it: the
// account of its files and, unless it was done, why not. dataFile names the all-data
// file of a load job, for its failures. A job that does not play stops at the stream
// WAV: at the output file, or in this run's temporary files, from where it is handed
// over to the caller under a name of its own, the one line on stdout.
int runJobOf(const std::function<void(ProcessThread *, const std::atomic<bool> *)> &build, bool play,
             const std::string &output, const std::string &device, const std::string &dataFile,
             std::future<TransporterOutputCheck> *check)
{
    int argc = 1;
    char name[] = "vorlane-cli";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    CliJob job;
    const bool plays = play && output.empty();
    if (plays)
        job.chooseOutput(device, check && check->valid() ? check->get() : Transporter::checkOutput(device));
    ProcessThread *worker = new ProcessThread(nullptr, &job, plays ? &job : nullptr);
    if (!output.empty())
        worker->setOutput(output);
    JobAccount account;
    QObject::connect(worker, &ProcessThread::signalAccountReady, &application,
                     [&account](const JobAccount &ended) { account = ended; });
    // A signal while the files are prepared still runs the job: it stops at once and
    // removes what was prepared.
    build(worker, interruptRequest());
    QThread *thread = new QThread(nullptr);
    worker->moveToThread(thread);
    QObject::connect(thread, &QObject::destroyed, &application, &QCoreApplication::quit);
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
    application.exec();

    for (const JobAccount::Entry &entry : account.entries())
        fprintf(stderr, "%s\n", JobAccount::line(entry).c_str());
    const JobResult outcome = account.result();
    if (outcome == JobResult::Done) {
        if (account.leftOutCount() > 0)
            fprintf(stderr, "vorlane-cli: sent %d of %zu: %d not sent\n", account.sentCount(),
                    account.entries().size(), account.leftOutCount());
        if (!plays && output.empty()) {
            char kept[1024];
            if (!tempfile_keep(job.stream.c_str(), kept, sizeof kept)[0]) {
                fprintf(stderr, "vorlane-cli: cannot keep the stream WAV: %s\n", strerror(errno));
                return CliNothingToSend;
            }
            printf("%s\n", kept);
        }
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

// Runs the job; whatever is left of this run's temporary files goes with it. check, when
// it holds one, is the output's check begun ahead.
int runJob(const std::function<void(ProcessThread *, const std::atomic<bool> *)> &build, bool play,
           const std::string &output, const std::string &device, const std::string &dataFile = std::string(),
           std::future<TransporterOutputCheck> *check = nullptr)
{
    const int result = runJobOf(build, play, output, device, dataFile, check);
    tempfile_cleanup();
    return result;
}

enum Option {
    OptionSlot = 1,
    OptionMode = 2,
    OptionFit = 4,
    OptionMemory = 8,
    OptionJson = 16,
    OptionJob = 32,     // --device, --no-play and -o/--output
    OptionKit = 64,     // --kit FILE and --all
    OptionChanged = 128,
};

struct JobArguments {
    int slot = 0;
    CommandSampleTransport::PreProcessorType mode = IMPORTER_MODE_DEFAULT;
    ImporterFit fit = {};
    bool noPlay = false;
    std::string output;
    bool help = false;
    std::string device;
    uint64_t memory = PlanSamplerMemoryBytes;
    bool json = false;
    std::string kit;
    bool all = false;
    bool changed = false;
    int given = 0; // the Options given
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

// A slot as the user wrote it: a whole number in 0..99.
bool parseSlot(const char *text, int *slot)
{
    return parseNumber(text, slot) && *slot >= 0 && *slot <= DropLastSlot;
}

bool parseMode(const char *text, CommandSampleTransport::PreProcessorType *mode)
{
    const int value = importer_mode_of(text);
    *mode = value;
    return value >= 0;
}

// Options may stand anywhere before a "--"; everything else is an operand. `options`
// says which options the call takes (--slot, --mode, the fitting options, ...); --help
// every call takes. A --device that names no output is a usage error too, found before
// anything is prepared.
bool parseArguments(int argc, char **argv, int options, JobArguments *out)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--") == 0) {
            out->operands.insert(out->operands.end(), argv + i + 1, argv + argc);
            break;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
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
        } else if ((options & OptionKit) && strcmp(arg, "--kit") == 0) {
            if (!hasValue || argv[i + 1][0] == '\0') {
                fprintf(stderr, "vorlane-cli %s: --kit needs a kit file\n", argv[0]);
                return false;
            }
            out->kit = argv[++i];
        } else if ((options & OptionKit) && strcmp(arg, "--all") == 0) {
            out->all = true;
        } else if ((options & OptionChanged) && strcmp(arg, "--changed") == 0) {
            out->changed = true;
            out->given |= OptionChanged;
        } else if ((options & OptionSlot) && strcmp(arg, "--slot") == 0) {
            out->given |= OptionSlot;
            if (!hasValue || !parseSlot(argv[++i], &out->slot)) {
                fprintf(stderr, "vorlane-cli %s: --slot needs a slot number from 0 to 99\n", argv[0]);
                return false;
            }
        } else if ((options & OptionMode) && strcmp(arg, "--mode") == 0) {
            out->given |= OptionMode;
            if (!hasValue || !parseMode(argv[++i], &out->mode)) {
                fprintf(stderr, "vorlane-cli %s: --mode needs default, x2 or x4\n", argv[0]);
                return false;
            }
        } else if (strncmp(arg, "--", 2) == 0) {
            const FitOption fit =
                (options & OptionFit) ? parseFitOption(argc, argv, &i, &out->fit, argv[0]) : FitNotOne;
            out->given |= fit == FitTaken ? OptionFit : 0;
            if (fit == FitTaken)
                continue;
            if (fit == FitNotOne)
                fprintf(stderr, "vorlane-cli %s: unknown option '%s'\n", argv[0], arg);
            return false;
        } else {
            out->operands.push_back(arg);
        }
    }
    return out->help || out->device.empty() || cliDeviceKnown(argv[0], out->device);
}

// What every job call's help ends with.
const char kJobHelp[] =
    "The job's stream is played at half of full scale, as the sampler expects, through\n"
    "the default audio output or the one that --device NAME|INDEX chooses (see\n"
    "'vorlane-cli devices'; one that matches no output is a usage error) as it is made,\n"
    "with the progress on stderr; no stream file is written. With --no-play the job\n"
    "stops at the stream WAV and prints its path; the file is then the caller's, and no\n"
    "later or concurrent run touches it. With -o FILE (--output FILE) the stream WAV is\n"
    "written to FILE, complete or not at all (written beside it and renamed into place;\n"
    "a symlink FILE keeps the link and replaces the file it points to), and not played.\n"
    "Temporary files lie in a directory of this run's own under $TMPDIR/Vorlane\n"
    "(/tmp/Vorlane without TMPDIR; when that is not this user's private directory,\n"
    "$XDG_RUNTIME_DIR/vorlane or $TMPDIR/vorlane-UID) and are removed when the job\n"
    "ends. Ctrl-C, SIGTERM or SIGHUP cancels the job in any phase within a quarter of\n"
    "a second and removes them; a second one ends the tool at once. stdout holds\n"
    "results only (the stream's path); -v (--verbose) shows the core's diagnostics\n"
    "and the audio libraries' own messages on stderr. '--' ends the options.\n"
    "Exit status 0 when done, 1 when there was nothing to send (the reasons on stderr),\n"
    "2 for a usage error (nothing sent), 3 when the audio output could not be opened\n"
    "or ran dry while playing (the files from there on are named), 4 when cancelled\n"
    "(each file arrived, cut off or not begun), 5 when sent but some files were left out\n"
    "(each named).\n";


std::vector<std::string> toStrings(const std::vector<const char *> &texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

// The plan as one JSON object on stdout. A name that is not UTF-8 is written with the
// replacement character where it is not, so that the output stays valid JSON.
void printPlanJson(const Plan &plan)
{
    // Times to the millisecond: more would only be the float arithmetic's noise.
    const auto milliseconds = [](double seconds) { return std::round(seconds * 1000) / 1000; };
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const PlanEntry &e : plan.files) {
        files.push_back({
            {"slot", e.slot >= 0 ? nlohmann::ordered_json(e.slot) : nullptr},
            {"file", e.file},
            {"sent", e.sent},
            {"reason", e.sent ? nullptr : nlohmann::ordered_json(e.reason)},
            {"frames", e.frames},
            {"sampleRate", e.sampleRate},
            {"bytes", e.bytes},
            {"seconds", milliseconds(e.seconds())},
        });
    }
    const nlohmann::ordered_json json = {
        {"files", files},
        {"totalBytes", plan.totalBytes},
        {"transferFrames", plan.transferFrames},
        {"transferSeconds", milliseconds(plan.transferSeconds())},
        {"memoryBytes", plan.memoryBytes},
        {"otherSlotsBytes", plan.otherSlotsBytes},
        {"unknownSlots", plan.unknownSlots},
        {"fits", plan.fits()},
        {"fitRate", plan.fitRate ? nlohmann::ordered_json(plan.fitRate) : nullptr},
    };
    printf("%s\n", json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

void printPlanText(const Plan &plan)
{
    for (const PlanEntry &e : plan.files) {
        const std::string slot = e.slot >= 0 ? std::to_string(e.slot) : std::string("-");
        const char *file = e.file.empty() ? "(to be empty)" : e.file.c_str();
        if (e.sent && e.file.empty())
            printf("%3s  %s  erase  %s\n", slot.c_str(), file, plan_format_time(e.seconds()).c_str());
        else if (e.sent)
            printf("%3s  %s  %.2f s  %u Hz  %u bytes  %s\n", slot.c_str(), file, e.duration(), e.sampleRate, e.bytes,
                   plan_format_time(e.seconds()).c_str());
        else
            printf("%3s  %s  not sent: %s\n", slot.c_str(), file, e.reason.c_str());
    }
    printf("total: %s, %llu of %llu bytes of the sampler's memory with the other slots (%s), transfer %s\n",
           plan.summary().c_str(), static_cast<unsigned long long>(plan.totalBytes + plan.otherSlotsBytes),
           static_cast<unsigned long long>(plan.memoryBytes), plan.fits() ? "fits" : "does not fit",
           plan_format_time(plan.transferSeconds()).c_str());
    printf("other slots: %llu bytes by the record; %d unknown, counted as empty\n",
           static_cast<unsigned long long>(plan.otherSlotsBytes), plan.unknownSlots);
    if (plan.fitRate)
        printf("fits at a rate of %u Hz (--rate %u)\n", plan.fitRate, plan.fitRate);
}

// What send and plan take: FILEs from --slot on, or with --kit the kit's slots.
bool checkSelection(const JobArguments &args, const char *call, const std::string &usage)
{
    if (!args.kit.empty() && (!args.operands.empty() || (args.given & (OptionSlot | OptionMode | OptionFit | OptionChanged)))) {
        fprintf(stderr, "vorlane-cli %s: --kit takes no FILE, --slot, --mode, fitting option or --changed: the kit says its slots\n%s",
                call, usage.c_str());
        return false;
    }
    if (args.kit.empty() && args.all) {
        fprintf(stderr, "vorlane-cli %s: --all goes with --kit\n%s", call, usage.c_str());
        return false;
    }
    if (args.kit.empty() && (args.operands.empty() || args.operands.size() > DropMaxFiles)) {
        fprintf(stderr, "vorlane-cli %s: give 1 to 100 files\n%s", call, usage.c_str());
        return false;
    }
    return true;
}

// The job's inputs prepared, and the record they were weighed against.
struct Selection {
    PreparedDrop drop;
    SamplerRecord record;
    int unchanged = 0; // inputs left out as unchanged
};

// Prepares the FILEs or the kit's slots; with --kit (unless --all) and with --changed,
// the slots the record says hold what would be sent are left out. False for a kit that
// cannot be read (the reason on stderr).
bool prepareSelection(const JobArguments &args, const char *call, const std::atomic<bool> *cancel, Selection *out)
{
    if (args.kit.empty()) {
        out->drop = drop_prepare(toStrings(args.operands), args.slot, args.mode, args.fit, {}, cancel);
    } else {
        std::vector<DropItem> items;
        std::string error;
        if (kit_read(args.kit, &items, &error) != KIT_OK) {
            fprintf(stderr, "vorlane-cli %s: %s\n", call, error.c_str());
            return false;
        }
        out->drop = drop_prepare_items(items, {}, cancel);
    }
    out->record = readRecord();
    if ((!args.kit.empty() && !args.all) || args.changed)
        out->unchanged = drop_leave_unchanged(&out->drop, out->record);
    return true;
}

template <class LoadCommand>
int loadAllData(int argc, char **argv, const char *fileName)
{
    const std::string usage =
        std::string("usage: vorlane-cli ") + argv[0] + " [--device NAME|INDEX] [--no-play] [-o FILE] [-v]\n";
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
    // A damaged record is set aside now, with its warning, rather than by the job.
    if (!args.noPlay && args.output.empty())
        readRecord();
    LoadCommand *command = new LoadCommand();
    const std::string dataFile = strchr(command->getCommandText(), ':') + 1;
    return runJob([command](ProcessThread *job, const std::atomic<bool> *) { job->add(command); }, !args.noPlay,
                  args.output, args.device, dataFile);
}

} // namespace

int callSend(int argc, char **argv)
{
    const std::string usage =
        std::string("usage: vorlane-cli send [--slot N] [--mode default|x2|x4] ") + kFitUsage +
        " [--changed]\n                        [--memory BYTES] [--device NAME|INDEX] [--no-play] [-o FILE] [-v] FILE...\n"
        "       vorlane-cli send --kit KIT.toml [--all] [--memory BYTES] [--device NAME|INDEX] [--no-play]\n"
        "                        [-o FILE] [-v]\n";
    JobArguments args;
    if (!parseArguments(argc, argv,
                        OptionSlot | OptionMode | OptionFit | OptionMemory | OptionJob | OptionKit | OptionChanged,
                        &args)) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Sends the FILEs like a drop on the window: FILE i goes to slot N + i (N from 0\n"
               "to 99, default 0), fitted and pre-processed with MODE (default: default); at\n"
               "most 100 FILEs, and none past slot 99. Sound files are read: .wav .aif .aiff\n"
               ".aifc .flac .ogg .oga .opus .mp3, in any case. A FILE that cannot be sent (of\n"
               "another kind, unreadable, not a regular file, at a rate the sampler does not\n"
               "take, too long) is left out and its slot left as it was; so is one that would\n"
               "carry the job's stream past 4 GiB of WAV, the longest one send makes (about\n"
               "6 h 46 min), to be sent in another job, while the FILEs after it that still\n"
               "fit are sent. At the end the account goes to stderr, one line per FILE:\n"
               "  slot N <- FILE\n"
               "  FILE: not sent: REASON\n"
               "With --changed, a FILE whose slot already holds exactly the sample it would\n"
               "send (the same sample data, rate and bits, by the record of the sampler: see\n"
               "'vorlane-cli slots') is not sent again.\n"
               "With --kit, the slots of the kit file KIT.toml are sent, each with the fitting\n"
               "and mode the kit gives it, but only those the record does not already hold\n"
               "as they would be sent now; a slot the kit sets to \"\" is erased unless the\n"
               "record says it is empty; --all sends every slot of the kit. A kit that cannot\n"
               "be read is a usage error, named with its line; a slot whose sound file is\n"
               "missing or unreadable is left out. When nothing has changed, nothing is\n"
               "played or written, and the exit status is 0.\n"
               "Before sending, the plan in short goes to stderr, with a warning when the\n"
               "samples and what the record says the other slots hold are more than the\n"
               "sampler's memory (BYTES, default %llu), and the rate at which they would\n"
               "fit; the job is sent all the same. A job that plays to its end is recorded.\n%s%s",
               usage.c_str(), static_cast<unsigned long long>(PlanSamplerMemoryBytes), kFitHelp, kJobHelp);
        return CliOk;
    }
    if (!checkSelection(args, "send", usage))
        return CliUsage;
    const int last = args.slot + static_cast<int>(args.operands.size()) - 1;
    if (args.kit.empty() && last > DropLastSlot) {
        fprintf(stderr, "vorlane-cli send: %zu files from slot %d would run to slot %d, past slot 99; nothing sent\n",
                args.operands.size(), args.slot, last);
        return CliUsage;
    }
    interruptCatch();
    // The output is checked while the files are prepared: the audio system's start takes a
    // good part of a tenth of a second, which would otherwise come before the first sound.
    std::future<TransporterOutputCheck> check;
    if (!args.noPlay && args.output.empty())
        check = std::async(std::launch::async, Transporter::checkOutput, args.device);
    // A signal stops the preparation within a few milliseconds; the job then ends at once
    // and removes what was prepared.
    Selection selection;
    if (!prepareSelection(args, "send", interruptRequest(), &selection))
        return CliUsage;
    PreparedDrop &drop = selection.drop;
    // The plan loads and compresses each file's item; the job then sends those very items.
    const Plan plan = drop_plan(&drop, selection.record, args.memory, interruptRequest());
    if (selection.unchanged > 0)
        fprintf(stderr, "%s\n", drop_unchanged_line(selection.unchanged).c_str());
    if (plan.sentCount() == 0 && selection.unchanged > 0) {
        // Nothing changed but what cannot be sent: no job, no stream, no sound.
        int leftOut = 0;
        for (size_t i = 0; i < drop.inputs.size(); ++i) {
            if (drop.inputs[i].unchanged)
                continue;
            const PlanEntry &entry = plan.files[i];
            fprintf(stderr, "%s\n", JobAccount::line({entry.file, entry.slot, entry.reason}).c_str());
            leftOut++;
        }
        drop_release(&drop);
        tempfile_cleanup();
        return leftOut > 0 ? CliSentWithLeftOut : CliOk;
    }
    if (plan.sentCount() > 0)
        fprintf(stderr, "sending %s\n", plan.summary().c_str());
    const std::string memoryWarning = plan.memoryWarning();
    if (!memoryWarning.empty())
        fprintf(stderr, "warning: %s\n", memoryWarning.c_str());
    return runJob([&drop](ProcessThread *job, const std::atomic<bool> *) { drop_give(&drop, job); }, !args.noPlay,
                  args.output, args.device, std::string(), &check);
}

int callPlan(int argc, char **argv)
{
    const std::string usage = std::string("usage: vorlane-cli plan [--slot N] [--mode default|x2|x4] ") + kFitUsage +
                              " [--memory BYTES]\n                        [--json] FILE...\n"
                              "       vorlane-cli plan --kit KIT.toml [--all] [--memory BYTES] [--json]\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionSlot | OptionMode | OptionFit | OptionMemory | OptionJson | OptionKit,
                        &args)) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Tells what 'send' would do with the same FILEs or kit, without sending: one\n"
               "line per FILE (per slot of the kit) with its slot, its playing time, its\n"
               "sample rate, the bytes the sampler stores and its transfer time, or why it\n"
               "would not be sent (as 'send' would leave it out; \"unchanged: ...\" for a slot\n"
               "of the kit that the record of the sampler says holds it already; --all plans\n"
               "every slot); then the totals:\n"
               "the bytes with what the record says the other slots hold, against the\n"
               "sampler's memory (BYTES, default %llu), the time of the whole transfer, the\n"
               "other slots' bytes and how many of them are unknown (counted as empty; preset\n"
               "and interrupted slots count as unknown), and, when it does not fit, the\n"
               "highest rate at which every sample resampled to it would fit (--rate).\n"
               "--json prints the same as one JSON object.\n%s"
               "Exit status 0, or 2 for a usage error (a kit that cannot be read among them).\n",
               usage.c_str(), static_cast<unsigned long long>(PlanSamplerMemoryBytes), kFitHelp);
        return CliOk;
    }
    if (!checkSelection(args, "plan", usage))
        return CliUsage;
    Selection selection;
    if (!prepareSelection(args, "plan", nullptr, &selection))
        return CliUsage;
    const Plan plan = drop_plan(&selection.drop, selection.record, args.memory);
    drop_release(&selection.drop);
    tempfile_cleanup();
    if (args.json)
        printPlanJson(plan);
    else
        printPlanText(plan);
    return CliOk;
}

int callErase(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli erase N [--device NAME|INDEX] [--no-play] [-o FILE] [-v]\n";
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
    if (args.operands.size() != 1) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (!parseSlot(args.operands[0], &slot)) {
        fprintf(stderr, "vorlane-cli erase: '%s' is not a slot number from 0 to 99; nothing sent\n", args.operands[0]);
        return CliUsage;
    }
    interruptCatch();
    if (!args.noPlay && args.output.empty())
        readRecord();
    return runJob([slot](ProcessThread *job, const std::atomic<bool> *) { job->add(new CommandSampleErase(slot)); },
                  !args.noPlay, args.output, args.device);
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
