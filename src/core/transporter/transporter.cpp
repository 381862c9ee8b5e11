#include "transporter/transporter.h"

#include "diagnostics/diagnostics.h"
#include "transporter/frame_ring.h"
#include "transporter/stopwatch.h"
#include "transporter/stream_file.h"

#include <atomic>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Frames made and converted at a time while the ring is topped up.
constexpr uint32_t kTopUpFrames = 4096;
constexpr uint64_t kNotDry = UINT64_MAX;

// What the output's callback and the transport's thread share while a stream plays.
struct Playback {
    ~Playback() { frame_ring_free(ring); }
    FrameRing *ring = nullptr;
    uint64_t length;
    // Frames of the stream handed to the output; written by the callback only.
    std::atomic<uint64_t> handed{0};
    // Set by the transport's thread: from now on only silence goes out.
    std::atomic<bool> halted{false};
    // Where the output ran dry, as the callback found it (kNotDry while it has not), and
    // whether the output said so (else the ring was found empty).
    std::atomic<uint64_t> dryAt{kNotDry};
    std::atomic<bool> underflowed{false};
};

// Copies what the ring holds into the output; silence once the stream has been handed
// out whole, once halted, and from the frame where the output ran dry. Nothing here
// allocates, locks or waits.
bool ringCallback(AUDIO *audio, const void *, void *output, unsigned long frameCount, void *userData)
{
    Playback *playback = static_cast<Playback *>(userData);
    float *out = static_cast<float *>(output);
    const uint64_t handed = playback->handed.load(std::memory_order_relaxed);
    bool dry = playback->dryAt.load(std::memory_order_relaxed) != kNotDry;
    // An underflow the output reports lost time in the middle of the stream: the frames
    // after it are late. Before the first frame or after the last nothing was lost.
    if (!dry && handed > 0 && handed < playback->length && audio_callback_underflowed(audio)) {
        playback->underflowed.store(true, std::memory_order_relaxed);
        playback->dryAt.store(handed, std::memory_order_relaxed);
        dry = true;
    }
    uint32_t copied = 0;
    if (!dry && !playback->halted.load(std::memory_order_acquire)) {
        const uint64_t left = playback->length - handed;
        const uint32_t wanted = left < frameCount ? static_cast<uint32_t>(left) : static_cast<uint32_t>(frameCount);
        copied = frame_ring_read(playback->ring, out, wanted);
        if (copied < wanted)
            playback->dryAt.store(handed + copied, std::memory_order_relaxed);
    }
    for (unsigned long i = 2u * copied; i < 2u * frameCount; ++i)
        out[i] = 0.0f;
    playback->handed.store(handed + copied, std::memory_order_release);
    return true;
}

// Fills the ring from the source as far as it has room, converting the stream's samples
// into the output's levels. false when the source failed.
bool topUp(Playback *playback, TransporterSource *source, uint64_t *made, std::vector<int16_t> *samples,
           std::vector<float> *levels)
{
    for (;;) {
        const uint64_t left = playback->length - *made;
        uint32_t count = frame_ring_space(playback->ring);
        count = count < kTopUpFrames ? count : kTopUpFrames;
        count = left < count ? static_cast<uint32_t>(left) : count;
        if (count == 0)
            return true;
        if (!source->read(samples->data(), count))
            return false;
        for (uint32_t i = 0; i < 2 * count; ++i)
            (*levels)[i] = audio_level_16((*samples)[i]);
        frame_ring_write(playback->ring, levels->data(), count);
        *made += count;
    }
}

int openOutput(const std::string &output, Playback *playback, AUDIO **audio)
{
    if (output.empty())
        return audio_init_by_name(audio, nullptr, Transporter::OutputSampleRate, ringCallback, playback);
    if (audio_device_is_index(output.c_str()))
        return audio_init_by_index(audio, atoi(output.c_str()), Transporter::OutputSampleRate, ringCallback,
                                   playback);
    return audio_init_by_name(audio, output.c_str(), Transporter::OutputSampleRate, ringCallback, playback);
}

} // namespace

