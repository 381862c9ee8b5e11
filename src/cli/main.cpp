#include "calls.h"

#include "diagnostics/diagnostics.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

namespace {

struct Call {
    const char *name;
    const char *synopsis; // a second form on a line of its own, under the first
    int (*run)(int argc, char **argv);
};

const Call kCalls[] = {
    {"convert", "convert OUT.wav TEXT...", cli_convert},
    {"prepare", "prepare MODE IN OUT.wav [FIT...]", cli_prepare},
    {"send",
     "send [--slot N] [--mode MODE] [FIT...] [--changed] [JOB...] FILE...\n"
     "              send --kit KIT.toml [--all] [--mode MODE] [FIT...] [JOB...]",
     cli_send},
    {"slots", "slots [--json]\n              slots --forget\n              slots --memory BYTES", cli_slots},
    {"erase", "erase N [JOB...]", cli_erase},
    {"load-empty", "load-empty [JOB...]", cli_load_empty},
    {"load-preset", "load-preset [JOB...]", cli_load_preset},
    {"play", "play [--device D] [--no-wait] STREAM.wav", cli_play},
    {"plan",
     "plan [--slot N] [--mode MODE] [FIT...] [--memory BYTES] [--json] FILE...\n"
     "              plan --kit KIT.toml [--all] [--mode MODE] [FIT...] [--memory BYTES] [--json]",
     cli_plan},
    {"audition",
     "audition FILE [--mode MODE] [FIT...] [--bits N] [--device D]\n"
     "              audition --kit KIT.toml SLOT [--device D]",
     cli_audition},
    {"check", "check --input IN [--device OUT] [--json]", cli_check},
    {"devices", "devices", cli_devices},
    {"verify", "verify FILE.wav [--against TEXT... | --send [--slot N] [--mode MODE] [FIT...] FILE...] [--json]",
     cli_verify},
};

void printUsage(FILE *out)
{
    fprintf(out, "usage: vorlane-cli CALL [ARGS...]\n\ncalls:\n");
    for (const Call &call : kCalls)
        fprintf(out, "  vorlane-cli %s\n", call.synopsis);
    fprintf(out, "\nFIT: --channel first|mix|second, --trim DBFS, --normalize DBFS, --rate HZ; then --bits N (8..16,\n"
                 "the compression depth).\n"
                 "JOB options: --device NAME|INDEX (the output, see 'devices'), --within MM:SS (a time\n"
                 "budget: send, plan), --no-wait, --no-play, -o FILE, -v.\n"
                 "'--' ends the options: what follows is a file, even when it begins with '-'.\n"
                 "'vorlane-cli CALL --help' describes one call; 'vorlane-cli --version' prints the version.\n"
                 "'vorlane-cli help' is 'vorlane-cli --help'.\n"
                 "With -v (--verbose) anywhere, the core's diagnostics go to stderr; stdout holds\n"
                 "results only.\n");
}

// Takes -v and --verbose out of the arguments before a "--"; true when there was one.
bool takeVerbose(int *argc, char **argv)
{
    bool verbose = false;
    bool options = true;
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        options = options && strcmp(argv[i], "--") != 0;
        if (options && (strcmp(argv[i], "-v") == 0 || strcmp(argv[i], "--verbose") == 0))
            verbose = true;
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    *argc = kept;
    return verbose;
}

} // namespace

int main(int argc, char **argv)
{
    // A pipe whose reader has gone (an output that plays into one, a stream written to
    // one) is a write error that the job accounts for, not a signal that ends the
    // process without a word.
    signal(SIGPIPE, SIG_IGN);
    // The core's notes and failures are for developers: shown when asked for, on stderr.
    if (takeVerbose(&argc, argv))
        diagnostics_set_sinks(stderr, stderr);
    else
        diagnostics_set_sinks(nullptr, nullptr);
    if (argc < 2) {
        printUsage(stderr);
        return CliUsage;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return CliOk;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("vorlane-cli %s\n", VORLANE_VERSION);
        return CliOk;
    }
    for (const Call &call : kCalls) {
        if (strcmp(argv[1], call.name) == 0)
            return call.run(argc - 1, argv + 1);
    }
    fprintf(stderr, "vorlane-cli: unknown call '%s'\n", argv[1]);
    printUsage(stderr);
    return CliUsage;
}
