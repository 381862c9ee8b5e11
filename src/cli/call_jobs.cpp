// The window's jobs from the command line: the same commands built the same way, one
// conversion into a stream file named like the window's worker names it. Playing the
// stream comes with the playback calls; for now the jobs stop at the stream WAV
// (--no-play) and print its path.
#include "calls.h"

#include "commands/commands.h"
#include "commands/tempfile.h"
#include "converter/converter.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The conversion's progress is not shown on the command line; the driver prints its
// own diagnostics.
class QuietConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

enum Option {
    OptionSlot = 1,
    OptionMode = 2,
};

struct JobArguments {
    int slot = 0;
    CommandSampleTransport::PreProcessorType mode = CommandSampleTransport::TypeDefault;
    bool noPlay = false;
    bool help = false;
    std::vector<const char *> operands;
};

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

// Options may stand anywhere; everything else is an operand. `options` says which of
// --slot and --mode the call takes; --no-play and --help every job call takes.
bool parseArguments(int argc, char **argv, int options, JobArguments *out)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            out->help = true;
        } else if (strcmp(arg, "--no-play") == 0) {
            out->noPlay = true;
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
            fprintf(stderr, "vorlane-cli %s: unknown option '%s'\n", argv[0], arg);
            return false;
        } else {
            out->operands.push_back(arg);
        }
    }
    if (!out->help && !out->noPlay) {
        fprintf(stderr, "vorlane-cli %s: playing is not available yet; add --no-play to get the stream WAV\n",
                argv[0]);
        return false;
    }
    return true;
}

// The worker's conversion step: names the stream file, converts the commands into it
// and prints its path. The commands are released afterwards.
int convertToStream(std::vector<Command *> commands)
{
    char stream[1024];
    tempfile_create(stream, sizeof stream);
    int result = 1;
    if (stream[0]) {
        // A file of this name may be left from an earlier run; without it, a
        // conversion that writes nothing cannot pass that file off as this job's.
        unlink(stream);
        QuietConverter converter;
        result = converter.execute(stream, commands);
    }
    for (Command *command : commands)
        delete command;
    if (result != 0 || access(stream, F_OK) != 0) {
        fprintf(stderr, "vorlane-cli: nothing to send\n");
        return CliNothingToSend;
    }
    printf("%s\n", stream);
    return CliOk;
}

bool endsWithWav(const char *path)
{
    const size_t length = strlen(path);
    return length >= 4 && strcmp(path + length - 4, ".wav") == 0;
}

template <class LoadCommand>
int loadAllData(int argc, char **argv, const char *fileName)
{
    const std::string usage = std::string("usage: vorlane-cli ") + argv[0] + " --no-play\n";
    JobArguments args;
    if (!parseArguments(argc, argv, 0, &args) || !args.operands.empty()) {
        fprintf(stderr, "%s", usage.c_str());
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Replaces all slots with %s from the executable's directory, like the\n"
               "window's load button. With --no-play the job stops at the stream WAV and\n"
               "prints its path.\n"
               "Exit status 0 when the stream was made, 1 when not (the file is missing,\n"
               "say), 2 for a usage error.\n",
               usage.c_str(), fileName);
        return CliOk;
    }
    return convertToStream({new LoadCommand()});
}

} // namespace

int callSend(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli send [--slot N] [--mode default|x2|x4] --no-play FILE...\n";
    JobArguments args;
    if (!parseArguments(argc, argv, OptionSlot | OptionMode, &args)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Sends the FILEs like a drop on the window: every FILE whose name ends in .wav\n"
               "(others are skipped) is pre-processed with MODE (default: default) into a\n"
               "sample for the next slot, from N (default 0) upward; at most 100 FILEs.\n"
               "With --no-play the job stops at the stream WAV and prints its path; the\n"
               "file is then the caller's.\n"
               "Exit status 0 when the stream was made, 1 when there was nothing to send,\n"
               "2 for a usage error.\n",
               usage);
        return CliOk;
    }
    if (args.operands.empty() || args.operands.size() > 100) {
        fprintf(stderr, "vorlane-cli send: give 1 to 100 files\n%s", usage);
        return CliUsage;
    }
    std::vector<Command *> commands;
    int slot = args.slot;
    for (const char *path : args.operands) {
        if (endsWithWav(path))
            commands.push_back(new CommandSampleTransport(slot++, path, args.mode));
    }
    return convertToStream(commands);
}

int callErase(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli erase N --no-play\n";
    JobArguments args;
    if (!parseArguments(argc, argv, 0, &args)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (args.help) {
        printf("%s\n"
               "Erases slot N (0..99) like the window's erase button. With --no-play the job\n"
               "stops at the stream WAV and prints its path.\n"
               "Exit status 0 when the stream was made, 1 when not, 2 for a usage error.\n",
               usage);
        return CliOk;
    }
    int slot;
    if (args.operands.size() != 1 || !parseNumber(args.operands[0], &slot)) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    return convertToStream({new CommandSampleErase(slot)});
}

int callLoadEmpty(int argc, char **argv)
{
    return loadAllData<CommandLoadEmpty>(argc, argv, "all_sample_empty.alldata");
}

int callLoadPreset(int argc, char **argv)
{
    return loadAllData<CommandLoadPreset>(argc, argv, "all_sample_preset.alldata");
}
