/*
 * Parses the job, slot and kit options that the command-line calls share into a JobArguments,
 * checks that they select either files or a kit, and prepares that selection.
 * cli_parse_job_options comes first and honours each option only when the call's `options` flags
 * admit it; any other word starting with "--" goes to the fitting-option parser.
 * cli_check_selection then refuses mixed or empty selections. cli_prepare_selection either
 * prepares the FILE operands or reads the kit through cli_read_kit, which lays the command-line
 * overrides over every slot, and then weighs the result against the record to leave out unchanged
 * slots.
 */
#include "job_options.h"

#include "calls.h"
#include "cli_transporter.h"
#include "fit_options.h"

#include "drop/changed.h"
#include "kit/kit.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// strtoull takes a leading '-' and negates in unsigned arithmetic, so "-1" would come out as the
// largest value; the first-character test refuses it. Empty text, trailing characters ("4096x"
// stops at 'x') and values past the range (errno set) are refused too, and *value is left
// untouched then.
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

// The explicit int bounds matter where long is wider than int: "3000000000" fits a 64-bit long but
// is above INT_MAX, so it is refused rather than truncated.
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

} // namespace

// parseNumber writes *slot before the bounds test, so "150" leaves 150 in *slot even though the
// result is false.
bool cli_parse_slot(const char *text, int *slot)
{
    return parseNumber(text, slot) && *slot >= 0 && *slot <= DropLastSlot;
}

// importer_mode_of gives a negative value for a name it does not know; *mode is then left as it
// was.
bool cli_parse_mode(const char *text, int *mode)
{
    const int value = importer_mode_of(text);
    if (value < 0)
        return false;
    *mode = value;
    return true;
}

bool cli_parse_job_options(int argc, char **argv, int options, JobArguments *out)
{
    // Options that take a value advance i past it, so a value such as "--slot --mode" is never
    // read as an option itself. hasValue is taken before that advance.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Everything after "--" is an operand, even a word beginning with '-'.
        if (strcmp(arg, "--") == 0) {
            out->operands.insert(out->operands.end(), argv + i + 1, argv + argc);
            break;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            out->help = true;
        } else if ((options & OptionJob) && strcmp(arg, "--no-play") == 0) {
            out->noPlay = true;
        } else if ((options & OptionJob) && strcmp(arg, "--no-wait") == 0) {
            out->noWait = true;
        } else if ((options & OptionJob) && (strcmp(arg, "-o") == 0 || strcmp(arg, "--output") == 0)) {
            // An empty value ("-o ''") is refused like a missing one.
            if (!hasValue || argv[i + 1][0] == '\0') {
                fprintf(stderr, "vorlane-cli %s: %s needs a file\n", argv[0], arg);
                return false;
            }
            out->output = argv[++i];
        } else if ((options & (OptionJob | OptionDevice)) && strcmp(arg, "--device") == 0) {
            if (!hasValue || !*argv[i + 1]) {
                fprintf(stderr, "vorlane-cli %s: --device needs a name or an index (see 'vorlane-cli devices')\n",
                        argv[0]);
                return false;
            }
            out->device = argv[++i];
        } else if ((options & OptionMemory) && strcmp(arg, "--memory") == 0) {
            // The value is consumed even when it does not parse. Zero is refused because 0 in
            // `memory` means that the record's figure is used.
            if (!hasValue || !parseBytes(argv[++i], &out->memory) || out->memory == 0) {
                fprintf(stderr, "vorlane-cli %s: --memory needs a number of bytes\n", argv[0]);
                return false;
            }
        } else if ((options & OptionWithin) && strcmp(arg, "--within") == 0) {
            if (!hasValue || !kit_parse_within(argv[++i], &out->within)) {
                fprintf(stderr, "vorlane-cli %s: --within needs a time budget as M:SS (e.g. 5:00)\n", argv[0]);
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
            // `given` records that the option was written, so later steps can tell a written value
            // from the field's default (cli_check_selection, cli_read_kit).
            out->given |= OptionChanged;
        } else if ((options & OptionSlot) && strcmp(arg, "--slot") == 0) {
            // The flag is set before the value is checked; on a bad value the parse fails anyway.
            out->given |= OptionSlot;
            if (!hasValue || !cli_parse_slot(argv[++i], &out->slot)) {
                fprintf(stderr, "vorlane-cli %s: --slot needs a slot number from 0 to 99\n", argv[0]);
                return false;
            }
        } else if ((options & OptionBits) && strcmp(arg, "--bits") == 0) {
            out->given |= OptionBits;
            if (!hasValue || !cli_parse_bits(argv[++i], &out->bits)) {
                fprintf(stderr, "vorlane-cli %s: --bits needs a depth from 8 to 16\n", argv[0]);
                return false;
            }
        } else if ((options & OptionMode) && strcmp(arg, "--mode") == 0) {
            out->given |= OptionMode;
            if (!hasValue || !cli_parse_mode(argv[++i], &out->mode)) {
                fprintf(stderr, "vorlane-cli %s: --mode needs default, x2 or x4\n", argv[0]);
                return false;
            }
        } else if (strncmp(arg, "--", 2) == 0) {
            const FitOption fit =
                (options & OptionFit) ? cli_parse_fit_option(argc, argv, &i, &out->fit, argv[0]) : FitNotOne;
            out->given |= fit == FitTaken ? OptionFit : 0;
            if (fit == FitTaken) {
                // `arg` still names the option, not its value, so these flags record which fitting
                // fields were written. cli_read_kit overrides only those fields.
                out->channelGiven = out->channelGiven || strcmp(arg, "--channel") == 0;
                out->trimGiven = out->trimGiven || strcmp(arg, "--trim") == 0;
                out->normalizeGiven = out->normalizeGiven || strcmp(arg, "--normalize") == 0;
                out->rateGiven = out->rateGiven || strcmp(arg, "--rate") == 0;
                continue;
            }
            if (fit == FitNotOne)
                fprintf(stderr, "vorlane-cli %s: unknown option '%s'\n", argv[0], arg);
            return false;
        } else {
            out->operands.push_back(arg);
        }
    }
    // The device is checked only once all arguments are read, and not at all with --help, so
    // "--help --device nosuch" still shows the help.
    return out->help || out->device.empty() || cli_device_known(argv[0], out->device);
}

