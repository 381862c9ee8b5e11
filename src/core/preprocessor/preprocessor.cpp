#include "preprocessor/preprocessor.h"

#include <stdio.h>
#include <string.h>

namespace {

// A path that does not fit is left empty: no file has that name, so convert fails at
// the open instead of working on a cut-off name.
void copyPath(char (&field)[PreProcessor::PathSize], const char *path)
{
    if (strlen(path) < sizeof field)
        strcpy(field, path);
    else
        field[0] = '\0';
}

void printInfo(const char *title, const WAVFILE_INFO *info)
{
    printf("%s", title);
    printf("\tWAVFILE_INFO_AUDIO_FORMAT(&info)    = %d\n", WAVFILE_INFO_AUDIO_FORMAT(info));
    printf("\tWAVFILE_INFO_NUM_CHANNELS(&info)    = %d\n", WAVFILE_INFO_NUM_CHANNELS(info));
    printf("\tWAVFILE_INFO_SAMPLE_RATE(&info)     = %d\n", static_cast<int>(WAVFILE_INFO_SAMPLE_RATE(info)));
    printf("\tWAVFILE_INFO_BYTE_RATE(&info)       = %d\n", static_cast<int>(WAVFILE_INFO_BYTE_RATE(info)));
    printf("\tWAVFILE_INFO_BLOCK_ALIGN(&info)     = %d\n", WAVFILE_INFO_BLOCK_ALIGN(info));
    printf("\tWAVFILE_INFO_BITS_PER_SAMPLE(&info) = %d\n", WAVFILE_INFO_BITS_PER_SAMPLE(info));
}

// The first channel of the next frame. Past the end of the data *end is set and the
// value is the zero line (0.5) the library fills in, so a trailing group that is not
// whole is averaged with silence. A frame that cannot be read (data cut short by the
// end of the file, a sample width the library does not convert) fails the conversion:
// a sample cut off at an arbitrary point is not what the user dropped.
int readFirstChannel(WAVFILE *input, double *value, bool *end)
{
    WAVFILE_DATA frame;
    const int result = wavfile_read_data(input, &frame);
    if (result != WAVFILE_OK && result != WAVFILE_END_OF_DATA)
        return PreProcessor::ResultRead;
    *end = frame.num_channels == 0;
    *value = frame.channel_data[0];
    return PreProcessor::ResultOk;
}

// Writes one mono frame.
int writeFrame(WAVFILE *output, double value)
{
    WAVFILE_DATA frame;
    frame.num_channels = 1;
    frame.channel_data[0] = value;
    return wavfile_write_data(output, &frame) == WAVFILE_OK ? PreProcessor::ResultOk : PreProcessor::ResultWrite;
}

// One output frame per `count` input frames, their first channels' mean, summed in
// reading order. The end test looks at the group's first frame only.
int averageFrames(WAVFILE *input, WAVFILE *output, int count)
{
    for (;;) {
        double sum = 0.0;
        bool end = false;
        for (int i = 0; i < count; ++i) {
            double value;
            bool past;
            const int result = readFirstChannel(input, &value, &past);
            if (result != PreProcessor::ResultOk)
                return result;
            if (i == 0)
                end = past;
            sum += value;
        }
        if (end)
            return PreProcessor::ResultOk;
        const int result = writeFrame(output, sum / count);
        if (result != PreProcessor::ResultOk)
            return result;
    }
}

} // namespace

PreProcessor::PreProcessor(const char *source, const char *destination)
{
    copyPath(this->source, source);
    copyPath(this->destination, destination);
}

const char *PreProcessor::resultString(int result)
{
    switch (result) {
    case ResultOk:
        return "converted";
    case ResultInputOpen:
        return "the file cannot be opened";
    case ResultFormat:
        return "its format cannot be read (PCM or extensible with 1 to 32 channels is needed), or the output cannot be opened";
    case ResultHeader:
        return "the output header cannot be written";
    case ResultWrite:
        return "the output cannot be written";
    case ResultRead:
        return "its sample data is cut short or of an unsupported width (8, 16 or 24 bits are read)";
    }
    return "unknown failure";
}

int PreProcessor::open(WAVFILE **input, WAVFILE **output)
{
    int status;
    WAVFILE *in = wavfile_open(source, WAVFILE_MODE_READ, &status);
    if (!in)
        return ResultInputOpen;
    WAVFILE_INFO inputInfo = {};
    if (wavfile_read_info(in, &inputInfo) != WAVFILE_OK) {
        wavfile_close(in);
        return ResultFormat;
    }
    printInfo("[INPUT]\n", &inputInfo);

    const WAVFILE_INFO outputInfo = {
        inputInfo.audio_format, 1, inputInfo.sample_rate, inputInfo.sample_rate * 2, 2, 16,
    };
    printInfo("[OUTPUT]\n", &outputInfo);

    // A data chunk ahead of any format chunk leaves no channel to take samples from.
    if (inputInfo.num_channels == 0) {
        wavfile_close(in);
        return ResultFormat;
    }
    WAVFILE *out = wavfile_open(destination, WAVFILE_MODE_WRITE, &status);
    if (!out) {
        wavfile_close(in);
        return ResultFormat;
    }
    if (wavfile_write_info(out, &outputInfo) != WAVFILE_OK) {
        wavfile_close(in);
        wavfile_discard(out);
        return ResultHeader;
    }
    *input = in;
    *output = out;
    return ResultOk;
}

int PreProcessor::finish(WAVFILE *input, WAVFILE *output, int result)
{
    wavfile_close(input);
    if (result != ResultOk) {
        wavfile_discard(output);
        return result;
    }
    return wavfile_close(output) == WAVFILE_OK ? ResultOk : ResultWrite;
}

PreProcessorDefault::PreProcessorDefault(const char *source, const char *destination)
    : PreProcessor(source, destination)
{
}

int PreProcessorDefault::convert()
{
    WAVFILE *input;
    WAVFILE *output;
    int result = open(&input, &output);
    if (result != ResultOk)
        return result;
    for (;;) {
        double value;
        bool end;
        result = readFirstChannel(input, &value, &end);
        if (result != ResultOk || end)
            break;
        result = writeFrame(output, value);
        if (result != ResultOk)
            break;
    }
    return finish(input, output, result);
}

PreProcessorTimeStretch::PreProcessorTimeStretch(const char *source, const char *destination, Samples samples)
    : PreProcessor(source, destination), samples(samples)
{
}

int PreProcessorTimeStretch::convert()
{
    WAVFILE *input;
    WAVFILE *output;
    int result = open(&input, &output);
    if (result != ResultOk)
        return result;
    switch (samples) {
    case Samples2:
        result = proc2samples(input, output);
        break;
    case Samples4:
        result = proc4samples(input, output);
        break;
    }
    return finish(input, output, result);
}

int PreProcessorTimeStretch::proc2samples(WAVFILE *input, WAVFILE *output)
{
    return averageFrames(input, output, 2);
}

int PreProcessorTimeStretch::proc4samples(WAVFILE *input, WAVFILE *output)
{
    return averageFrames(input, output, 4);
}
