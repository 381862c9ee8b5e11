#include "calls.h"

#include "converter/converter.h"

#include <stdio.h>
#include <string.h>

namespace {

// The command line has no progress display for conversion; the driver's diagnostics
// show with -v.
class SilentConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

} // namespace

int callConvert(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli convert OUT.wav TEXT...\n\n"
               "Writes the stream WAV for the command texts to OUT.wav:\n"
               "  sN[cB]:FILE  sample FILE into slot N (0..99), compressed to B bits (8..16)\n"
               "  eN:          erase slot N\n"
               "  pN:FILE      pattern N (1..10) from a 2624-byte FILE\n"
               "  a[cB]:FILE   all-data image FILE\n"
               "OUT.wav is written beside its name and renamed into place when complete (a\n"
               "symlink OUT.wav keeps the link and replaces the file it points to); a failure\n"
               "leaves an existing OUT.wav as it was.\n"
               "Exit status 0 when the stream was written, 1 when not (-v shows why).\n");
        return CliOk;
    }
    // The driver expects the program name first, then the output path and the texts.
    argv[0] = const_cast<char *>("vorlane-cli");
    SilentConverter converter;
    return converter.commandProcess(argc, argv) == Converter::ConvertOk ? CliOk : CliNothingToSend;
}
