#include "check/check.h"

#include "diagnostics/diagnostics.h"
#include "encoder/sample_stream.h"
#include "receiver/receiver.h"
#include "signal/format.h"
#include "transporter/audio.h"

#include <atomic>
#include <chrono>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = SignalStreamRate;
const uint8_t kCheckTag[4] = {'C', 'H', 'C', 'K'};

// The test signal: silence, the blocks behind their leader gap and before the trailer
// gap, silence, and the headroom tone. The tone comes last: its cycles turn as steadily
// as the carrier's, and the carrier is measured on the first steady stretch.
constexpr uint32_t kLeadInFrames = kRate / 4;
constexpr uint32_t kToneFrames = kRate / 4;
constexpr uint32_t kToneGapFrames = kRate / 10;
constexpr uint32_t kBlocksAt = kLeadInFrames;
constexpr uint32_t kBlocks = 90;
// The loudest the data signal plays is a 16-bit full scale, half of the output's; the tone
// is 1 dB above it, at a frequency of whole frames (1378.125 Hz).
constexpr double kTonePeak = 0.5 * 1.1220184543019633;
constexpr int kTonePeriod = 32;
// No item header begins with this byte; the second byte of a block is its number.
constexpr uint8_t kNoHeaderByte = 0x00;

// The frames a block takes behind the one before it.
constexpr uint32_t kBlockSpacing = SignalCycleFrames * (SignalFramingCycles + SignalDataCycles + SignalBlockGapCycles);
constexpr uint32_t kFirstBlockAt = kBlocksAt + SignalCycleFrames * SignalLeaderGapCycles;
constexpr uint32_t kTrailerEnd =
    kFirstBlockAt + kBlocks * kBlockSpacing - SignalCycleFrames * SignalBlockGapCycles + SignalTrailerFrames;
constexpr uint32_t kToneAt = kTrailerEnd + kToneGapFrames;
constexpr uint32_t kSignalFrames = kToneAt + kToneFrames;

// The receiver's level of a signal played at full volume: the output plays the stream at
// half of full scale.
constexpr double kExpectedLevel = 0.5;
constexpr double kLevelToleranceDb = 3.0;
constexpr double kClockOffPpm = 1000.0;
// Reshaping beyond the noise that a clean digital chain never shows (it stays near 0.1 %
// of the carrier); a resampler leaves several per cent.
constexpr double kReshaping = 0.015;
// Noise and reshaping, over the carrier, at which blocks start to fail; a finding when
// fewer than kLowMarginDb remain.
constexpr double kFailingShare = 0.15;
constexpr double kLowMarginDb = 6.0;
// A stretch this long, quieter on every channel than this share of the gap's peak, is
// silence the signal never has; a jump of this many frames between two blocks is time
// lost or added.
constexpr int kSilentRunFrames = 16;
constexpr double kQuietShare = 0.02;
constexpr double kGapPeak = 21844.0 / 32768.0;
constexpr double kJumpFrames = 2.0;
// What is recorded beyond the test signal, for the time the chain takes; how long an
// output or input may take or give no audio.
constexpr uint64_t kTailFrames = kRate;
constexpr int kStalledMs = 3000;
constexpr int kPollMs = 10;

