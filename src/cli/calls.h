// The calls of vorlane-cli, one call_*.cpp each, and what they share.
#ifndef VORLANE_CLI_CALLS_H
#define VORLANE_CLI_CALLS_H

#include "record/record.h"

// Each call of the command-line tool takes its own arguments (argv[0] is the call's
// name) and returns the process exit code.
int cli_convert(int argc, char **argv);
int cli_prepare(int argc, char **argv);
int cli_send(int argc, char **argv);
int cli_erase(int argc, char **argv);
int cli_load_empty(int argc, char **argv);
int cli_load_preset(int argc, char **argv);
int cli_play(int argc, char **argv);
int cli_devices(int argc, char **argv);
int cli_check(int argc, char **argv);
int cli_verify(int argc, char **argv);
int cli_plan(int argc, char **argv);
int cli_slots(int argc, char **argv);
int cli_audition(int argc, char **argv);

// The record of the sampler; a warning on stderr when it was not a record and was set
// aside, when some entries were bad (naming their slots), or when it cannot be read
// (every slot is then unknown).
SamplerRecord cli_read_record();
// The warnings for what a read of the record found amiss (nothing when nothing was).
void cli_warn_record_findings(const RecordFindings &findings);

// Exit codes shared by all calls.
enum CliExit {
    CliOk = 0,
    CliNothingToSend = 1,
    CliUsage = 2,
    CliNoAudioOutput = 3,
    CliCancelled = 4,
    CliSentWithLeftOut = 5,
};

#endif
