// The chain check's results in words: what the command-line tool prints and what the
// window may show, the same for the same result.
#include "check/check.h"

#include "signal/format.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

namespace {

// The format attribute makes GCC and Clang check each call's arguments against fmt: the format is
// the third parameter and the variable arguments start at the fourth.
CheckResult put(char *text, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// put() always returns CheckOk, so each "return put(...)" in the callers reports success once the
// text is written. vsnprintf cuts a long text to size - 1 characters and ends it with a
// terminator. A size of 0 leaves text untouched, not even terminated.
CheckResult put(char *text, size_t size, const char *fmt, ...)
{
    if (size == 0)
        return CheckOk;
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, size, fmt, args);
    va_end(args);
    return CheckOk;
}

// Only 0 gives "left"; every other value, including negative ones, gives "right".
const char *channelName(int channel) { return channel == 0 ? "left" : "right"; }

// Both channels' levels, as "-12.0 dB left, -12.1 dB right".
void levels(const CheckReport &r, char *text, size_t size)
{
    // A one-channel report has only levelDb[0] to print. "%+.1f" always shows the sign, so a level
    // of -3.04 prints as "-3.0 dB".
    if (r.channels == 1)
        put(text, size, "%+.1f dB", r.levelDb[0]);
    else
        put(text, size, "%+.1f dB left, %+.1f dB right", r.levelDb[0], r.levelDb[1]);
}

} // namespace

// Any kind not listed, including values outside the enumeration, falls through to "unknown".
const char *check_finding_name(int32_t kind)
{
    switch (kind) {
    case CheckNothingHeard: return "nothing heard";
    case CheckTooQuiet: return "too quiet";
    case CheckTooLoud: return "too loud";
    case CheckClipping: return "clipping";
    case CheckClockOff: return "clock off";
    case CheckResampled: return "resampled";
    case CheckChannelDelay: return "channel delay";
    case CheckInverted: return "polarity inverted";
    case CheckSwapped: return "channels swapped";
    case CheckChannelMissing: return "channel missing";
    case CheckMono: return "mono";
    case CheckSignalLost: return "dropout";
    case CheckBlocksFailed: return "blocks failed";
    case CheckLowMargin: return "little margin";
    }
    return "unknown";
}

const char *check_dropout_name(int32_t kind)
{
    switch (kind) {
    case CheckDropoutSilence: return "silence";
    case CheckDropoutJump: return "jump";
    case CheckDropoutOutput: return "output ran dry";
    case CheckDropoutInput: return "input lost audio";
    }
    return "unknown";
}

// Results outside the enumeration fall through to "unknown result" rather than a null pointer.
const char *check_result_text(CheckResult result)
{
    switch (result) {
    case CheckOk: return "ok";
    case CheckNoOutput: return "the audio output could not be opened, or took no audio";
    case CheckNoInput: return "the audio input could not be opened, or gave no audio";
    case CheckOutOfMemory: return "out of memory";
    case CheckCancelled: return "cancelled";
    case CheckBadHandle: return "bad handle";
    case CheckBadIndex: return "no such finding or dropout";
    }
    return "unknown result";
}

