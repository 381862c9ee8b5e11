#include "calls.h"

#include <stdio.h>
#include <string.h>

namespace {

struct Call {
    const char *name;
    const char *synopsis;
    int (*run)(int argc, char **argv);
};

const Call kCalls[] = {
    {"convert", "convert OUT.wav TEXT...", callConvert},
    {"prepare", "prepare MODE IN OUT.wav [FIT...]", callPrepare},
    {"send", "send [--slot N] [--mode MODE] [FIT...] [--no-play] [-o FILE] FILE...", callSend},
    {"erase", "erase N [--no-play] [-o FILE]", callErase},
    {"load-empty", "load-empty [--no-play] [-o FILE]", callLoadEmpty},
    {"load-preset", "load-preset [--no-play] [-o FILE]", callLoadPreset},
    {"play", "play STREAM.wav", callPlay},
    {"devices", "devices", callDevices},
    {"verify", "verify FILE.wav [--against TEXT... | --send [--slot N] [--mode MODE] [FIT...] FILE...] [--json]",
     callVerify},
};

void printUsage(FILE *out)
{
    fprintf(out, "usage: vorlane-cli CALL [ARGS...]\n\ncalls:\n");
    for (const Call &call : kCalls)
        fprintf(out, "  vorlane-cli %s\n", call.synopsis);
    fprintf(out, "\n'vorlane-cli CALL --help' describes one call.\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return CliUsage;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        printUsage(stdout);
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
