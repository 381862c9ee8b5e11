// The job calls: send, erase, load-empty and load-preset, each a job of the window's
// commands, run by the job runner.
#include "calls.h"
#include "cli_interrupt.h"
#include "fit_options.h"
#include "job_options.h"
#include "job_runner.h"

#include "commands/commands.h"
#include "commands/tempfile.h"
#include "drop/changed.h"
#include "drop/drop.h"
#include "plan/plan.h"

#include <stdio.h>
#include <string.h>

#include <future>
#include <string>

namespace {

template <class LoadCommand>
int loadAllData(int argc, char **argv, const char *fileName)
{
    // argv[0] here names the call, load-empty or load-preset, so one usage line serves both.
    const std::string usage =
        std::string("usage: vorlane-cli ") + argv[0] + " [--device NAME|INDEX] [--no-wait] [--no-play] [-o FILE] [-v]\n";
    JobArguments args;
    // These calls take no operands, so any operand is a usage error.
    if (!cli_parse_job_options(argc, argv, OptionJob, &args) || !args.operands.empty()) {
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
    cli_interrupt_catch();
    // A damaged record is set aside now, with its warning, rather than by the job.
    if (!args.noPlay && args.output.empty())
        cli_read_record();
    LoadCommand *command = new LoadCommand();
    // The data file's name is the text after the first ':' of the command text. It goes to the
    // runner with the job.
    const std::string dataFile = strchr(command->getCommandText(), ':') + 1;
    // The lambda adds the one load command to the job. No output check is passed, and the runner
    // waits unless --no-wait was given.
    return cli_run_job([command](ProcessThread *job, const std::atomic<bool> *) { job->add(command); }, !args.noPlay,
                       args.output, args.device, dataFile, nullptr, !args.noWait);
}

} // namespace

int cli_send(int argc, char **argv)
{
    // The first form sends FILEs from --slot on; the second sends a kit's slots, where --changed
    // and --slot do not apply.
    const std::string usage =
        std::string("usage: vorlane-cli send [--slot N] [--mode default|x2|x4] ") + kFitUsage +
        " [--bits N]\n                        [--changed] [--within MM:SS] [--device NAME|INDEX] [--no-wait] [--no-play]\n"
        "                        [-o FILE] [-v] FILE...\n"
        "       vorlane-cli send --kit KIT.toml [--all] [--mode default|x2|x4] [FIT...] [--bits N]\n"
        "                        [--within MM:SS] [--device NAME|INDEX] [--no-wait] [--no-play] [-o FILE] [-v]\n";
    JobArguments args;
    if (!cli_parse_job_options(argc, argv,
                               OptionSlot | OptionMode | OptionFit | OptionBits | OptionJob | OptionKit |
                                   OptionChanged | OptionWithin,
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
               "fit are sent. At the end the account goes to stderr, one line per item:\n"
               "  slot N <- FILE\n"
               "  slot N <- erased        (a kit's erase)\n"
               "  FILE: not sent: REASON\n"
               "with control characters in names escaped (a newline as \\n).\n"
               "With --changed, a FILE whose slot already holds exactly the sample it would\n"
               "send (the same sample data, rate and depth, by the record of the sampler: see\n"
               "'vorlane-cli slots') is not sent again.\n"
               "With --kit, the slots of the kit file KIT.toml are sent, each with the fitting,\n"
               "mode and depth the kit gives it (--mode, the fitting options and --bits given\n"
               "override the kit's [fit] and each slot's own for this call), but only those the record\n"
               "does not already hold as they would be sent now; a slot the kit sets to \"\"\n"
               "is erased unless the record says it is empty; --all sends every slot of the\n"
               "kit. A kit that cannot\n"
               "be read is a usage error, named with its line; a slot whose sound file is\n"
               "missing or unreadable is left out. When nothing has changed, nothing is\n"
               "played or written, and the exit status is 0.\n"
               "Before sending, the plan in short goes to stderr, with a warning when the\n"
               "samples and what the record says the other slots hold are more than the\n"
               "sampler's memory (the record's figure, default %llu bytes: see 'vorlane-cli\n"
               "slots --memory'), and the rate at which they would fit; with --within MM:SS\n"
               "(or the kit's within), a warning when the transfer takes longer than that\n"
               "budget, and the depth (or rate) at which it would not. The job is sent all\n"
               "the same. Each item is recorded as it arrives.\n%s%s%s",
               usage.c_str(), static_cast<unsigned long long>(RecordMemoryBytesDefault), kFitHelp, kBitsHelp,
               kJobHelp);
        return CliOk;
    }
    // cli_check_selection rejects option and operand combinations that send does not take, before
    // any file is touched.
    if (!cli_check_selection(args, "send", usage))
        return CliUsage;
    // The slot of the last FILE. For example, --slot 98 with 3 files gives 100, which is past 99,
    // so nothing is sent. A kit names its own slots, so it is not checked here.
    const int last = args.slot + static_cast<int>(args.operands.size()) - 1;
    if (args.kit.empty() && last > DropLastSlot) {
        fprintf(stderr, "vorlane-cli send: %zu files from slot %d would run to slot %d, past slot 99; nothing sent\n",
                args.operands.size(), args.slot, last);
        return CliUsage;
    }
    cli_interrupt_catch();
    // The output is checked while the files are prepared: the audio system's start takes a
    // good part of a tenth of a second, which would otherwise come before the first sound.
    std::future<TransporterOutputCheck> check;
    if (!args.noPlay && args.output.empty())
        check = std::async(std::launch::async, Transporter::checkOutput, args.device);
    // A signal stops the preparation within a few milliseconds; the job then ends at once
    // and removes what was prepared.
    Selection selection;
    // A failure to prepare the selection, such as a kit that cannot be read, is a usage error.
    if (!cli_prepare_selection(args, "send", cli_interrupt_request(), &selection))
        return CliUsage;
    // drop lives inside selection, and everything below uses it through this reference.
    PreparedDrop &drop = selection.drop;
    // A sample found unchanged under another path is known by its newest one. (The record
    // is read again, under its lock, by the change.)
    if (!args.noPlay && args.output.empty())
        drop_keep_newest_paths(drop);
    // The plan loads and compresses each file's item; the job then sends those very items.
    const Plan plan = drop_plan(&drop, selection.record, selection.record.memoryBytes, selection.within,
                                cli_interrupt_request());
    // Files skipped because their slots already hold the same sample are counted on one line, not
    // listed.
    if (selection.unchanged > 0)
        fprintf(stderr, "%s\n", drop_unchanged_line(selection.unchanged).c_str());
    // Only files that cannot be sent remain, alongside unchanged ones, so no job is run. Exit is 0
    // when everything was unchanged, and 5 when some file was left out.
    if (plan.sentCount() == 0 && selection.unchanged > 0) {
        // Nothing changed but what cannot be sent: no job, no stream, no sound.
        int leftOut = 0;
        for (size_t i = 0; i < drop.inputs.size(); ++i) {
            if (drop.inputs[i].unchanged)
                continue;
            const PlanEntry &entry = plan.files[i];
            // Each file left out gets the same line as in the job's account: "FILE: not sent:
            // REASON".
            fprintf(stderr, "%s\n", JobAccount::line({entry.file, entry.slot, entry.reason}).c_str());
            leftOut++;
        }
        // No job will take the prepared items, so they are released here and the temporary files
        // removed.
        drop_release(&drop);
        tempfile_cleanup();
        return leftOut > 0 ? CliSentWithLeftOut : CliOk;
    }
    // The short plan is printed only when something will be sent.
    if (plan.sentCount() > 0)
        fprintf(stderr, "sending %s\n", plan.summary().c_str());
    // Both warnings are printed, and the job runs all the same.
    const std::string memoryWarning = plan.memoryWarning();
    if (!memoryWarning.empty())
        fprintf(stderr, "warning: %s\n", memoryWarning.c_str());
    const std::string timeWarning = plan.timeWarning();
    if (!timeWarning.empty())
        fprintf(stderr, "warning: %s\n", timeWarning.c_str());
    // drop is captured by reference, so cli_run_job must build the job before this function
    // returns. drop_give then hands the planned items to the job.
    return cli_run_job([&drop](ProcessThread *job, const std::atomic<bool> *) { drop_give(&drop, job); }, !args.noPlay,
                       args.output, args.device, std::string(), &check, !args.noWait);
}

int cli_erase(int argc, char **argv)
{
    // Erase takes its slot as an operand, not through --slot.
    const char usage[] = "usage: vorlane-cli erase N [--device NAME|INDEX] [--no-wait] [--no-play] [-o FILE] [-v]\n";
    JobArguments args;
    if (!cli_parse_job_options(argc, argv, OptionJob, &args)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Erases slot N (0..99) like the window's erase button; the account ends with\n"
               "'slot N <- erased'.\n%s",
               usage, kJobHelp);
        return CliOk;
    }
    int slot;
    // Exactly one operand: the slot.
    if (args.operands.size() != 1) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    // The slot must be a number from 0 to 99; otherwise nothing is sent.
    if (!cli_parse_slot(args.operands[0], &slot)) {
        fprintf(stderr, "vorlane-cli erase: '%s' is not a slot number from 0 to 99; nothing sent\n", args.operands[0]);
        return CliUsage;
    }
    cli_interrupt_catch();
    // As in loadAllData, a damaged record is set aside now, but only when the job will play to the
    // sampler.
    if (!args.noPlay && args.output.empty())
        cli_read_record();
    // The slot is captured by value, and the job gets one erase command.
    return cli_run_job([slot](ProcessThread *job, const std::atomic<bool> *) { job->add(new CommandSampleErase(slot)); },
                       !args.noPlay, args.output, args.device, std::string(), nullptr, !args.noWait);
}

int cli_load_empty(int argc, char **argv)
{
    // The help names this file as the data that replaces the slots.
    return loadAllData<CommandLoadEmpty>(argc, argv, "all_sample_empty.alldata");
}

int cli_load_preset(int argc, char **argv)
{
    // The same call as load-empty, with the preset data file instead.
    return loadAllData<CommandLoadPreset>(argc, argv, "all_sample_preset.alldata");
}
