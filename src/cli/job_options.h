// The job and slot options that send, plan, erase, load-empty, load-preset and verify
// share (prepare reads its mode as they do), and what send and plan select with them:
// FILEs from a slot on, or a kit's slots.
#ifndef VORLANE_CLI_JOB_OPTIONS_H
#define VORLANE_CLI_JOB_OPTIONS_H

#include "drop/drop.h"
#include "importer/importer.h"
#include "plan/plan.h"
#include "record/record.h"

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

// The options a call takes, as flags.
enum JobOption {
    OptionSlot = 1,
    OptionMode = 2,
    OptionFit = 4,
    OptionMemory = 8,
    OptionJson = 16,
    OptionJob = 32,     // --device, --no-wait, --no-play and -o/--output
    OptionKit = 64,     // --kit FILE and --all
    OptionChanged = 128,
    OptionBits = 256,
    OptionWithin = 512,
    OptionDevice = 1024, // --device alone (OptionJob includes it)
};

struct JobArguments {
    int slot = 0;
    int mode = IMPORTER_MODE_DEFAULT;
    ImporterFit fit = {};
    int bits = SignalMaxBits;
    bool noPlay = false;
    bool noWait = false;
    std::string output;
    bool help = false;
    std::string device;
    uint64_t memory = 0; // --memory; 0: the record's figure
    uint32_t within = 0; // --within in seconds; 0: none given
    bool json = false;
    std::string kit;
    bool all = false;
    bool changed = false;
    int given = 0; // the JobOptions given
    // The fitting options given, by name: with --kit they override the kit's [fit] and
    // each slot's own fitting for this call (--bits is OptionBits in `given`).
    bool channelGiven = false, trimGiven = false, normalizeGiven = false, rateGiven = false;
    std::vector<const char *> operands;
};

// A slot as the user wrote it: a whole number in 0..99.
bool cli_parse_slot(const char *text, int *slot);
// A --mode name (default, x2, x4) to the mode it stands for.
bool cli_parse_mode(const char *text, int *mode);

// Options may stand anywhere before a "--"; everything else is an operand. `options`
// (JobOptions) says which options the call takes (--slot, --mode, the fitting options,
// ...); --help every call takes. A --device that names no output is a usage error too,
// found before anything is prepared. False, with the reason on stderr, for a usage error.
bool cli_parse_job_options(int argc, char **argv, int options, JobArguments *out);

// What every job call's help ends with.
extern const char kJobHelp[];

// What send and plan take: FILEs from --slot on, or with --kit the kit's slots. False,
// with the reason and the usage on stderr, when the arguments select neither.
bool cli_check_selection(const JobArguments &args, const char *call, const std::string &usage);

// The job's inputs prepared, and the record they were weighed against.
struct Selection {
    PreparedDrop drop;
    SamplerRecord record;
    int unchanged = 0; // inputs left out as unchanged
    uint32_t within = 0; // the time budget: --within, else the kit's; 0 for none
};

// Reads the kit of --kit into its slots, with --mode, the fitting options and --bits given
// overriding what it says for this call, and its time budget (may be null). False, with
// the reason on stderr, for a kit that cannot be read.
bool cli_read_kit(const JobArguments &args, const char *call, std::vector<DropItem> *items, uint32_t *within);

// Prepares the FILEs or the kit's slots (with --kit, --mode, the fitting options and
// --bits given override what the kit says); with --kit (unless --all) and with --changed, the slots the
// record says hold what would be sent are left out, and a slot found holding its sample
// under another path keeps the newest path in the record. False for a kit that
// cannot be read (the reason on stderr).
bool cli_prepare_selection(const JobArguments &args, const char *call, const std::atomic<bool> *cancel,
                           Selection *out);

#endif
