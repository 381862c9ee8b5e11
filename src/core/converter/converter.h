// The conversion driver: command texts to the encoder's items, and to the stream WAV or its frames.
#ifndef VORLANE_CONVERTER_H
#define VORLANE_CONVERTER_H

#include "converter/command.h"
#include "encoder/sample_stream.h"
#include "signal/format.h"

#include <stdint.h>
#include <stdio.h>
#include <vector>

// Turns command texts into one stream WAV (16-bit stereo, 44100 Hz) holding the
// encoder's signal. Diagnostics go to the core's diagnostic sink; the caller learns the
// outcome from the result (ConvertResult), from each command's refusal (why its item
// was left out) and from the three listener operations, which are called on the
// converting thread while sources load.
//
// execute is load, then write. A job that plays loads its commands and plays their
// frames as the encoder makes them (ConverterStream) instead of writing them; a plan
// loads them ahead of the job, which then finds them loaded: each item is read and
// compressed once.
//
// A conversion can be cancelled: convertCancelled is asked between items and between
// blocks of frames while loading, compressing and encoding, and once more before the
// stream is written, so the call returns within a few milliseconds of the request with
// ConvertCancelled and writes nothing.
class Converter
{
public:
    virtual ~Converter() = default;

    virtual int execute(const char *outPath, std::vector<Command *> commands);

    // Loads the item of every command that has none yet and makes it ready to send, in
    // the commands' order (at most ConverterMaxItems items; a command refused before
    // stays refused). Sets the refusal of each command whose item is left out. ConvertOk
    // when at least one item is ready; ConvertRefused when the encoder refuses one.
    virtual int load(const std::vector<Command *> &commands);
    // Writes the stream of the commands' ready items to outPath, complete or not at all.
    int write(const char *outPath, const std::vector<Command *> &commands);

    virtual void convertStarted() = 0;
    virtual void convertProgress(int current, int total) = 0;
    virtual void convertFinished() = 0;
    // Whether the conversion should stop; asked on the converting thread.
    virtual bool convertCancelled() { return false; }
    // Why the stream WAV was not written (after ConvertNotWritten): the errno its store
    // left, which memfile_error_text words.
    int storeError() const { return storeFailure; }

    // The refusals of an all-data command whose file is not there or cannot be read.
    static const char ReasonDataFileMissing[];
    static const char ReasonDataFileUnreadable[];

    enum ConvertResult {
        ConvertOk = 0,              // the stream WAV was written
        ConvertNothingAccepted = 1, // no command text, or none that could be loaded
        ConvertRefused = 2,         // the encoder refused the items (an all-data file too small)
        ConvertNoMemory = 3,        // no memory for the encoder or the stream
        ConvertNotWritten = 4,      // the stream WAV could not be written (disk full, no directory)
        ConvertCancelled = 5,       // stopped by convertCancelled; nothing written
        ConvertTooLong = 6,         // the stream would be longer than one WAV file holds
    };

    // argv[0] names the program in the syntax message, argv[1] is the output path,
    // argv[2..argc-1] the command texts. When refusals is given (argc - 2 entries, all
    // null), the entry of each text whose item was left out is set to why, in words for
    // the user.
    int commandProcess(int argc, const char *const *argv, const char **refusals = nullptr);
    // Parses count texts into items (room for ConverterMaxItems); returns the records
    // filled. refusals as for commandProcess.
    int analayze_commandline(int count, const char *const *texts, StreamData *items,
                             const char **refusals = nullptr);

    // Each loader sets *reason (when given) to why it failed.
    bool setup_file_sample(const char *path, StreamData *item, const char **reason = nullptr);
    bool setup_file_erase(StreamData *item);
    bool setup_file_all(const char *path, StreamData *item, const char **reason = nullptr);
    bool setup_file_pattern(const char *path, StreamData *item, const char **reason = nullptr);

    static void free_streamdata(StreamData *items, int count);
    static uint8_t *read_file(const char *path, uint32_t *sizeOut);
    static uint8_t *read_file(FILE *file, uint32_t *sizeOut);
    static bool write_file(const char *path, const uint8_t *bytes, uint32_t length);
    static int get_commandline_number(const char *text, int *positionInOut);
    static void set_32Bit_value(uint8_t *dest, uint32_t value);
    static uint32_t get_32Bit_value(const uint8_t *bytes);
    static uint16_t get_16Bit_value(const uint8_t *bytes);

    enum {
        ConverterMaxItems = 100,     // items sent by one call; further texts are ignored
        ConverterMaxCommands = 101,  // commands one execute takes
        ConverterTextSize = 512,     // argument buffers of execute
        PatternFileSize = SignalPatternBytes,
        StreamWavHeaderSize = 44,
    };

private:
    // load without the limit on the number of commands.
    int loadItems(const std::vector<Command *> &commands);
    int storeFailure = 0;
};

// The frames of the stream of ready items, made as they are asked for: the encoder's
// frames, then (where the encoder's count was an upper bound) its last frame repeated
// up to the announced length. The stream WAV holds exactly these frames, and a job that
// plays plays exactly these.
class ConverterStream
{
public:
    ConverterStream() = default;
    ~ConverterStream();
    ConverterStream(const ConverterStream &) = delete;
    ConverterStream &operator=(const ConverterStream &) = delete;

    // Starts the stream of the commands that have a ready item, in their order; an
    // EncodeStatus, StatusTooLong for a stream longer than one WAV file holds.
    int start(const std::vector<Command *> &commands);
    uint32_t length() const { return frames; }
    // The next count frames, left and right interleaved.
    void read(int16_t *samples, uint32_t count);
    // The commands whose items the stream carries, in their order.
    const std::vector<Command *> &items() const { return sent; }
    // The frame where item k's header block begins, once the frames read have reached
    // it; length() before.
    uint64_t headerFrame(size_t k) const { return k < headers.size() ? headers[k] : frames; }

private:
    SampleStream *handle = nullptr;
    uint32_t frames = 0;
    uint32_t position = 0;
    int16_t last[2] = {0, 0};
    std::vector<Command *> sent;
    std::vector<uint64_t> headers;
};

#endif
