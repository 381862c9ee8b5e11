#include "receiver/recording.h"

#include "signal/format.h"

#include <sndfile.h>
#include <soxr.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames read from the file, and handed to the resampler, at a time.
constexpr size_t kPieceFrames = 4096;
// A stream that is not a regular file (a FIFO, a device, standard input from a pipe)
// gets this long to deliver its first byte; after that it is read until it ends.
constexpr int kFirstByteWaitMs = 10000;
constexpr float kClipLevel = 0.999f;
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 384000;

bool grow(Recording *r, uint64_t frames)
{
    if (frames <= r->capacity)
        return true;
    uint64_t capacity = r->capacity ? r->capacity : kPieceFrames;
    while (capacity < frames)
        capacity *= 2;
    // Large blocks are mapped: capacity that is never written costs no memory, and
    // growing moves no samples.
    for (int c = 0; c < r->channels; ++c) {
        void *grown = realloc(r->channel[c], sizeof(int16_t) * capacity);
        if (!grown)
            return false;
        r->channel[c] = static_cast<int16_t *>(grown);
    }
    if (r->channels == 1)
        r->channel[1] = r->channel[0];
    r->capacity = capacity;
    return true;
}

int16_t toSample(float x)
{
    const float scaled = x * 32768.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(lrintf(scaled));
}

// Appends frames that are already at the stream's rate.
bool append(Recording *r, const float *frames, size_t count)
{
    if (!grow(r, r->frames + count))
        return false;
    for (size_t n = 0; n < count; ++n)
        for (int c = 0; c < r->channels; ++c)
            r->channel[c][r->frames + n] = toSample(frames[n * static_cast<size_t>(r->channels) + c]);
    r->frames += count;
    return true;
}

// Runs the resampler over `count` frames (none to flush it) and appends what it gives.
bool resample(Recording *r, const float *frames, size_t count)
{
    soxr_t resampler = static_cast<soxr_t>(r->resampler);
    float out[2 * kPieceFrames];
    const size_t room = kPieceFrames;
    size_t used = 0;
    for (;;) {
        size_t taken = 0;
        size_t made = 0;
        const bool flushing = count == 0;
        if (soxr_process(resampler, flushing ? nullptr : frames + used * static_cast<size_t>(r->channels),
                         count - used, &taken, out, room, &made) != nullptr)
            return false;
        used += taken;
        if (!append(r, out, made))
            return false;
        if (flushing ? made == 0 : used >= count && made < room)
            return true;
    }
}

} // namespace

bool recording_carries_signal(uint32_t rate)
{
    return static_cast<uint64_t>(rate) * SignalCycleFrames > 2u * SignalStreamRate;
}

ReceiveStatus recording_begin(Recording *r, uint32_t rate, int channels, uint64_t expectedFrames)
{
    memset(r, 0, sizeof *r);
    if (channels < 1 || channels > 2 || rate < kLowestRate || rate > kHighestRate)
        return ReceiveUnsupportedFormat;
    r->fileRate = rate;
    r->channels = channels;
    if (!recording_carries_signal(rate))
        return ReceiveOk;
    if (rate != SignalStreamRate) {
        // soxr's defaults: interleaved float in and out, high quality.
        soxr_error_t error = nullptr;
        r->resampler =
            soxr_create(rate, SignalStreamRate, static_cast<unsigned>(channels), &error, nullptr, nullptr, nullptr);
        if (error) {
            r->resampler = nullptr;
            return ReceiveOutOfMemory;
        }
    }
    const uint64_t expected = expectedFrames * SignalStreamRate / rate + kPieceFrames;
    return grow(r, expected) ? ReceiveOk : ReceiveOutOfMemory;
}