const char kJobHelp[] =
    "The job's stream is played at half of full scale, as the sampler expects, through\n"
    "the default audio output or the one that --device NAME|INDEX chooses (see\n"
    "'vorlane-cli devices'; one that matches no output is a usage error) as it is made,\n"
    "with the progress on stderr; no stream file is written. One send plays at a\n"
    "time: a job that plays while another send, erase, load or play of this user\n"
    "plays waits for it, saying so once on stderr; with --no-wait it refuses instead\n"
    "(exit status 3). With --no-play the job\n"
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
    "2 for a usage error (nothing sent), 3 when the audio output could not be opened,\n"
    "ran dry or stopped taking audio while playing (the files from there on are named)\n"
    "or, with --no-wait, another send was playing, 4 when cancelled\n"
    "(each file arrived, cut off or not begun), 5 when sent but some files were left out\n"
    "(each named).\n";

// Three rules in order: a kit excludes FILE operands, --slot and --changed; --all needs a kit;
// without a kit there must be between one and DropMaxFiles operands. For example, "send --kit
// k.toml a.wav" fails the first rule.
bool cli_check_selection(const JobArguments &args, const char *call, const std::string &usage)
{
    if (!args.kit.empty() && (!args.operands.empty() || (args.given & (OptionSlot | OptionChanged)))) {
        fprintf(stderr, "vorlane-cli %s: --kit takes no FILE, --slot or --changed: the kit says its slots\n%s",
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

bool cli_read_kit(const JobArguments &args, const char *call, std::vector<DropItem> *items, uint32_t *within)
{
    std::string error;
    // kit_read fills the slots and the kit's time budget; on failure its error text is the whole
    // message.
    if (kit_read(args.kit, items, &error, within) != KIT_OK) {
        fprintf(stderr, "vorlane-cli %s: %s\n", call, error.c_str());
        return false;
    }
    // What is given on the command line is tried on the whole kit, for this call.
    for (DropItem &item : *items) {
        if (args.given & OptionMode)
            item.mode = args.mode;
        if (args.channelGiven)
            item.fit.channel = args.fit.channel;
        // The trim and normalize switches carry their dBFS levels with them, so an override
        // replaces both fields together; fields not written on the command line keep the kit's
        // values.
        if (args.trimGiven) {
            item.fit.trim = args.fit.trim;
            item.fit.trim_dbfs = args.fit.trim_dbfs;
        }
        if (args.normalizeGiven) {
            item.fit.normalize = args.fit.normalize;
            item.fit.normalize_dbfs = args.fit.normalize_dbfs;
        }
        if (args.rateGiven)
            item.fit.rate = args.fit.rate;
        if (args.given & OptionBits)
            item.bits = args.bits;
    }
    return true;
}

bool cli_prepare_selection(const JobArguments &args, const char *call, const std::atomic<bool> *cancel, Selection *out)
{
    if (args.kit.empty()) {
        // The operands are copied into strings and placed from args.slot on, with one mode,
        // fitting and depth for all of them.
        out->drop = drop_prepare(std::vector<std::string>(args.operands.begin(), args.operands.end()), args.slot,
                                 args.mode, args.fit, args.bits, {}, cancel);
    } else {
        std::vector<DropItem> items;
        // The kit's budget lands in out->within here; a nonzero --within below replaces it.
        if (!cli_read_kit(args, call, &items, &out->within))
            return false;
        out->drop = drop_prepare_items(items, {}, cancel);
    }
    if (args.within)
        out->within = args.within;
    out->record = cli_read_record();
    // Unchanged slots are left out for a kit without --all, and for --changed with either kind of
    // selection; "--kit k.toml --all" sends every slot.
    if ((!args.kit.empty() && !args.all) || args.changed)
        out->unchanged = drop_leave_unchanged(&out->drop, out->record);
    return true;
}
