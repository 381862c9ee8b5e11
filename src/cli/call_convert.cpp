/*
 * Runs `vorlane-cli convert`. Its arguments go to a Converter that writes the stream WAV for the
 * command texts. SilentConverter supplies the converter's hooks: progress is dropped, and
 * cancellation is read from the interrupt flag, so a signal stops both the conversion and its
 * store. commandProcess fills refusals, one entry per text, with a reason for each text it left
 * out. Those reasons go to stderr before the converter's result is turned into an exit status.
 */
#include "calls.h"
#include "cli_interrupt.h"

#include "converter/converter.h"
#include "wavfile/memfile.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// The command line has no progress display for conversion; the driver's diagnostics
// show with -v. A signal stops the conversion (and its store) as it stops a job.
class SilentConverter : public Converter
{
public:
    // Start, progress and finish do nothing, because the command line shows no progress.
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    // Polled by the converter as it works. True once a signal was caught, which stops the
    // conversion and keeps any existing OUT.wav as it was.
    bool convertCancelled() override { return cli_interrupt_requested(); }
};

} // namespace

int cli_convert(int argc, char **argv)
{
    // Help is honoured only as the first argument, which would otherwise be taken as OUT.wav.
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli convert OUT.wav TEXT...\n\n"
               "Writes the stream WAV for the command texts to OUT.wav:\n"
               "  sN[cB]:FILE  sample FILE into slot N (0..99), compressed to B bits (8..16)\n"
               "  eN:          erase slot N\n"
               "  pN:FILE      pattern N (1..10) from a 2624-byte FILE\n"
               "  a[cB]:FILE   all-data image FILE\n"
               "Every text left out is named on stderr with the reason.\n"
               "OUT.wav is written beside its name and renamed into place when complete (a\n"
               "symlink OUT.wav keeps the link and replaces the file it points to, unless\n"
               "another user put it in a shared sticky directory); a failure leaves an\n"
               "existing OUT.wav as it was. /dev/stdout, /dev/fd/N, a FIFO or a device is\n"
               "written where it stands (appending when the shell opened it to append).\n"
               "Exit status 0 when the stream was written, 5 when it was written without\n"
               "some texts, 1 when it was not (the reason on stderr), 4 when stopped.\n");
        return CliOk;
    }
    // Without OUT.wav there is nothing to write to. With OUT.wav and no texts, the call still goes
    // on, and refusals is empty.
    if (argc < 2) {
        fprintf(stderr, "usage: vorlane-cli convert OUT.wav TEXT...\n");
        return CliUsage;
    }
    cli_interrupt_catch();
    // The driver expects the program name first, then the output path and the texts.
    argv[0] = const_cast<char *>("vorlane-cli");
    SilentConverter converter;
    // One entry per TEXT after OUT.wav, null while accepted. For "convert out.wav s0:a.wav e5:",
    // argc is 4, so there are 2 entries.
    std::vector<const char *> refusals(static_cast<size_t>(argc - 2), nullptr);
    const int result = converter.commandProcess(argc, argv, refusals.data());
    // The interrupt flag is checked as well, so a signal that arrived near the end still counts as
    // stopped.
    if (result == Converter::ConvertCancelled || cli_interrupt_requested()) {
        fprintf(stderr, "vorlane-cli convert: stopped\n");
        return CliCancelled;
    }
    int leftOut = 0;
    // refusals[i] belongs to argv[i + 2], since argv[0] and argv[1] are the program name and
    // OUT.wav.
    for (size_t i = 0; i < refusals.size(); ++i) {
        if (refusals[i]) {
            fprintf(stderr, "vorlane-cli convert: %s: left out: %s\n", argv[i + 2], refusals[i]);
            leftOut++;
        }
    }
    switch (result) {
    case Converter::ConvertOk:
        // A stream written without some texts exits with CliSentWithLeftOut, which the help gives
        // as 5.
        return leftOut ? CliSentWithLeftOut : CliOk;
    case Converter::ConvertNotWritten:
        // The store's own error code is turned into its text. The reason comes from memfile, not
        // from the converter.
        fprintf(stderr, "vorlane-cli convert: %s: not written: %s\n", argv[1],
                memfile_error_text(converter.storeError()));
        break;
    case Converter::ConvertNothingAccepted:
        fprintf(stderr, "vorlane-cli convert: %s: not written: no text that can be sent\n", argv[1]);
        break;
    case Converter::ConvertRefused:
        fprintf(stderr, "vorlane-cli convert: %s: not written: the encoder refuses the items\n", argv[1]);
        break;
    case Converter::ConvertNoMemory:
        fprintf(stderr, "vorlane-cli convert: %s: not written: not enough memory for the stream\n", argv[1]);
        break;
    case Converter::ConvertTooLong:
        fprintf(stderr, "vorlane-cli convert: %s: not written: the stream would pass 4 GiB of WAV\n", argv[1]);
        break;
    }
    // Every failure case falls through to here and exits with 1; so would a result that no case
    // names.
    return CliNothingToSend;
}
