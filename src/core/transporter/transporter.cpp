#include "transporter/transporter.h"

#include "diagnostics/diagnostics.h"
#include "transporter/stopwatch.h"

#include <atomic>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

namespace {

// Set by execute when it begins, cleared by the audio thread at the end of the stream.
std::atomic<bool> running{true};

bool loadCancelled(void *transporter)
{
    return static_cast<Transporter *>(transporter)->transporterCancelled();
}

} // namespace

int Transporter::execute(const char *wavPath)
{
    running = true;
    transporterStarted();

    // Opening the output without a stream would leave nothing to detect the end by.
    diagnostics_note("loading %s\n", wavPath);
    AUDIO_STREAM *stream = nullptr;
    int result = audio_stream_load(&stream, wavPath, loadCancelled, this);
    if (result == AUDIO_ERR_CANCELLED)
        return TransportStopped;
    if (result != AUDIO_OK) {
        diagnostics_failure("audio_stream_init failed with code %d.\n", result);
        return TransportStreamNotLoaded;
    }
    AUDIO *audio = nullptr;
    if (output.empty())
        result = audio_init_by_name(&audio, nullptr, OutputSampleRate, audio_callback, stream);
    else if (audio_device_is_index(output.c_str()))
        result = audio_init_by_index(&audio, atoi(output.c_str()), OutputSampleRate, audio_callback, stream);
    else
        result = audio_init_by_name(&audio, output.c_str(), OutputSampleRate, audio_callback, stream);
    if (result != AUDIO_OK) {
        diagnostics_failure("audio_init failed with code %d.\n", result);
        audio_stream_fini(stream);
        return TransportOutputNotOpened;
    }

    Stopwatch stopwatch;
    stopwatch.start();
    bool stopped = false;
    while (running) {
        uint64_t position = 0;
        uint64_t last = 0;
        audio_stream_location(stream, &position, &last);
        const TransporterReport report = makeReport(position, last, stopwatch.getSeconds());
        if (!transporterProgress(report.position, report.lastPosition, report.elapsedSeconds,
                                 report.totalSeconds)) {
            stopped = true;
            break;
        }
        // One poll period between two reports, in slices: a stop asked for meanwhile, or
        // the end of the stream, ends the transport within a slice.
        for (int slept = 0; slept < PollMicroseconds && running && !stopped; slept += StopCheckMicroseconds) {
            stopped = transporterCancelled();
            if (!stopped)
                usleep(StopCheckMicroseconds);
        }
        if (stopped)
            break;
    }
    stopwatch.stop();

    audio_fini(audio);
    transporterFinished();
    audio_stream_fini(stream);
    return stopped ? TransportStopped : TransportPlayed;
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

TransporterOutputCheck Transporter::checkOutput(const std::string &device)
{
    TransporterOutputCheck check;
    int index = -1;
    AUDIO_DEVICE_INFO info;
    if (audio_device_find(device.empty() ? nullptr : device.c_str(), &index) != AUDIO_OK ||
        audio_device_info(index, OutputSampleRate, &info) != AUDIO_OK || info.outputChannels == 0)
        return check;
    check.name = info.name;
    check.rate = info.defaultSampleRate;
    bool mixing = isMixingLayer(info.name, info.hostApi);
    // ALSA's default output is the sound server's mixer wherever a server's own output
    // is configured beside it.
    if (!mixing && strcmp(info.name, "default") == 0) {
        int count = 0;
        audio_device_count(&count);
        for (int i = 0; i < count && !mixing; i++) {
            AUDIO_DEVICE_INFO other;
            mixing = audio_device_info(i, OutputSampleRate, &other) == AUDIO_OK && other.outputChannels > 0 &&
                     isMixingLayer(other.name, other.hostApi);
        }
    }
    if (mixing)
        check.concern = TransporterOutputCheck::Mixing;
    else if (info.defaultSampleRate != OutputSampleRate)
        check.concern = TransporterOutputCheck::OtherRate;
    else if (!info.opensAtRate)
        check.concern = TransporterOutputCheck::NotAtRate;
    else
        check.concern = TransporterOutputCheck::Fine;
    return check;
}

std::string Transporter::outputWarning(const TransporterOutputCheck &check)
{
    char text[512];
    switch (check.concern) {
    case TransporterOutputCheck::OtherRate:
        snprintf(text, sizeof text,
                 "The output \"%s\" runs at %.0f Hz, not 44100 Hz: resampling corrupts the data signal.",
                 check.name.c_str(), check.rate);
        return text;
    case TransporterOutputCheck::NotAtRate:
        snprintf(text, sizeof text, "The output \"%s\" does not open at 44100 Hz.", check.name.c_str());
        return text;
    case TransporterOutputCheck::Mixing:
        snprintf(text, sizeof text,
                 "The output \"%s\" is a mixing layer that resamples: resampling corrupts the data signal. "
                 "Choose the sound card itself.",
                 check.name.c_str());
        return text;
    case TransporterOutputCheck::Missing:
    case TransporterOutputCheck::Fine:
        break;
    }
    return std::string();
}

bool Transporter::isMixingLayer(const char *name, const char *hostApi)
{
    static const char *const kMixers[] = {"pulse", "pipewire", "dmix", "jack"};
    for (const char *mixer : kMixers) {
        if (strncasecmp(name, mixer, strlen(mixer)) == 0)
            return true;
    }
    return strstr(hostApi, "JACK") != nullptr;
}
