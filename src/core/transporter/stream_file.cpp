#include "transporter/stream_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

constexpr uint32_t kStreamChannels = 2;
constexpr uint32_t kStreamBits = 16;
constexpr uint64_t kPlainHeaderBytes = 44; // the least header a WAV has before its data

} // namespace

StreamFileSource::~StreamFileSource()
{
    if (wav)
        wavfile_close(wav);
}

bool StreamFileSource::open(const char *path, std::string *problem)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        *problem = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    wav = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
    WAVFILE_INFO info;
    if (!wav) {
        *problem = "cannot be read";
        return false;
    }
    if (wavfile_read_info(wav, &info) != WAVFILE_OK) {
        *problem = "not a WAV file that can be read";
        return false;
    }
    char format[160];
    snprintf(format, sizeof format, "%u Hz, %u channel%s, %u bits", WAVFILE_INFO_SAMPLE_RATE(&info),
             WAVFILE_INFO_NUM_CHANNELS(&info), WAVFILE_INFO_NUM_CHANNELS(&info) == 1 ? "" : "s",
             WAVFILE_INFO_BITS_PER_SAMPLE(&info));
    if (WAVFILE_INFO_SAMPLE_RATE(&info) != Transporter::OutputSampleRate ||
        WAVFILE_INFO_NUM_CHANNELS(&info) != kStreamChannels || WAVFILE_INFO_BITS_PER_SAMPLE(&info) != kStreamBits) {
        *problem = std::string("not a stream WAV (") + format + "; a stream is 44100 Hz, 2 channels, 16 bits)";
        return false;
    }
    frames = wavfile_frames_left(wav);
    if (frames == 0) {
        *problem = "not a stream WAV: it holds no frames";
        return false;
    }
    // A stream cut short would hand the sampler a cut item: refused before it plays.
    if (static_cast<uint64_t>(status.st_size) < kPlainHeaderBytes + frames * 4) {
        *problem = "cut short: the file holds fewer frames than its header says";
        return false;
    }
    return true;
}

bool StreamFileSource::read(int16_t *samples, uint32_t count)
{
    uint8_t *bytes = reinterpret_cast<uint8_t *>(samples);
    uint32_t got = 0;
    if (wavfile_read_raw(wav, bytes, count, &got) != WAVFILE_OK || got != count)
        return false;
    // The file's samples are little-endian; so is every machine this runs on, but the
    // bytes are put together as they are stored all the same.
    for (uint32_t i = 0; i < 2 * count; ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}
