#ifndef VORLANE_COMMANDS_H
#define VORLANE_COMMANDS_H

#include "converter/command.h"
#include "importer/importer.h"

#include <atomic>
#include <string>

// The commands the window builds for its actions. Each is complete once built and
// never changes, so the job's worker thread may read it without a lock.

// A dropped sound file for one slot. Building it does the work: the file is prepared
// (importer_prepare: the fitting steps, then the pre-processing mode) into a new
// temporary WAV, and the text "s<number>c16:<temporary>" names it. When the
// preparation fails the text names no file ("s<number>c16:"), which the converter
// refuses, and getFailure tells why in a musician's words; the other commands of the
// drop are not affected. A cancel request stops the preparation within a few
// milliseconds (the failure is then "stopped").
class CommandSampleTransport : public Command
{
public:
    // The window's "Pre Processor" choice, by index.
    enum PreProcessorType {
        TypeDefault = IMPORTER_MODE_DEFAULT,
        TypeTimeStretch2 = IMPORTER_MODE_X2,
        TypeTimeStretch4 = IMPORTER_MODE_X4,
    };

    CommandSampleTransport(int number, std::string path, PreProcessorType type, const IMPORTER_FIT &fit = {},
                           const std::atomic<bool> *cancel = nullptr);
    const char *getCommandText() override;
    // The temporary WAV this command wrote ("" when it wrote none); it lies there until
    // the job that sends it removes it.
    const char *getTemporaryFile();
    int getNumber() const;
    // The dropped file.
    const std::string &getPath() const;
    // Why the dropped file could not be prepared; empty when it was.
    const std::string &getFailure() const;

private:
    int number;
    std::string path;
    std::string failure;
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
