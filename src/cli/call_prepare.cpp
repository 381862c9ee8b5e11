#include "calls.h"

#include "preprocessor/preprocessor.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kUsage[] = "usage: vorlane-cli prepare MODE IN.wav OUT.wav\n";

} // namespace

int callPrepare(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Pre-processes IN.wav into the mono 16-bit WAV that is sent as a sample:\n"
               "  default  the first channel\n"
               "  x2       the mean of every two frames (half as long, an octave higher)\n"
               "  x4       the mean of every four frames\n"
               "The formats read and written are printed on stdout.\n"
               "Exit status 0 when OUT.wav was written, 1 when not (the reason on stderr;\n"
               "an existing OUT.wav is then left as it was).\n",
               kUsage);
        return CliOk;
    }
    if (argc != 4) {
        fprintf(stderr, "%s", kUsage);
        return CliUsage;
    }
    const char *mode = argv[1];
    int result;
    if (strcmp(mode, "default") == 0) {
        result = PreProcessorDefault(argv[2], argv[3]).convert();
    } else if (strcmp(mode, "x2") == 0) {
        result = PreProcessorTimeStretch(argv[2], argv[3], PreProcessorTimeStretch::Samples2).convert();
    } else if (strcmp(mode, "x4") == 0) {
        result = PreProcessorTimeStretch(argv[2], argv[3], PreProcessorTimeStretch::Samples4).convert();
    } else {
        fprintf(stderr, "vorlane-cli prepare: unknown mode '%s' (default, x2 or x4)\n%s", mode, kUsage);
        return CliUsage;
    }
    if (result != PreProcessor::ResultOk) {
        fflush(stdout);
        fprintf(stderr, "vorlane-cli prepare: %s: %s\n", argv[2], PreProcessor::resultString(result));
        return CliNothingToSend;
    }
    return CliOk;
}