int Transporter::play(TransporterSource *source)
{
    transporterStarted();
    dryFrame = 0;
    lowestFill = RingFrames;
    // Owned here, unless an output that stopped taking audio keeps it (below).
    std::unique_ptr<Playback> owned(new Playback);
    Playback &playback = *owned;
    playback.length = source->length();
    playback.ring = frame_ring_new(RingFrames);
    // Kept from one transport to the next: a session of many jobs takes them once.
    samples.resize(2 * kTopUpFrames);
    levels.resize(2 * kTopUpFrames);
    if (!playback.ring) {
        diagnostics_failure("No memory for the ring of the output.\n");
        return TransportOutputNotOpened;
    }
    // The ring is full before the output opens: the first frames go out at once.
    uint64_t made = 0;
    if (!topUp(&playback, source, &made, &samples, &levels))
        return TransportStreamNotLoaded;
    if (transporterCancelled())
        return TransportStopped;
    AUDIO *audio = nullptr;
    const int opened = openOutput(output, &playback, &audio);
    if (opened != AUDIO_OK) {
        diagnostics_failure("audio_init failed with code %d.\n", opened);
        return TransportOutputNotOpened;
    }
    const uint64_t latency = audio_output_latency_frames(audio);
    // An output that took nothing for this long is not coming back.
    const double stallSeconds = OutputStallSeconds + static_cast<double>(latency) / OutputSampleRate;

    Stopwatch stopwatch;
    stopwatch.start();
    int result = TransportPlayed;
    uint64_t lastHanded = 0;
    double lastTaken = 0;
    // A report at once, then one every poll period; between reports the ring is topped up
    // and the stop looked at every slice.
    const int slicesPerReport = PollMicroseconds / StopCheckMicroseconds;
    for (int slice = 0;; ++slice) {
        const uint64_t handed = playback.handed.load(std::memory_order_acquire);
        if (playback.dryAt.load() != kNotDry) {
            result = TransportRanDry;
            break;
        }
        if (handed >= playback.length)
            break;
        if (made < playback.length)
            lowestFill = std::min(lowestFill, frame_ring_fill(playback.ring));
        if (handed != lastHanded) {
            lastHanded = handed;
            lastTaken = stopwatch.getSeconds();
        } else if (stopwatch.getSeconds() - lastTaken > stallSeconds) {
            result = TransportOutputStopped;
            break;
        }
        if (!topUp(&playback, source, &made, &samples, &levels)) {
            result = TransportStreamNotLoaded;
            break;
        }
        source->played(handed > latency ? handed - latency : 0);
        if (slice % slicesPerReport == 0) {
            const TransporterReport report = makeReport(handed, playback.length > 0 ? playback.length - 1 : 0,
                                                        handed > latency ? handed - latency : 0, stopwatch.getSeconds());
            if (!transporterProgress(report.position, report.lastPosition, report.elapsedSeconds,
                                     report.totalSeconds)) {
                result = TransportStopped;
                break;
            }
        }
        if (transporterCancelled()) {
            result = TransportStopped;
            break;
        }
        usleep(StopCheckMicroseconds);
    }
    stopwatch.stop();

    // Only silence from here; closing lets what the output holds play out, so every frame
    // handed to it has left it by the time it is closed.
    playback.halted.store(true, std::memory_order_release);
    if (result == TransportOutputStopped) {
        // What the output holds may never leave it: only what was handed to it a latency
        // before counts as played. A callback that had not seen the halt yet can hand it
        // one buffer more, which only makes that count the safer. The output is given up
        // on a thread of its own, with what its callback uses: an output whose writes
        // block holds its own thread, and a stop of it waits for that thread.
        const uint64_t handed = playback.handed.load(std::memory_order_acquire);
        std::thread([audio, abandoned = owned.release()] {
            audio_abort(audio);
            delete abandoned;
        }).detach();
        source->played(handed > latency ? handed - latency : 0);
        dryFrame = handed;
        diagnostics_failure("The output took no audio for %.1f s from frame %llu.\n", stallSeconds,
                            static_cast<unsigned long long>(handed));
        ended = result;
        transporterFinished();
        return result;
    }
    audio_fini(audio);
    // A callback that found the output dry handed nothing more, so what was handed is
    // what was played where it belongs.
    const uint64_t dryAt = playback.dryAt.load();
    source->played(playback.handed.load(std::memory_order_acquire));
    if (result == TransportPlayed && dryAt != kNotDry)
        result = TransportRanDry;
    if (result == TransportRanDry) {
        dryFrame = dryAt;
        diagnostics_failure("The output ran dry at frame %llu: %s.\n", static_cast<unsigned long long>(dryAt),
                            playback.underflowed ? "it reported an underflow" : "the ring was empty");
    }
    ended = result;
    transporterFinished();
    return result;
}

int Transporter::execute(const char *wavPath)
{
    diagnostics_note("playing %s\n", wavPath);
    StreamFileSource file;
    std::string problem;
    if (!file.open(wavPath, &problem)) {
        transporterStarted();
        diagnostics_failure("%s: %s\n", wavPath, problem.c_str());
        return TransportStreamNotLoaded;
    }
    return play(&file);
}

TransporterReport Transporter::makeReport(uint64_t position, uint64_t lastPosition, uint64_t played,
                                          double elapsedSeconds)
{
    TransporterReport report = {static_cast<int>(static_cast<uint32_t>(position)),
                                static_cast<int>(static_cast<uint32_t>(lastPosition)), 0, 0};
    if (position > 0) {
        const uint64_t left = lastPosition + 1 > played ? lastPosition + 1 - played : 0;
        const uint64_t remaining = (left + OutputSampleRate - 1) / OutputSampleRate;
        report.elapsedSeconds = static_cast<int>(elapsedSeconds);
        const uint64_t total = static_cast<uint64_t>(report.elapsedSeconds) + remaining;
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
        audio_device_info(index, &info) != AUDIO_OK || info.outputChannels == 0)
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
            mixing = audio_device_info(i, &other) == AUDIO_OK && other.outputChannels > 0 &&
                     isMixingLayer(other.name, other.hostApi);
        }
    }
    if (mixing)
        check.concern = TransporterOutputCheck::Mixing;
    else if (info.defaultSampleRate != OutputSampleRate)
        check.concern = TransporterOutputCheck::OtherRate;
    else if (!audio_device_opens_at(index, OutputSampleRate))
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
