// `vorlane-cli plan`: what send would do with the same FILEs or kit, without sending.
#include "calls.h"
#include "cli_interrupt.h"
#include "fit_options.h"
#include "job_options.h"

#include "commands/tempfile.h"
#include "plan/plan.h"

#include <nlohmann/json.hpp>

#include <stdio.h>

#include <cmath>
#include <string>

namespace {

// The plan as one JSON object on stdout. A name that is not UTF-8 is written with the
// replacement character where it is not, so that the output stays valid JSON.
void printJson(const Plan &plan)
{
    // Times to the millisecond: more would only be the float arithmetic's noise.
    const auto milliseconds = [](double seconds) { return std::round(seconds * 1000) / 1000; };
    // Each PlanEntry becomes one object. Optional values are written as null rather than left out,
    // so every object has the same keys in the same order. A negative slot, a sent entry's reason
    // and zero bits all become null.
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const PlanEntry &e : plan.files) {
        files.push_back({
            {"slot", e.slot >= 0 ? nlohmann::ordered_json(e.slot) : nullptr},
            {"file", e.file},
            {"sent", e.sent},
            {"reason", e.sent ? nullptr : nlohmann::ordered_json(e.reason)},
            {"frames", e.frames},
            {"sampleRate", e.sampleRate},
            {"bits", e.bits ? nlohmann::ordered_json(e.bits) : nullptr},
            {"bytes", e.bytes},
            {"seconds", milliseconds(e.seconds())},
        });
    }
    // samples counts sent entries that are not erases: 5 sent entries with 2 erases give samples 3
    // and erases 2. The noise floor is rounded to hundredths by the same scaling as milliseconds.
    const nlohmann::ordered_json json = {
        {"files", files},
        {"samples", plan.sentCount() - plan.sentErases()},
        {"erases", plan.sentErases()},
        {"totalBytes", plan.totalBytes},
        {"transferFrames", plan.transferFrames},
        {"transferSeconds", milliseconds(plan.transferSeconds())},
        {"memoryBytes", plan.memoryBytes},
        {"otherSlotsBytes", plan.otherSlotsBytes},
        {"unknownSlots", plan.unknownSlots},
        {"fits", plan.fits()},
        {"fitRate", plan.fitRate ? nlohmann::ordered_json(plan.fitRate) : nullptr},
        {"bits", plan.bits()},
        {"noiseFloorDb", std::round(plan_noise_floor_db(plan.bits()) * 100) / 100},
    };
    // A mutable copy lets the budget keys be appended after the fixed ones. They appear only when
    // a budget was given (withinSeconds non-zero), so a plan without one has no withinSeconds,
    // fitsTime or fitBits keys.
    nlohmann::ordered_json document = json;
    if (plan.withinSeconds) {
        document["withinSeconds"] = plan.withinSeconds;
        document["fitsTime"] = plan.fitsTime();
        // A zero fitBits, as when no depth keeps to the budget, is written as null.
        document["fitBits"] = plan.fitBits ? nlohmann::ordered_json(plan.fitBits) : nullptr;
    }
    // The indent is 2 spaces. With ensure_ascii off, non-ASCII names stay UTF-8. The replace
    // handler matters because dump would otherwise throw on an invalid name.
    printf("%s\n", document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// A choice in the words of what was used: "--bits 12" for files; for a kit the line of
// its [fit], or the option for this call.
std::string advice(const char *key, uint32_t value, bool kit)
{
    // advice("bits", 12, false) gives "(--bits 12)"; with kit true it gives "(bits = 12 in the
    // kit's [fit], or --bits 12 for this call)".
    const std::string option = "--" + std::string(key) + " " + std::to_string(value);
    if (!kit)
        return "(" + option + ")";
    return "(" + std::string(key) + " = " + std::to_string(value) + " in the kit's [fit], or " + option +
           " for this call)";
}

// Whether the transfer keeps to the budget and, when not, at which depth or rate it would.
void printBudget(const Plan &plan, bool kit)
{
    const std::string within = plan_format_time(plan.withinSeconds);
    const std::string transfer = plan_format_time(plan.transferSeconds());
    // There are three outcomes: the transfer fits; a lower depth fits; or no depth does, and then
    // a rate is offered or none.
    if (plan.fitsTime()) {
        printf("within %s: fits (transfer %s)\n", within.c_str(), transfer.c_str());
    } else if (plan.fitBits) {
        // fitBitsFrames counts frames at SignalStreamRate, so the division gives the transfer
        // seconds at that depth.
        printf("within %s: does not fit (transfer %s); at %d bits it takes %s %s\n", within.c_str(), transfer.c_str(),
               plan.fitBits, plan_format_time(static_cast<double>(plan.fitBitsFrames) / SignalStreamRate).c_str(),
               advice("bits", static_cast<uint32_t>(plan.fitBits), kit).c_str());
    } else {
        // A zero timeRate means no rate was found to keep to the budget, and the sentence ends
        // with "nor at any rate".
        const uint32_t rate = plan.timeRate();
        const std::string atRate = rate ? "at a rate of " + std::to_string(rate) + " Hz it would, at any depth " +
                                              advice("rate", rate, kit)
                                        : std::string("nor at any rate");
        printf("within %s: does not fit (transfer %s), not even at 8 bits; %s\n", within.c_str(), transfer.c_str(),
               atRate.c_str());
    }
}

// Prints the human-readable plan: one line per entry, the totals, the other slots, then rate
// advice and the budget line when they apply.
void printText(const Plan &plan, bool kit)
{
    for (const PlanEntry &e : plan.files) {
        // A negative slot is printed as "-".
        const std::string slot = e.slot >= 0 ? std::to_string(e.slot) : std::string("-");
        // An empty file name stands for an erase of that slot.
        const char *file = e.file.empty() ? "(to be empty)" : e.file.c_str();
        // There are three line forms: a sent erase shows only its transfer time; a sent sample
        // shows its figures; an entry that is not sent shows its reason.
        if (e.sent && e.file.empty())
            printf("%3s  %s  erase  %s\n", slot.c_str(), file, plan_format_time(e.seconds()).c_str());
        else if (e.sent)
            printf("%3s  %s  %.2f s  %u Hz  %u bytes  %u bits  %s\n", slot.c_str(), file, e.duration(), e.sampleRate,
                   e.bytes, e.bits, plan_format_time(e.seconds()).c_str());
        else
            printf("%3s  %s  not sent: %s\n", slot.c_str(), file, e.reason.c_str());
    }
    // Memory use adds the plan's bytes to what the record says the other slots hold and compares
    // the sum with memoryBytes; fits() chooses the word. The casts keep %llu correct whatever the
    // fields' width.
    printf("total: %s, %llu of %llu bytes of the sampler's memory with the other slots (%s), transfer %s\n",
           plan.summary().c_str(), static_cast<unsigned long long>(plan.totalBytes + plan.otherSlotsBytes),
           static_cast<unsigned long long>(plan.memoryBytes), plan.fits() ? "fits" : "does not fit",
           plan_format_time(plan.transferSeconds()).c_str());
    // Unknown slots are counted as empty, so whatever they really hold is missing from the total
    // above.
    printf("other slots: %llu bytes by the record; %d unknown, counted as empty\n",
           static_cast<unsigned long long>(plan.otherSlotsBytes), plan.unknownSlots);
    // The rate advice is shown only when the plan does not fit and a fitting rate was found
    // (non-zero fitRate).
    if (plan.fitRate && !plan.fits())
        printf("fits at a rate of %u Hz %s\n", plan.fitRate, advice("rate", plan.fitRate, kit).c_str());
    // The budget line appears only when a time budget was given, either by --within or by the
    // kit's [fit].
    if (plan.withinSeconds)
        printBudget(plan, kit);
}

} // namespace

// Parses the options and prepares the selection into temporary files as send would. It then
// computes the plan and releases the drop and the temporary files before printing anything. It
// returns CliUsage, CliCancelled or CliOk.
int cli_plan(int argc, char **argv)
{
    const std::string usage = std::string("usage: vorlane-cli plan [--slot N] [--mode default|x2|x4] ") + kFitUsage +
                              " [--bits N]\n                        [--memory BYTES] [--within MM:SS] [--json] FILE...\n"
                              "       vorlane-cli plan --kit KIT.toml [--all] [--mode default|x2|x4] [FIT...] [--bits N]\n"
                              "                        [--memory BYTES] [--within MM:SS] [--json]\n";
    JobArguments args;
    // The mask lists the option groups plan accepts; a false return prints the usage on stderr and
    // exits with CliUsage.
    if (!cli_parse_job_options(argc, argv, OptionSlot | OptionMode | OptionFit | OptionBits | OptionMemory | OptionJson |
                                                   OptionKit | OptionWithin,
                               &args)) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        // The help goes to stdout with exit 0. %llu receives the default memory figure, and the
        // two trailing %s receive the fit and bits help texts.
        printf("%s\n"
               "Tells what 'send' would do with the same FILEs or kit, without sending: one\n"
               "line per FILE (per slot of the kit) with its slot, its playing time, its\n"
               "sample rate, the bytes the sampler stores, the depth it is compressed to on\n"
               "the way and its transfer time, or why it\n"
               "would not be sent (as 'send' would leave it out; \"unchanged: ...\" for a slot\n"
               "of the kit that the record of the sampler says holds it already; --all plans\n"
               "every slot); then the totals:\n"
               "the bytes with what the record says the other slots hold, against the\n"
               "sampler's memory (the record's figure, default %llu bytes, which 'vorlane-cli\n"
               "slots --memory' sets; --memory BYTES for this plan only), the time of the\n"
               "whole transfer, the\n"
               "other slots' bytes and how many of them are unknown (counted as empty; preset\n"
               "and interrupted slots count as unknown), and, when it does not fit, the\n"
               "highest rate at which every sample resampled to it would fit (--rate N for\n"
               "FILEs, rate = N in the kit's [fit] for a kit; --rate N with --kit tries it).\n"
               "With --within MM:SS (or within = \"M:SS\" in the kit's [fit]), a time budget, it\n"
               "says whether the transfer keeps to it and, when not, the highest depth at which\n"
               "it would, counted exactly (--bits N; bits = N for a kit), or, when not even 8\n"
               "bits is enough, the highest rate at which it surely would at any depth (each\n"
               "sample counted as if none of it compressed).\n"
               "--json prints the same as one JSON object, with the depth of the samples (the\n"
               "lowest among them) and its noise floor in dBFS.\n%s%s"
               "Exit status 0, 2 for a usage error (a kit that cannot be read among them), or 4\n"
               "when cancelled (Ctrl-C, SIGTERM or SIGHUP, which also remove the files prepared).\n",
               usage.c_str(), static_cast<unsigned long long>(RecordMemoryBytesDefault), kFitHelp, kBitsHelp);
        return CliOk;
    }
    // Selection checks such as a kit mixed with FILEs are left to cli_check_selection, and a
    // failure is a usage error.
    if (!cli_check_selection(args, "plan", usage))
        return CliUsage;
    // The files are prepared as a send prepares them, into temporary files: a signal
    // stops the preparation and the plan, and they go.
    cli_interrupt_catch();
    Selection selection;
    // The interrupt request lets a signal stop the preparation. Any other failure, such as an
    // unreadable kit, is a usage error, as the help says.
    if (!cli_prepare_selection(args, "plan", cli_interrupt_request(), &selection))
        return CliUsage;
    // A non-zero --memory replaces the record's memory figure for this plan only. The request is
    // passed again so the planning can be stopped too.
    const Plan plan = drop_plan(&selection.drop, selection.record,
                                args.memory ? args.memory : selection.record.memoryBytes, selection.within,
                                cli_interrupt_request());
    // Release and cleanup come before the cancellation check, so the prepared files go whether the
    // plan was cancelled or finished.
    drop_release(&selection.drop);
    tempfile_cleanup();
    // A cancelled plan prints nothing on stdout, even if the plan was completed.
    if (cli_interrupt_requested()) {
        fprintf(stderr, "plan cancelled\n");
        return CliCancelled;
    }
    // A non-empty kit path selects the kit wording of the advice.
    if (args.json)
        printJson(plan);
    else
        printText(plan, !args.kit.empty());
    return CliOk;
}
