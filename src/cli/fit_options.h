// The fitting options of `send` and `prepare`: --channel, --trim, --normalize, --rate;
// and the compression depth that send, plan, verify and audition take: --bits.
#ifndef VORLANE_CLI_FIT_OPTIONS_H
#define VORLANE_CLI_FIT_OPTIONS_H

#include "importer/importer.h"

enum FitOption {
    FitNotOne,  // argv[*i] is no fitting option
    FitTaken,   // taken, with its value; *i is at the value
    FitInvalid, // a fitting option without a valid value; the reason is on stderr
};

// Reads the fitting option at argv[*i] into fit; `call` names the call in messages.
FitOption cli_parse_fit_option(int argc, char **argv, int *i, ImporterFit *fit, const char *call);

// A --bits value as the user wrote it: a whole depth from 8 to 16.
bool cli_parse_bits(const char *text, int *bits);

// The usage words and the help paragraph of the fitting options, and of --bits.
extern const char kFitUsage[];
extern const char kFitHelp[];
extern const char kBitsHelp[];

#endif
