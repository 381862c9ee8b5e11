/*
 * Converts one audio file into the mono 16-bit WAV that is sent as a sample, using one of three
 * modes and optional fit options. The arguments are walked once. cli_parse_fit_option takes the
 * fit options it recognises, other "--" words are refused, and everything else becomes an operand,
 * as does every argument after "--". The three operands are MODE, IN and OUT. importer_prepare
 * does the conversion, polling the interrupt request, and its result together with the
 * interruption flag chooses the exit code.
 */
#include "calls.h"
#include "cli_interrupt.h"
#include "fit_options.h"
#include "job_options.h"

#include "importer/importer.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

const char kUsage[] = "usage: vorlane-cli prepare MODE IN OUT.wav [FIT...]\n";

} // namespace

int cli_prepare(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s  FIT: %s\n\n"
               "Prepares IN (WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3) as the mono 16-bit\n"
               "PCM WAV that is sent as a sample:\n"
               "  default  the first channel\n"
               "  x2       the mean of every two frames (half as long, an octave higher)\n"
               "  x4       the mean of every four frames\n"
               "%s"
               "For a WAV read as it is, -v shows the formats read and written on stderr.\n"
               "OUT.wav is written beside its name and renamed into place when complete (a\n"
               "symlink OUT.wav keeps the link and replaces the file it points to); IN has\n"
               "been read to its end by then, so OUT.wav may be IN.\n"
               "Exit status 0 when OUT.wav was written, 1 when not (the reason on stderr;\n"
               "an existing OUT.wav is then left as it was, and no partial file is left),\n"
               "4 when stopped.\n",
               kUsage, kFitUsage, kFitHelp);
        return CliOk;
    }
    ImporterFit fit = {};
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            // Everything after "--" is an operand, even a word starting with "-".
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        }
        // cli_parse_fit_option may advance i past a value it consumed, so the loop resumes after
        // it.
        switch (cli_parse_fit_option(argc, argv, &i, &fit, "prepare")) {
        case FitTaken:
            break;
        case FitInvalid:
            fprintf(stderr, "%s", kUsage);
            return CliUsage;
        case FitNotOne:
            // A word that is not a fit option but starts with "--" is an unknown option, not a
            // file name.
            if (strncmp(argv[i], "--", 2) == 0) {
                fprintf(stderr, "vorlane-cli prepare: unknown option '%s'\n%s", argv[i], kUsage);
                return CliUsage;
            }
            operands.push_back(argv[i]);
            break;
        }
    }
    // Exactly MODE, IN and OUT are required; "prepare x2 in.wav" with two operands is a usage
    // error.
    if (operands.size() != 3) {
        fprintf(stderr, "%s", kUsage);
        return CliUsage;
    }
    int mode;
    if (!cli_parse_mode(operands[0], &mode)) {
        fprintf(stderr, "vorlane-cli prepare: unknown mode '%s' (default, x2 or x4)\n%s", operands[0], kUsage);
        return CliUsage;
    }
    cli_interrupt_catch();
    ImporterReport report;
    const int result = importer_prepare(operands[1], operands[2], mode, &fit, &report, cli_interrupt_request());
    // The flag is checked as well, so a stop requested while the importer was finishing counts as
    // stopped even if the importer reported success.
    if (result == IMPORTER_ERROR_CANCELLED || cli_interrupt_requested()) {
        fprintf(stderr, "vorlane-cli prepare: stopped\n");
        return CliCancelled;
    }
    if (result != IMPORTER_OK) {
        // report.text carries the importer's reason, and the input path is named with it.
        fprintf(stderr, "vorlane-cli prepare: %s: %s\n", operands[1], report.text);
        return CliNothingToSend;
    }
    return CliOk;
}