// The finding is fetched first and the report only if that worked. The first failure is returned
// unchanged and text is not written.
CheckResult check_finding_text(const ChainCheck *handle, uint32_t index, char *text, size_t size)
{
    CheckFinding f;
    CheckResult result = check_get_finding(handle, index, &f);
    CheckReport r;
    if (result == CheckOk)
        result = check_get_report(handle, &r);
    if (result != CheckOk)
        return result;
    char both[64];
    levels(r, both, sizeof both);
    // For a one-channel report both low and high are levelDb[0], so an unused levelDb[1] never
    // counts. For two channels, levels of -12.0 and -18.4 give low -18.4, which the too-quiet text
    // prints as "turn ... up by 18 dB".
    const double low = r.levelDb[0] < r.levelDb[1] || r.channels == 1 ? r.levelDb[0] : r.levelDb[1];
    const double high = r.levelDb[0] > r.levelDb[1] || r.channels == 1 ? r.levelDb[0] : r.levelDb[1];
    // The sign of channelDelay says which channel is late and the magnitude how far. -2.6 rounds
    // to 3 frames and is reported as the left channel being 3 frames late.
    const long frames = lround(fabs(r.channelDelay));
    switch (f.kind) {
    case CheckNothingHeard:
        return put(text, size,
                   "nothing heard: no test signal reached the input; join the output to the input (a cable or a "
                   "splitter), or choose the sound server's monitor of the output as the input, and turn both up");
    case CheckTooQuiet:
        // "%%" prints a single percent sign in "(to 100 %)".
        return put(text, size,
                   "too quiet: the signal arrives at %s against what the sampler expects: turn the output volume "
                   "up by %.0f dB (to 100 %%), or the input's gain",
                   both, -low);
    case CheckTooLoud:
        // The too-loud amount is the louder channel's level itself, printed without its sign.
        return put(text, size,
                   "too loud: the signal arrives at %s against what the sampler expects: turn the volume down by "
                   "%.0f dB",
                   both, high);
    case CheckClipping:
        return put(text, size,
                   "clipping: %llu samples reached full scale: the chain cannot carry what the signal may reach; "
                   "turn the volume down until nothing clips",
                   static_cast<unsigned long long>(r.clipped));
    case CheckClockOff:
        return put(text, size,
                   "clock off: the carrier is %+.0f ppm off its rate, far more than a sound card drifts: the output "
                   "or the input resamples; choose devices that open at %u Hz, not a sound server's mixer",
                   r.clockPpm, static_cast<unsigned>(SignalStreamRate));
    case CheckResampled:
        return put(text, size,
                   "resampled: the cycles arrive reshaped by %.1f %% of the carrier: a resampler or a filter is on "
                   "the way (a sound server's mixer, an effect, an equaliser); play at %u Hz without them",
                   100 * r.reshaping, static_cast<unsigned>(SignalStreamRate));
    case CheckChannelDelay:
        return put(text, size,
                   "channel delay: the %s channel is %ld frame%s (%.3f ms) late: a cable or interface that delays "
                   "one channel, or an effect or mixer; the sampler takes both channels on one clock",
                   r.channelDelay < 0 ? "left" : "right", frames, frames == 1 ? "" : "s",
                   1000.0 * static_cast<double>(frames) / SignalStreamRate);
    case CheckInverted:
        return put(text, size,
                   "polarity inverted: %s upside down: a cable or an output inverts it, and the sampler reads each "
                   "channel's phase; use a plain cable, without phase switches",
                   r.inverted[0] && r.inverted[1] ? "both channels arrive"
                                                  : r.inverted[0] ? "the left channel arrives" : "the right channel arrives");
    case CheckSwapped:
        return put(text, size, "channels swapped: left and right arrive exchanged: swap the plugs");
    case CheckChannelMissing:
        return put(text, size,
                   "channel missing: no signal on the %s channel: check the cable, its plugs and the balance",
                   r.levelDb[0] < r.levelDb[1] ? channelName(0) : channelName(1));
    case CheckMono:
        // A one-channel input cannot carry stereo at all, so it gets advice about the input
        // instead of about the cable.
        if (r.channels == 1)
            return put(text, size, "mono input: the input records one channel only: choose a stereo input to "
                                   "check both channels");
        return put(text, size,
                   "mono: both channels carry the same signal: a mono cable, a mono output or a mono input; use "
                   "stereo all the way");
    case CheckSignalLost: {
        CheckDropout d;
        // f.dropout indexes the report's dropouts. Any failure to fetch it becomes CheckBadIndex,
        // not the fetch's own result.
        if (check_get_dropout(handle, static_cast<uint32_t>(f.dropout), &d) != CheckOk)
            return CheckBadIndex;
        switch (d.kind) {
        case CheckDropoutSilence:
            return put(text, size,
                       "dropout at %.2f s of the test signal: it fell silent for %.1f ms: a buffer that ran dry "
                       "(close other programs, choose a longer latency) or a loose plug",
                       d.at, 1000 * d.seconds);
        case CheckDropoutJump:
            // The sign of d.seconds says whether audio was lost or added, and its magnitude how
            // much. For example, -0.0125 prints "12.5 ms of it were lost".
            return put(text, size,
                       "dropout near %.2f s of the test signal: %.1f ms of it were %s: a buffer that ran dry or "
                       "over (close other programs, choose a longer latency)",
                       d.at, 1000 * fabs(d.seconds), d.seconds < 0 ? "lost" : "added");
        case CheckDropoutOutput:
            return put(text, size,
                       "dropout at %.2f s of the test signal: the output ran dry: the computer fed it too late "
                       "(close other programs, choose a longer latency)",
                       d.at);
        case CheckDropoutInput:
            return put(text, size,
                       "dropout at %.2f s of the test signal: the input lost audio: the computer read it too late "
                       "(close other programs, choose a longer latency)",
                       d.at);
        }
        // A dropout of a kind not handled above yields CheckBadIndex with no text.
        return CheckBadIndex;
    }
    case CheckBlocksFailed:
        return put(text, size,
                   "blocks failed: %u of %u blocks of the test signal did not decode whole: the sampler would "
                   "reject an item there",
                   r.blocks - r.intactBlocks, r.blocks);
    case CheckLowMargin:
        return put(text, size,
                   "little margin: noise and reshaping at %.1f %% of the carrier leave %.0f dB before blocks fail: "
                   "raise the level, use a shorter or shielded cable, or a cleaner output",
                   100 * sqrt(r.noise * r.noise + r.reshaping * r.reshaping), r.marginDb);
    }
    // A finding kind without a text yields CheckBadIndex.
    return CheckBadIndex;
}

CheckResult check_verdict_text(const ChainCheck *handle, char *text, size_t size)
{
    CheckReport r;
    const CheckResult result = check_get_report(handle, &r);
    if (result != CheckOk)
        return result;
    // Heard is tested before clean, so a chain that heard nothing is never called clean.
    if (!r.heard)
        return put(text, size, "nothing heard: join the output to the input and check again");
    if (r.clean)
        return put(text, size, "clean: the chain plays the signal true");
    // The count picks both the plural and the pronoun: 1 gives "1 finding: put it right", and 3
    // gives "3 findings: put them right".
    return put(text, size, "%u finding%s: put %s right before sending", r.findingCount,
               r.findingCount == 1 ? "" : "s", r.findingCount == 1 ? "it" : "them");
}
