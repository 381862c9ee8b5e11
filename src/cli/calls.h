#ifndef VORLANE_CLI_CALLS_H
#define VORLANE_CLI_CALLS_H

#include "record/record.h"

// Each call of the command-line tool takes its own arguments (argv[0] is the call's
// name) and returns the process exit code.
int callConvert(int argc, char **argv);
int callPrepare(int argc, char **argv);
int callSend(int argc, char **argv);
int callErase(int argc, char **argv);
int callLoadEmpty(int argc, char **argv);
int callLoadPreset(int argc, char **argv);
int callPlay(int argc, char **argv);
int callDevices(int argc, char **argv);
int callVerify(int argc, char **argv);
int callPlan(int argc, char **argv);
int callSlots(int argc, char **argv);

// A --mode name of send (default, x2, x4) to the pre-processor type it stands for;
// verify --send reads its options as send does.
bool parseSendMode(const char *text, int *type);

// The record of the sampler; a warning on stderr when a damaged one was set aside or it
// cannot be read (every slot is then unknown).
SamplerRecord readRecord();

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
