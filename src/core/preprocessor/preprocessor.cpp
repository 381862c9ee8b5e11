#include "preprocessor/preprocessor.h"

#include "diagnostics/diagnostics.h"

#include <stdio.h>
#include <string.h>

#include <vector>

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

// One note for the whole record, so that records of files prepared at once do not mix.
void printInfo(const char *title, const WAVFILE_INFO *info)
{
    diagnostics_note("%s"
                     "\tWAVFILE_INFO_AUDIO_FORMAT(&info)    = %d\n"
                     "\tWAVFILE_INFO_NUM_CHANNELS(&info)    = %d\n"
                     "\tWAVFILE_INFO_SAMPLE_RATE(&info)     = %d\n"
                     "\tWAVFILE_INFO_BYTE_RATE(&info)       = %d\n"
                     "\tWAVFILE_INFO_BLOCK_ALIGN(&info)     = %d\n"
                     "\tWAVFILE_INFO_BITS_PER_SAMPLE(&info) = %d\n",
                     title, WAVFILE_INFO_AUDIO_FORMAT(info), WAVFILE_INFO_NUM_CHANNELS(info),
                     static_cast<int>(WAVFILE_INFO_SAMPLE_RATE(info)), static_cast<int>(WAVFILE_INFO_BYTE_RATE(info)),
                     WAVFILE_INFO_BLOCK_ALIGN(info), WAVFILE_INFO_BITS_PER_SAMPLE(info));
}

// Frames read and written per library call. A multiple of four, so that only the last
// piece of the data can end inside a group of frames that are averaged.
const uint32_t kPieceFrames = 4096;

// One output value per `factor` frames of the input's first channel, read a piece at a
// time, with a look at the cancel request (may be null) before each piece. A frame that
// cannot be read (data cut short by the end of the file) fails the conversion: a sample
// cut off at an arbitrary point is not what the user dropped.
int reduceFirstChannel(WAVFILE *input, uint32_t channels, WAVFILE *output, unsigned factor, uint64_t *framesRead,
                       const std::atomic<bool> *cancel)
{
    std::vector<double> frames(static_cast<size_t>(kPieceFrames) * channels);
    std::vector<double> first(kPieceFrames);
    std::vector<double> reduced(kPieceFrames);
    for (;;) {
        if (cancel && cancel->load())
            return PreProcessor::ResultCancelled;
        uint32_t got;
        const int status = wavfile_read_frames(input, frames.data(), kPieceFrames, &got);
        if (status == WAVFILE_END_OF_DATA)
            return PreProcessor::ResultOk;
        if (status != WAVFILE_OK)
            return PreProcessor::ResultRead;
        *framesRead += got;
        for (uint32_t i = 0; i < got; ++i)
            first[i] = frames[static_cast<size_t>(i) * channels];
        const double *out = first.data();
        size_t count = got;
        if (factor > 1) {
            count = PreProcessor::average(first.data(), got, factor, reduced.data());
            out = reduced.data();
        }
        if (wavfile_write_frames(output, out, static_cast<uint32_t>(count)) != WAVFILE_OK)
            return PreProcessor::ResultWrite;
    }
}

WAVFILE_INFO monoInfo(uint32_t rate)
{
    // Always plain PCM: the converter takes nothing else, whatever the input's tag was.
    return WAVFILE_INFO{WAVFILE_AUDIO_FORMAT_PCM, 1, rate, rate * 2, 2, 16};
}

} // namespace

PreProcessor::PreProcessor(const char *source, const char *destination)
{
    copyPath(this->source, source);
    copyPath(this->destination, destination);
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

    const WAVFILE_INFO outputInfo = monoInfo(inputInfo.sample_rate);
    printInfo("[OUTPUT]\n", &outputInfo);

    // A data chunk ahead of any format chunk leaves no channel to take samples from;
    // samples of another width than 8, 16 or 24 bits are not read.
    const uint16_t bits = inputInfo.bits_per_sample;
    if (inputInfo.num_channels == 0 || (bits != 8 && bits != 16 && bits != 24)) {
        wavfile_close(in);
        return ResultFormat;
    }
    WAVFILE *out = wavfile_open(destination, outputMode, &status);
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
    format = inputInfo;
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
    const int result = open(&input, &output);
    if (result != ResultOk)
        return result;
    return finish(input, output, reduceFirstChannel(input, format.num_channels, output, 1, &framesRead, cancelRequest));
}

PreProcessorTimeStretch::PreProcessorTimeStretch(const char *source, const char *destination, Mode mode)
    : PreProcessor(source, destination), mode(mode)
{
}

int PreProcessorTimeStretch::convert()
{
    WAVFILE *input;
    WAVFILE *output;
    const int result = open(&input, &output);
    if (result != ResultOk)
        return result;
    const unsigned factor = mode == ModeX4 ? 4 : 2;
    return finish(input, output,
                  reduceFirstChannel(input, format.num_channels, output, factor, &framesRead, cancelRequest));
}

size_t PreProcessor::average(const double *values, size_t count, unsigned factor, double *out)
{
    size_t n = 0;
    for (size_t start = 0; start < count; start += factor) {
        double sum = 0.0;
        for (unsigned i = 0; i < factor; ++i)
            sum += start + i < count ? values[start + i] : 0.5;
        out[n++] = sum / factor;
    }
    return n;
}

int PreProcessor::store(const char *destination, uint32_t rate, const double *values, size_t count, bool scratch,
                        const std::atomic<bool> *cancel)
{
    int status;
    WAVFILE *out = wavfile_open(destination, scratch ? WAVFILE_MODE_WRITE_SCRATCH : WAVFILE_MODE_WRITE, &status);
    if (!out)
        return ResultFormat;
    const WAVFILE_INFO info = monoInfo(rate);
    if (wavfile_write_info(out, &info) != WAVFILE_OK) {
        wavfile_discard(out);
        return ResultHeader;
    }
    for (size_t done = 0; done < count;) {
        if (cancel && cancel->load()) {
            wavfile_discard(out);
            return ResultCancelled;
        }
        const uint32_t n = static_cast<uint32_t>(count - done < kPieceFrames ? count - done : kPieceFrames);
        if (wavfile_write_frames(out, values + done, n) != WAVFILE_OK) {
            wavfile_discard(out);
            return ResultWrite;
        }
        done += n;
    }
    return wavfile_close(out) == WAVFILE_OK ? ResultOk : ResultWrite;
}
