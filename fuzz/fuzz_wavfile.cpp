// The WAV library's reader over arbitrary file contents: the format, then every frame,
// once frame by frame and once as raw bytes. Whatever the sizes in the file claim, both
// loops must end, and what they return must agree with the format read.
#include "fuzz_support.h"

#include "wavfile/wavfile.h"

#include <string>
#include <vector>

namespace {

// Frames of the data chunk read one by one; -1 when the format was refused.
long readFrames(const char *path, WAVFILE_INFO *info)
{
    WAVFILE *wf = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
    FUZZ_CHECK(wf);
    long frames = -1;
    if (wavfile_read_info(wf, info) == WAVFILE_OK) {
        frames = 0;
        WAVFILE_DATA data;
        int result;
        while ((result = wavfile_read_data(wf, &data)) == WAVFILE_OK) {
            FUZZ_CHECK(data.num_channels == info->num_channels);
            for (uint16_t c = 0; c < data.num_channels; ++c)
                FUZZ_CHECK(data.channel_data[c] >= 0.0 && data.channel_data[c] <= 1.0);
            frames++;
        }
        if (result == WAVFILE_END_OF_DATA)
            FUZZ_CHECK(data.num_channels == 0);
        FUZZ_CHECK(wavfile_read_data(wf, &data) != WAVFILE_OK);
    }
    FUZZ_CHECK(wavfile_close(wf) == WAVFILE_OK);
    return frames;
}

// Frames of the data chunk copied in runs of a few frames.
long readRawFrames(const char *path, const WAVFILE_INFO &info)
{
    WAVFILE *wf = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
    FUZZ_CHECK(wf);
    WAVFILE_INFO again;
    FUZZ_CHECK(wavfile_read_info(wf, &again) == WAVFILE_OK);
    constexpr uint32_t kRun = 7;
    const size_t frameBytes = static_cast<size_t>(info.num_channels) * (info.bits_per_sample / 8u);
    // exactly the room a run may take, so that a write past it is caught
    std::vector<uint8_t> buffer(kRun * frameBytes);
    long frames = 0;
    int result;
    do {
        uint32_t got;
        result = wavfile_read_raw(wf, buffer.data(), kRun, &got);
        FUZZ_CHECK(got <= kRun && (result != WAVFILE_OK || got > 0));
        frames += got;
    } while (result == WAVFILE_OK);
    FUZZ_CHECK(wavfile_close(wf) == WAVFILE_OK);
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = scratch().put("input.wav", data, size);
    WAVFILE_INFO info = {};
    const long frames = readFrames(path.c_str(), &info);
    if (frames < 0)
        return 0;
    const uint16_t bits = info.bits_per_sample;
    if (bits == 8 || bits == 16 || bits == 24)
        FUZZ_CHECK(readRawFrames(path.c_str(), info) == frames);
    return 0;
}
