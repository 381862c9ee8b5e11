#include "transporter/transporter.h"

#include "transporter/stopwatch.h"

#include <atomic>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

namespace {

// Set by execute when it begins, cleared by the audio thread at the end of the stream.
std::atomic<bool> running{true};

} // namespace

int Transporter::execute(const char *wavPath)
{
    running = true;
    transporterStarted();

    // Opening the output without a stream would leave nothing to detect the end by.
    AUDIO_STREAM *stream = nullptr;
    int result = audio_stream_init(&stream, wavPath);
    if (result != AUDIO_OK) {
        fprintf(stderr, "audio_stream_init failed with code %d.\n", result);
        return -1;
    }
    AUDIO *audio = nullptr;
    result = audio_init_by_name(&audio, nullptr, OutputSampleRate, audio_callback, stream);
    if (result != AUDIO_OK) {
        fprintf(stderr, "audio_init failed with code %d.\n", result);
        audio_stream_fini(stream);
        return -1;
    }

    Stopwatch stopwatch;
    stopwatch.start();
    while (running) {
        uint64_t position = 0;
        uint64_t last = 0;
        audio_stream_location(stream, &position, &last);
        const TransporterReport report = makeReport(position, last, stopwatch.getSeconds());
        if (!transporterProgress(report.position, report.lastPosition, report.elapsedSeconds,
                                 report.totalSeconds))
            break;
        usleep(PollMicroseconds);
    }
    stopwatch.stop();

    audio_fini(audio);
    transporterFinished();
    audio_stream_fini(stream);
    return 0;
}

bool Transporter::audio_callback(AUDIO *, const void *, void *output, unsigned long frameCount,
                                 void *userData)
{
    AUDIO_STREAM *stream = static_cast<AUDIO_STREAM *>(userData);
    float *out = static_cast<float *>(output);
    for (unsigned long i = 0; i < frameCount; i++) {
        float left;
        float right;
        audio_stream_read(stream, &left, &right, 1);
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    bool ended = false;
    audio_stream_end_of_stream(stream, &ended);
    if (ended)
        running = false;
    return true;
}

TransporterReport Transporter::makeReport(uint64_t position, uint64_t lastPosition,
                                          double elapsedSeconds)
{
    TransporterReport report = {static_cast<int>(static_cast<uint32_t>(position)),
                                static_cast<int>(static_cast<uint32_t>(lastPosition)), 0, 0};
    if (position > 0) {
        const double total = static_cast<double>(lastPosition) / static_cast<double>(position) *
                             elapsedSeconds;
        report.elapsedSeconds = static_cast<int>(elapsedSeconds);
        // A stalled start (few frames after long seconds) must not overflow the int.
        report.totalSeconds = total < INT_MAX ? static_cast<int>(total) : INT_MAX;
    }
    return report;
}
