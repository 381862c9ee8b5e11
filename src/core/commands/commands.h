// The commands a job is made of: a prepared sample, an erase, an all-data image.
#ifndef VORLANE_COMMANDS_H
#define VORLANE_COMMANDS_H

#include "converter/command.h"
#include "importer/importer.h"
#include "record/record.h"
#include "record/record_writer.h"

#include <atomic>
#include <string>

// The commands the window builds for its actions. Each is complete once built and
// never changes, so the job's worker thread may read it without a lock.

// A command of the window's. Besides its text it says what the record of the sampler
// learns from it: what its item puts into which slots.
class SamplerCommand : public Command
{
public:
    virtual RecordItem recordItem() const = 0;
};

// A dropped sound file for one slot. Building it does the work: the file is prepared
// (importer_prepare: the fitting steps, then the pre-processing mode) into a new
// temporary WAV, and the text "s<number>c<bits>:<temporary>" names it: the sample is
// compressed to that depth on the way (SignalMinBits..SignalMaxBits; the sampler
// stores 16 bits whatever the depth). When the
// preparation fails the text names no file ("s<number>c<bits>:"), which the converter
// refuses, and getFailure tells why in a musician's words; the other commands of the
// drop are not affected. A cancel request stops the preparation within a few
// milliseconds (the failure is then "stopped").
//
// The prepared file's sample data is exactly what the converter sends for it, so the
// command takes, as it prepares, the identity the record keeps of it: the SHA-256 of
// that data, its bytes, rate and depth, with the fitting and the mode that made it. The
// identity travels with the command from then on: nothing reads the prepared file again
// to learn it, so a prepared file removed once its item is loaded changes neither what
// is sent nor what is recorded, and no digest is taken on the way to the sound.
class CommandSampleTransport : public SamplerCommand
{
public:
    // mode: the pre-processing mode (IMPORTER_MODE_*), the window's "Pre Processor" choice;
    // bits: the compression depth, which the caller has checked.
    CommandSampleTransport(int number, std::string path, int mode, const ImporterFit &fit = {},
                           int bits = SignalMaxBits, const std::atomic<bool> *cancel = nullptr);
    const char *getCommandText() override;
    // The temporary WAV this command wrote ("" when it wrote none); it lies there until
    // the job that sends it removes it.
    const char *getTemporaryFile();
    int getNumber() const;
    // The dropped file.
    const std::string &getPath() const;
    // Why the dropped file could not be prepared; empty when it was.
    const std::string &getFailure() const;
    // The sample as it is sent (sentAt 0); for a prepared file only.
    const RecordSample &getSample() const;
    // The pre-processing mode it was prepared with.
    int getMode() const { return sample.mode; }
    // What the preparation found, the lengths that fix the sample's length at any rate.
    const ImporterReport &getReport() const;

    RecordItem recordItem() const override;

private:
    int number;
    std::string path;
    std::string failure;
    RecordSample sample;
    ImporterReport report = {};
    char text[512];
};

// Erases a slot: "e<number>:".
class CommandSampleErase : public SamplerCommand
{
public:
    explicit CommandSampleErase(int number);
    const char *getCommandText() override;
    int getNumber() const;
    RecordItem recordItem() const override;

private:
    int number;
    char text[512];
};

// Loads "all_sample_empty.alldata" from the executable's directory: "ac:<path>". An
// all-data image replaces every slot; one cut off leaves every slot interrupted.
class CommandLoadEmpty : public SamplerCommand
{
public:
    CommandLoadEmpty();
    const char *getCommandText() override;
    // The all-data file it loads ("" when its path is too long to name).
    const char *getDataFile() const { return text + 3; }
    RecordItem recordItem() const override;

private:
    char text[512];
};

// Loads "all_sample_preset.alldata" from the executable's directory: "ac:<path>".
class CommandLoadPreset : public SamplerCommand
{
public:
    CommandLoadPreset();
    const char *getCommandText() override;
    // The all-data file it loads ("" when its path is too long to name).
    const char *getDataFile() const { return text + 3; }
    RecordItem recordItem() const override;

private:
    char text[512];
};

#endif
