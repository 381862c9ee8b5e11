#ifndef VORLANE_CONVERTER_H
#define VORLANE_CONVERTER_H

#include "converter/command.h"
#include "encoder/sample_stream.h"
#include "signal/format.h"

#include <stdint.h>
#include <stdio.h>
#include <vector>

// Turns command texts into one stream WAV (16-bit stereo, 44100 Hz) holding the
// encoder's signal. Diagnostics go to standard output; the caller learns the outcome
// from the result (0 written, 1 not) and from the three listener operations, which are
// called on the converting thread while sources load.
class Converter
{
public:
    virtual ~Converter() = default;

    virtual int execute(const char *outPath, std::vector<Command *> commands);

    virtual void convertStarted() = 0;
    virtual void convertProgress(int current, int total) = 0;
    virtual void convertFinished() = 0;

    // argv[0] names the program in the syntax message, argv[1] is the output path,
    // argv[2..argc-1] the command texts.
    int commandProcess(int argc, const char *const *argv);
    // Parses count texts into items (room for ConverterMaxItems); returns the records filled.
    int analayze_commandline(int count, const char *const *texts, StreamData *items);

    bool setup_file_sample(const char *path, StreamData *item);
    bool setup_file_erase(StreamData *item);
    bool setup_file_all(const char *path, StreamData *item);
    bool setup_file_pattern(const char *path, StreamData *item);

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
};

#endif
