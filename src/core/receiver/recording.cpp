#include "receiver/recording.h"

#include "signal/format.h"

#include <sndfile.h>
#include <soxr.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Frames handed to the resampler at a time, and the least a recording holds.
constexpr size_t kPieceFrames = 4096;
constexpr float kClipLevel = 0.999f;
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 384000;

// Makes room for frames up to `end`: what was released goes first (moving what is kept to
// the front), then the arrays grow by doubling.
bool makeRoom(Recording *r, uint64_t end)
{
    const uint64_t wanted = end - r->first;
    if (wanted <= r->capacity)
        return true;
    uint64_t capacity = r->capacity ? r->capacity : kPieceFrames;
    while (capacity < wanted)
        capacity *= 2;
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
    if (!makeRoom(r, r->frames + count))
        return false;
    const uint64_t at = r->frames - r->first;
    for (size_t n = 0; n < count; ++n)
        for (int c = 0; c < r->channels; ++c)
            r->channel[c][at + n] = toSample(frames[n * static_cast<size_t>(r->channels) + c]);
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

ReceiveStatus recording_begin(Recording *r, uint32_t rate, int channels)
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
    return makeRoom(r, kPieceFrames) ? ReceiveOk : ReceiveOutOfMemory;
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

void recording_release(Recording *r, uint64_t frame)
{
    if (frame > r->frames)
        frame = r->frames;
    if (frame <= r->first || !r->channel[0])
        return;
    // Moving pays once what is released is a fair share of what is kept.
    const uint64_t released = frame - r->first;
    const uint64_t kept = r->frames - frame;
    if (4 * released < kept)
        return;
    for (int c = 0; c < r->channels; ++c)
        memmove(r->channel[c], r->channel[c] + released, sizeof(int16_t) * kept);
    r->first = frame;
}

void recording_free(Recording *r)
{
    soxr_delete(static_cast<soxr_t>(r->resampler));
    free(r->channel[0]);
    if (r->channels == 2)
        free(r->channel[1]);
    memset(r, 0, sizeof *r);
}

struct RecordingFile {
    SNDFILE *sound;
    // A stream: its descriptor, and the thread that pumps what it sends into a pipe that
    // libsndfile reads, so that a stream that falls silent ends the read instead of
    // holding it.
    int source;
    int pumpOut;
    std::thread pump;
    std::atomic<bool> stalled;
    std::atomic<bool> stop;
};

namespace {

constexpr int kPollSliceMs = 100;

// Copies what the stream sends into the pipe until the stream ends, sends nothing for
// ReceiverStallSeconds, or the reader is gone. Closing the pipe is the end for libsndfile.
void pumpStream(RecordingFile *file)
{
    // A reader that closed its end makes a write fail with EPIPE; the signal that comes
    // with it stays with this thread, blocked, and goes with it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    char buffer[16384];
    int waited = 0;
    while (!file->stop.load()) {
        struct pollfd wait = {file->source, POLLIN, 0};
        const int ready = poll(&wait, 1, kPollSliceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0) {
            waited += kPollSliceMs;
            if (waited >= ReceiverStallSeconds * 1000) {
                file->stalled = true;
                break;
            }
            continue;
        }
        // A FIFO whose writer has gone says so without POLLIN.
        if (!(wait.revents & POLLIN))
            break;
        const ssize_t n = read(file->source, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        waited = 0;
        bool written = true;
        for (ssize_t done = 0; done < n && written;) {
            const ssize_t w = write(file->pumpOut, buffer + done, static_cast<size_t>(n - done));
            written = w > 0 || (w < 0 && errno == EINTR);
            done += w > 0 ? w : 0;
        }
        if (!written)
            break;
    }
    close(file->pumpOut);
    file->pumpOut = -1;
}

} // namespace

ReceiveStatus recording_open(RecordingFile **out, const char *path, RecordingFormat *format)
{
    *out = nullptr;
    const bool standardInput = strcmp(path, "-") == 0;
    // A FIFO without a writer would block open() until one comes.
    const int fd = standardInput ? dup(STDIN_FILENO) : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ReceiveFileError;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return ReceiveFileError;
    }
    // Reads come only after poll said there is something, so the descriptor may block
    // (standard input's is shared with whoever started the process: it stays as it is).
    const int flags = fcntl(fd, F_GETFL);
    if (!standardInput && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        close(fd);
        return ReceiveFileError;
    }
    RecordingFile *file = new RecordingFile();
    file->source = -1;
    file->pumpOut = -1;
    int readFrom = fd;
    format->stream = !S_ISREG(info.st_mode);
    if (format->stream) {
        int pumped[2];
        if (pipe2(pumped, O_CLOEXEC) != 0) {
            close(fd);
            delete file;
            return ReceiveFileError;
        }
        file->source = fd;
        file->pumpOut = pumped[1];
        readFrom = pumped[0];
        file->pump = std::thread(pumpStream, file);
    }
    SF_INFO sound;
    memset(&sound, 0, sizeof sound);
    file->sound = sf_open_fd(readFrom, SFM_READ, &sound, SF_TRUE);
    if (!file->sound) {
        // sf_open_fd closed the descriptor. A stream that stalled said nothing in time;
        // any other is no sound file.
        file->stop = true;
        if (file->pump.joinable())
            file->pump.join();
        const bool stalled = file->stalled;
        recording_close(file);
        return stalled ? ReceiveStalled : ReceiveNotWav;
    }
    // Beyond full scale a float file's samples are clipped (as a sound card would), not
    // scaled; NaN and infinity become silence in recording_add.
    sf_command(file->sound, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    format->rate = static_cast<uint32_t>(sound.samplerate);
    format->channels = sound.channels;
    *out = file;
    return ReceiveOk;
}

ReceiveStatus recording_read(RecordingFile *file, float *piece, size_t room, size_t *got)
{
    const sf_count_t n = sf_readf_float(file->sound, piece, static_cast<sf_count_t>(room));
    *got = n > 0 ? static_cast<size_t>(n) : 0;
    if (*got == 0 && file->pump.joinable()) {
        file->pump.join();
        if (file->stalled)
            return ReceiveStalled;
    }
    return ReceiveOk;
}

void recording_close(RecordingFile *file)
{
    if (!file)
        return;
    file->stop = true;
    // Closing libsndfile's end first lets a pump that waits to write see the reader gone.
    if (file->sound)
        sf_close(file->sound);
    if (file->pump.joinable())
        file->pump.join();
    if (file->pumpOut >= 0)
        close(file->pumpOut);
    if (file->source >= 0)
        close(file->source);
    delete file;
}
