#ifndef VORLANE_COMMANDS_H
#define VORLANE_COMMANDS_H

#include "converter/command.h"

#include <string>

// The commands the window builds for its actions. Each is complete once built and
// never changes, so the job's worker thread may read it without a lock.

// A dropped WAV file for one slot. Building it does the work: the file is
// pre-processed into a new temporary WAV, and the text "s<number>c16:<temporary>"
// names it. When the pre-processing fails the text names no file ("s<number>c16:"),
// which the converter refuses, and a line on standard output tells which dropped file
// failed and why; the other commands of the drop are not affected.
class CommandSampleTransport : public Command
{
public:
    // The window's "Pre Processor" choice, by index.
    enum PreProcessorType {
        TypeDefault = 0,
        TypeTimeStretch2 = 1,
        TypeTimeStretch4 = 2,
    };

    CommandSampleTransport(int number, std::string path, PreProcessorType type);
    const char *getCommandText() override;
    // The temporary WAV this command wrote ("" when it wrote none); it lies there until
    // the job that sends it removes it.
    const char *getTemporaryFile();

private:
    int number;
    std::string path;
    char text[512];
};

// Erases a slot: "e<number>:".
class CommandSampleErase : public Command
{
public:
    explicit CommandSampleErase(int number);
    const char *getCommandText() override;

private:
    int number;
    char text[512];
};

// Loads "all_sample_empty.alldata" from the executable's directory: "ac:<path>".
class CommandLoadEmpty : public Command
{
public:
    CommandLoadEmpty();
    const char *getCommandText() override;

private:
    char text[512];
};

// Loads "all_sample_preset.alldata" from the executable's directory: "ac:<path>".
class CommandLoadPreset : public Command
{
public:
    CommandLoadPreset();
    const char *getCommandText() override;

private:
    char text[512];
};

#endif