ReceiveStatus recording_add(Recording *r, const float *frames, size_t count)
{
    float piece[2 * kPieceFrames];
    while (count > 0) {
        const size_t n = count < kPieceFrames ? count : kPieceFrames;
        for (size_t i = 0; i < n * static_cast<size_t>(r->channels); ++i) {
            float x = frames[i];
            if (!isfinite(x))
                x = 0;
            const float magnitude = fabsf(x);
            if (magnitude >= kClipLevel) {
                r->clipped++;
                x = x > 0 ? 1.0f : -1.0f;
            }
            const int c = static_cast<int>(i % static_cast<size_t>(r->channels));
            if (magnitude > r->peak[c] && magnitude <= 1.0f)
                r->peak[c] = magnitude;
            else if (magnitude > 1.0f)
                r->peak[c] = 1.0f;
            piece[i] = x;
        }
        r->fileFrames += n;
        const bool kept = recording_carries_signal(r->fileRate);
        const bool added = !kept || (r->resampler ? resample(r, piece, n) : append(r, piece, n));
        if (!added)
            return ReceiveOutOfMemory;
        frames += n * static_cast<size_t>(r->channels);
        count -= n;
    }
    if (r->channels == 1)
        r->peak[1] = r->peak[0];
    return ReceiveOk;
}

ReceiveStatus recording_finish(Recording *r)
{
    if (r->resampler && !resample(r, nullptr, 0))
        return ReceiveOutOfMemory;
    soxr_delete(static_cast<soxr_t>(r->resampler));
    r->resampler = nullptr;
    return ReceiveOk;
}

void recording_free(Recording *r)
{
    soxr_delete(static_cast<soxr_t>(r->resampler));
    free(r->channel[0]);
    if (r->channels == 2)
        free(r->channel[1]);
    memset(r, 0, sizeof *r);
}

namespace {

// Opens what is not a regular file without blocking (a FIFO without a writer would
// block open() until one comes) and waits a bounded time for its first byte.
int openStream(const char *path, bool standardInput)
{
    const int fd = standardInput ? dup(STDIN_FILENO) : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return -1;
    }
    if (S_ISREG(info.st_mode))
        return fd;
    struct pollfd wait = {fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&wait, 1, kFirstByteWaitMs);
    while (ready < 0 && errno == EINTR);
    const int flags = fcntl(fd, F_GETFL);
    if (ready <= 0 || !(wait.revents & POLLIN) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ready == 0 ? ETIMEDOUT : errno;
        return -1;
    }
    return fd;
}

} // namespace

ReceiveStatus recording_read(Recording *r, const char *path)
{
    memset(r, 0, sizeof *r);
    const bool standardInput = strcmp(path, "-") == 0;
    const int fd = openStream(path, standardInput);
    if (fd < 0)
        return ReceiveFileError;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file)
        return ReceiveNotWav; // sf_open_fd closed the descriptor
    // Beyond full scale a float file's samples are clipped (as a sound card would), not
    // scaled; NaN and infinity become silence in recording_add.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // A header's frame count sizes the recording only where the file can hold that many:
    // a stream or a recording cut short may announce anything.
    struct stat fileInfo;
    const bool regular = fstat(fd, &fileInfo) == 0 && S_ISREG(fileInfo.st_mode);
    uint64_t known = 0;
    if (info.frames > 0 && regular) {
        known = static_cast<uint64_t>(info.frames);
        if (known > static_cast<uint64_t>(fileInfo.st_size))
            known = static_cast<uint64_t>(fileInfo.st_size);
    }
    ReceiveStatus status = recording_begin(r, static_cast<uint32_t>(info.samplerate), info.channels, known);
    float *piece = status == ReceiveOk
                       ? static_cast<float *>(malloc(sizeof(float) * kPieceFrames * static_cast<size_t>(info.channels)))
                       : nullptr;
    if (status == ReceiveOk && !piece)
        status = ReceiveOutOfMemory;
    // A stream is read as far as the longest stream the sampler takes, and no further:
    // whatever comes after it holds nothing the sampler would keep.
    const uint64_t longest = static_cast<uint64_t>(ReceiverLongestStreamSeconds) * r->fileRate;
    while (status == ReceiveOk) {
        sf_count_t wanted = kPieceFrames;
        if (!regular && r->fileFrames + kPieceFrames > longest)
            wanted = static_cast<sf_count_t>(longest - r->fileFrames);
        const sf_count_t got = sf_readf_float(file, piece, wanted > 0 ? wanted : 1);
        if (got <= 0)
            break;
        if (wanted == 0) {
            r->cut = 1;
            break;
        }
        status = recording_add(r, piece, static_cast<size_t>(got));
    }
    if (status == ReceiveOk)
        status = recording_finish(r);
    free(piece);
    sf_close(file);
    if (status != ReceiveOk)
        recording_free(r);
    return status;
}