// What the test signal's blocks hold: a block's number, then bytes of a fixed sequence.
std::vector<uint8_t> blockBytes()
{
    std::vector<uint8_t> bytes(static_cast<size_t>(kBlocks) * SignalDataBytes);
    uint32_t state = 0x2545F491u;
    for (uint32_t b = 0; b < kBlocks; ++b) {
        uint8_t *block = bytes.data() + static_cast<size_t>(b) * SignalDataBytes;
        block[0] = kNoHeaderByte;
        block[1] = static_cast<uint8_t>(b);
        for (uint32_t i = 2; i < SignalDataBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            block[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    return bytes;
}

} // namespace

struct ChainCheck {
    uint8_t tag[4];
    CheckReport report;
    std::vector<CheckFinding> findings;
    std::vector<CheckDropout> dropouts;
    uint32_t causes;    // the receiver's
    double carrierHz;
};

namespace {

bool hasTag(const ChainCheck *c) { return c && memcmp(c->tag, kCheckTag, sizeof kCheckTag) == 0; }

double decibels(double level)
{
    const double db = 20 * log10((level > 1e-6 ? level : 1e-6) / kExpectedLevel);
    return isfinite(db) ? db : -120;
}

void addFinding(ChainCheck *c, int32_t kind, int32_t dropout = -1) { c->findings.push_back(CheckFinding{kind, dropout}); }

// Where the test signal's blocks arrived, by their numbers: the recording's frame of
// each intact block, in the order they came.
struct Anchor {
    uint32_t block;
    double frame;
};

// Dropouts: stretches where the recording falls silent inside the test signal, and jumps
// in the time between two blocks that no silence explains. `offset` is the recording's
// frame of the test signal's start, `ratio` the recording's frames per frame played.
void findDropouts(ChainCheck *c, const float *frames, uint64_t count, int channels, const std::vector<Anchor> &anchors,
                  double offset, double ratio, double gapPeak)
{
    const double quiet = kQuietShare * gapPeak;
    const int64_t from = static_cast<int64_t>(offset + kBlocksAt * ratio) + 64;
    const int64_t to = static_cast<int64_t>(offset + kTrailerEnd * ratio) - 64;
    std::vector<std::pair<int64_t, int64_t>> silences;
    int64_t run = 0;
    for (int64_t n = from > 0 ? from : 0; n < to && n < static_cast<int64_t>(count); ++n) {
        bool silent = true;
        for (int ch = 0; ch < channels; ++ch)
            silent = silent && fabs(frames[n * channels + ch]) < quiet;
        run = silent ? run + 1 : 0;
        if (run == kSilentRunFrames)
            silences.push_back({n - kSilentRunFrames + 1, kSilentRunFrames});
        else if (run > kSilentRunFrames)
            silences.back().second = run;
    }
    for (const auto &silence : silences)
        c->dropouts.push_back(CheckDropout{CheckDropoutSilence, (static_cast<double>(silence.first) - offset) / ratio / kRate,
                                           static_cast<double>(silence.second) / kRate});
    for (size_t i = 1; i < anchors.size(); ++i) {
        const Anchor &a = anchors[i - 1];
        const Anchor &b = anchors[i];
        const double expected = static_cast<double>(b.block - a.block) * kBlockSpacing * ratio;
        const double jump = (b.frame - a.frame) - expected;
        if (fabs(jump) < kJumpFrames)
            continue;
        bool explained = false;
        for (const auto &silence : silences)
            explained = explained || (silence.first >= a.frame && silence.first < b.frame);
        if (!explained)
            c->dropouts.push_back(CheckDropout{CheckDropoutJump, (a.frame - offset) / ratio / kRate, jump / kRate});
    }
}

// What the receiver and the recording show, as the report and its findings; where the
// output ran dry and the input lost audio, as they said (-1: they did not).
void analyse(ChainCheck *c, const StreamReceiver *receiver, const float *frames, uint64_t count, int channels,
             int64_t underflowAt, int64_t overflowAt)
{
    CheckReport *r = &c->report;
    ReceivedSignal s;
    receiver_get_signal(receiver, &s);
    c->causes = s.causes;
    c->carrierHz = s.carrierHz;
    r->channels = channels;
    r->blocks = kBlocks;
    for (uint64_t i = 0; i < count * static_cast<uint64_t>(channels); ++i)
        r->clipped += fabs(frames[i]) >= 0.999f;
    for (int ch = 0; ch < 2; ++ch) {
        r->levelDb[ch] = decibels(s.level[ch]);
        r->peak[ch] = s.peak[ch];
    }
    r->heard = s.carrierHz > 0 && s.blockCount > 0;
    if (!r->heard) {
        addFinding(c, CheckNothingHeard);
        return;
    }
    r->clockPpm = s.clockPpm;
    r->noise = s.noise;
    r->reshaping = s.distortion;
    r->channelDelay = s.channelDelay;
    r->inverted[0] = (s.causes & CauseLeftInverted) != 0;
    r->inverted[1] = (s.causes & CauseRightInverted) != 0;
    const double spoiled = sqrt(s.noise * s.noise + s.distortion * s.distortion);
    r->marginDb = spoiled > 0 ? 20 * log10(kFailingShare / spoiled) : 60;
    r->marginDb = r->marginDb < 60 ? r->marginDb : 60;

    // The blocks that came whole, by their numbers.
    std::vector<Anchor> anchors;
    std::vector<bool> seen(kBlocks, false);
    for (uint32_t i = 0; i < s.blockCount; ++i) {
        ReceivedBlock block;
        if (receiver_get_block(receiver, i, &block) != ReceiveOk || block.header || block.state == BlockDamaged ||
            block.bytes[0] != kNoHeaderByte || block.bytes[1] >= kBlocks || seen[block.bytes[1]])
            continue;
        seen[block.bytes[1]] = true;
        anchors.push_back(Anchor{block.bytes[1], static_cast<double>(block.frame)});
        r->intactBlocks++;
    }
    const double ratio = 1 / (1 + s.clockPpm * 1e-6);
    const double offset = anchors.empty() ? 0 : anchors[0].frame - (kFirstBlockAt + anchors[0].block * kBlockSpacing) * ratio;
    r->latencySeconds = offset / kRate;
    if (!anchors.empty()) {
        const double louder = s.level[0] > s.level[1] ? s.level[0] : s.level[1];
        findDropouts(c, frames, count, channels, anchors, offset, ratio, louder * kGapPeak);
    }
    if (underflowAt >= 0)
        c->dropouts.push_back(CheckDropout{CheckDropoutOutput, static_cast<double>(underflowAt) / kRate, 0});
    if (overflowAt >= 0)
        c->dropouts.push_back(
            CheckDropout{CheckDropoutInput, (static_cast<double>(overflowAt) - offset) / ratio / kRate, 0});

    // The findings, the chain's level first.
    const bool missing[2] = {(s.causes & CauseLeftMissing) != 0, (s.causes & CauseRightMissing) != 0};
    bool quiet = false;
    bool loud = false;
    for (int ch = 0; ch < 2; ++ch) {
        quiet = quiet || (!missing[ch] && r->levelDb[ch] <= -kLevelToleranceDb);
        loud = loud || (!missing[ch] && r->levelDb[ch] >= kLevelToleranceDb);
    }
    if (quiet)
        addFinding(c, CheckTooQuiet);
    if (loud)
        addFinding(c, CheckTooLoud);
    if (r->clipped > 0)
        addFinding(c, CheckClipping);
    const bool clock = (s.causes & (CauseClockOff | CauseRateMismatch)) != 0;
    if (clock)
        addFinding(c, CheckClockOff);
    // Clipping, a lost or shared channel, a delayed one, a wrong clock or a dropout reshape
    // the cycles too: then they are the cause.
    const uint32_t reshapers = CauseClipped | CauseLeftMissing | CauseRightMissing | CauseSameOnBoth |
                               CauseChannelDelay | CauseRateMismatch | CauseClockOff;
    const bool resampled =
        s.distortion > kReshaping && !(s.causes & reshapers) && r->clipped == 0 && c->dropouts.empty();
    if (resampled)
        addFinding(c, CheckResampled);
    if (s.causes & CauseChannelDelay)
        addFinding(c, CheckChannelDelay);
    if (s.causes & (CauseLeftInverted | CauseRightInverted))
        addFinding(c, CheckInverted);
    if (s.causes & CauseChannelsSwapped)
        addFinding(c, CheckSwapped);
    if (missing[0] || missing[1])
        addFinding(c, CheckChannelMissing);
    if ((s.causes & CauseSameOnBoth) || channels == 1)
        addFinding(c, CheckMono);
    for (size_t i = 0; i < c->dropouts.size(); ++i)
        addFinding(c, CheckSignalLost, static_cast<int32_t>(i));
    if (r->intactBlocks < kBlocks)
        addFinding(c, CheckBlocksFailed);
    const bool explained = r->clipped > 0 || clock || resampled || (s.causes & reshapers) || !c->dropouts.empty();
    if (r->marginDb < kLowMarginDb && !explained)
        addFinding(c, CheckLowMargin);
}

void finish(ChainCheck *c)
{
    c->report.dropoutCount = static_cast<uint32_t>(c->dropouts.size());
    c->report.findingCount = static_cast<uint32_t>(c->findings.size());
    c->report.clean = c->findings.empty();
}

ChainCheck *newCheck()
{
    ChainCheck *c = new (std::nothrow) ChainCheck();
    if (c)
        memcpy(c->tag, kCheckTag, sizeof kCheckTag);
    return c;
}

// What the input records, and what the output plays, between the audio thread that
// moves them and the thread of the check.
struct Capture {
    float *frames;
    uint64_t capacity; // frames of two channels
    int channels;      // the input's, once it is open
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> overflowAt{-1};
};

struct Playback {
    const float *frames;
    uint64_t length;
    std::atomic<uint64_t> handed{0};
    std::atomic<int64_t> underflowAt{-1};
};

bool captured(AUDIO *audio, const float *input, unsigned long frameCount, void *userData)
{
    Capture *capture = static_cast<Capture *>(userData);
    const uint64_t have = capture->count.load(std::memory_order_relaxed);
    if (have > 0 && audio_callback_overflowed(audio) && capture->overflowAt.load(std::memory_order_relaxed) < 0)
        capture->overflowAt.store(static_cast<int64_t>(have), std::memory_order_relaxed);
    const uint64_t room = capture->capacity - have;
    const uint64_t take = frameCount < room ? frameCount : room;
    const int channels = audio_channels(audio);
    if (input)
        memcpy(capture->frames + have * channels, input, sizeof(float) * take * channels);
    else
        memset(capture->frames + have * channels, 0, sizeof(float) * take * channels);
    capture->count.store(have + take, std::memory_order_release);
    return have + take < capture->capacity;
}

bool played(AUDIO *audio, const void *, void *output, unsigned long frameCount, void *userData)
{
    Playback *playback = static_cast<Playback *>(userData);
    float *out = static_cast<float *>(output);
    const uint64_t handed = playback->handed.load(std::memory_order_relaxed);
    if (handed > 0 && handed < playback->length && audio_callback_underflowed(audio) &&
        playback->underflowAt.load(std::memory_order_relaxed) < 0)
        playback->underflowAt.store(static_cast<int64_t>(handed), std::memory_order_relaxed);
    const uint64_t left = handed < playback->length ? playback->length - handed : 0;
    const uint64_t copied = frameCount < left ? frameCount : left;
    memcpy(out, playback->frames + 2 * handed, sizeof(float) * 2 * copied);
    for (unsigned long i = 2 * copied; i < 2 * frameCount; ++i)
        out[i] = 0.0f;
    playback->handed.store(handed + frameCount, std::memory_order_release);
    return true;
}

int openInput(AUDIO **audio, const char *choice, Capture *capture)
{
    int index = -1;
    const int found = audio_input_find(choice, &index);
    if (found != AUDIO_OK)
        return found;
    return audio_capture_init_by_index(audio, index, kRate, captured, capture);
}

int openOutput(AUDIO **audio, const char *choice, Playback *playback)
{
    int index = -1;
    const int found = audio_device_find(choice, &index);
    if (found != AUDIO_OK)
        return found;
    return audio_init_by_index(audio, index, kRate, played, playback);
}

// Plays and records until the test signal has come through (the tail after it too),
// feeding what the input gives to the receiver as it comes.
CheckResult playAndRecord(const char *output, const char *input, CheckCancel cancel, void *userData,
                          const std::vector<float> &signal, Capture *capture, Playback *playback,
                          StreamReceiver **receiverOut)
{
    AUDIO *in = nullptr;
    AUDIO *out = nullptr;
    const int inputOpened = openInput(&in, input, capture);
    if (inputOpened != AUDIO_OK) {
        diagnostics_failure("the input could not be opened (code %d)\n", inputOpened);
        return CheckNoInput;
    }
    capture->channels = audio_channels(in);
    const ReceiverListen listen = {1, nullptr, nullptr, nullptr};
    if (receiver_listen_begin(receiverOut, kRate, capture->channels, &listen) != ReceiveOk) {
        audio_fini(in);
        return CheckOutOfMemory;
    }
    const int outputOpened = openOutput(&out, output, playback);
    if (outputOpened != AUDIO_OK) {
        diagnostics_failure("the output could not be opened (code %d)\n", outputOpened);
        audio_fini(in);
        return CheckNoOutput;
    }
    using Clock = std::chrono::steady_clock;
    const uint64_t wanted = signal.size() / 2 + kTailFrames;
    uint64_t fed = 0;
    uint64_t lastHanded = 0;
    Clock::time_point inputMoved = Clock::now();
    Clock::time_point outputMoved = inputMoved;
    CheckResult result = CheckOk;
    for (;;) {
        if (cancel && cancel(userData)) {
            result = CheckCancelled;
            break;
        }
        const Clock::time_point now = Clock::now();
        const uint64_t count = capture->count.load(std::memory_order_acquire);
        if (count > fed) {
            receiver_listen_add(*receiverOut, capture->frames + fed * capture->channels, static_cast<uint32_t>(count - fed));
            fed = count;
            inputMoved = now;
        }
        const uint64_t handed = playback->handed.load(std::memory_order_acquire);
        if (handed > lastHanded) {
            lastHanded = handed;
            outputMoved = now;
        }
        if (fed >= wanted || fed >= capture->capacity)
            break;
        const auto still = [&](Clock::time_point since) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count() > kStalledMs;
        };
        if (still(outputMoved)) {
            diagnostics_failure("the output took no audio for %d ms\n", kStalledMs);
            result = CheckNoOutput;
            break;
        }
        if (still(inputMoved)) {
            diagnostics_failure("the input gave no audio for %d ms\n", kStalledMs);
            result = CheckNoInput;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The input first, while the output still plays: an input that waits for audio gets it.
    audio_fini(in);
    audio_fini(out);
    return result;
}

} // namespace

uint32_t check_signal_frames(void)
{
    return kSignalFrames;
}

CheckResult check_make_signal(float *frames)
{
    const std::vector<uint8_t> bytes = blockBytes();
    SampleStream *stream = nullptr;
    uint32_t streamFrames = 0;
    const EncodeStatus status = SampleStream_StartBlocks(&stream, bytes.data(), kBlocks, &streamFrames);
    if (status != StatusOk)
        return CheckOutOfMemory;
    memset(frames, 0, sizeof(float) * 2 * kSignalFrames);
    for (uint32_t n = 0; n < kToneFrames; ++n) {
        const float x = static_cast<float>(kTonePeak * sin(2 * M_PI * n / kTonePeriod));
        frames[2 * (kToneAt + n)] = x;
        frames[2 * (kToneAt + n) + 1] = x;
    }
    // The stream's frames at the levels the output plays a stream at.
    std::vector<int16_t> piece(2 * 4096);
    for (uint32_t at = kBlocksAt, made = 4096; made == 4096 && at < kTrailerEnd; at += made) {
        SampleStream_GetFrames(stream, piece.data(), 4096, &made);
        for (uint32_t i = 0; i < 2 * made && at + i / 2 < kTrailerEnd; ++i)
            frames[2 * at + i] = audio_level_16(piece[i]);
    }
    SampleStream_End(stream);
    return CheckOk;
}

CheckResult check_chain(ChainCheck **handleOut, const char *output, const char *input, CheckCancel cancel,
                        void *userData)
{
    *handleOut = nullptr;
    std::vector<float> signal;
    std::vector<float> recorded;
    try {
        signal.resize(2 * static_cast<size_t>(kSignalFrames));
        recorded.resize(2 * static_cast<size_t>(kSignalFrames + 2 * kTailFrames));
    } catch (const std::bad_alloc &) {
        return CheckOutOfMemory;
    }
    if (check_make_signal(signal.data()) != CheckOk)
        return CheckOutOfMemory;
    Capture capture;
    capture.frames = recorded.data();
    capture.capacity = recorded.size() / 2;
    capture.channels = 2;
    Playback playback;
    playback.frames = signal.data();
    playback.length = kSignalFrames;
    StreamReceiver *receiver = nullptr;
    CheckResult result = playAndRecord(output, input, cancel, userData, signal, &capture, &playback, &receiver);
    ChainCheck *c = result == CheckOk ? newCheck() : nullptr;
    if (result == CheckOk && (!c || receiver_listen_end(receiver) != ReceiveOk))
        result = CheckOutOfMemory;
    if (result == CheckOk) {
        analyse(c, receiver, recorded.data(), capture.count.load(), capture.channels, playback.underflowAt.load(),
                capture.overflowAt.load());
        finish(c);
    }
    receiver_end(receiver);
    if (result != CheckOk) {
        delete c;
        return result;
    }
    *handleOut = c;
    return CheckOk;
}

CheckResult check_recording(ChainCheck **handleOut, const float *frames, uint64_t count, int channels)
{
    *handleOut = nullptr;
    if (channels < 1 || channels > 2 || count > UINT32_MAX)
        return CheckBadIndex;
    const ReceiverListen listen = {1, nullptr, nullptr, nullptr};
    StreamReceiver *receiver = nullptr;
    if (receiver_listen_begin(&receiver, kRate, channels, &listen) != ReceiveOk)
        return CheckOutOfMemory;
    ChainCheck *c = newCheck();
    if (!c || (count > 0 && receiver_listen_add(receiver, frames, static_cast<uint32_t>(count)) != ReceiveOk) ||
        receiver_listen_end(receiver) != ReceiveOk) {
        delete c;
        receiver_end(receiver);
        return CheckOutOfMemory;
    }
    analyse(c, receiver, frames, count, channels, -1, -1);
    finish(c);
    receiver_end(receiver);
    *handleOut = c;
    return CheckOk;
}

CheckResult check_get_report(const ChainCheck *handle, CheckReport *report)
{
    if (!hasTag(handle))
        return CheckBadHandle;
    *report = handle->report;
    return CheckOk;
}

CheckResult check_get_finding(const ChainCheck *handle, uint32_t index, CheckFinding *finding)
{
    if (!hasTag(handle))
        return CheckBadHandle;
    if (index >= handle->findings.size())
        return CheckBadIndex;
    *finding = handle->findings[index];
    return CheckOk;
}

CheckResult check_get_dropout(const ChainCheck *handle, uint32_t index, CheckDropout *dropout)
{
    if (!hasTag(handle))
        return CheckBadHandle;
    if (index >= handle->dropouts.size())
        return CheckBadIndex;
    *dropout = handle->dropouts[index];
    return CheckOk;
}

void check_end(ChainCheck *handle)
{
    if (!hasTag(handle))
        return;
    memset(handle->tag, 0, sizeof handle->tag);
    delete handle;
}
