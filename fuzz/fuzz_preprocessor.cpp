// The three pre-processors over arbitrary input files. They must agree on whether a
// file can be taken; a conversion that succeeds writes a mono 16-bit WAV of the input's
// length (default), half of it or a quarter of it, rounded up (x2, x4); one that fails
// writes nothing.
#include "fuzz_support.h"

#include "preprocessor/preprocessor.h"
#include "wavfile/wavfile.h"

#include <string>

namespace {

// Frames of a pre-processed file, checking its format.
long outputFrames(const char *path)
{
    WAVFILE *wf = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
    FUZZ_CHECK(wf);
    WAVFILE_INFO info;
    FUZZ_CHECK(wavfile_read_info(wf, &info) == WAVFILE_OK);
    FUZZ_CHECK(info.num_channels == 1 && info.bits_per_sample == 16 && info.block_align == 2);
    long frames = 0;
    WAVFILE_DATA data;
    while (wavfile_read_data(wf, &data) == WAVFILE_OK)
        frames++;
    FUZZ_CHECK(data.num_channels == 0);
    wavfile_close(wf);
    return frames;
}

// The result of one conversion, and the frames written (-1 when it failed).
struct Outcome {
    int result;
    long frames;
};

Outcome run(PreProcessor &&preprocessor, const std::string &output)
{
    unlink(output.c_str());
    const int result = preprocessor.convert();
    if (result != PreProcessor::ResultOk) {
        FUZZ_CHECK(access(output.c_str(), F_OK) != 0);
        return {result, -1};
    }
    return {result, outputFrames(output.c_str())};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input = scratch().put("input.wav", data, size);
    const std::string output = scratch().file("output.wav");
    const char *in = input.c_str();
    const char *out = output.c_str();
    const Outcome plain = run(PreProcessorDefault(in, out), output);
    const Outcome x2 = run(PreProcessorTimeStretch(in, out, PreProcessorTimeStretch::ModeX2), output);
    const Outcome x4 = run(PreProcessorTimeStretch(in, out, PreProcessorTimeStretch::ModeX4), output);
    FUZZ_CHECK(plain.result == x2.result && plain.result == x4.result);
    if (plain.result == PreProcessor::ResultOk) {
        FUZZ_CHECK(x2.frames == (plain.frames + 1) / 2);
        FUZZ_CHECK(x4.frames == (plain.frames + 3) / 4);
    }
    return 0;
}
