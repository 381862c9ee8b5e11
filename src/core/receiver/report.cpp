// The receiver's results in words: what the command-line tool prints and what the
// window may show, the same for the same result.
#include "receiver/receiver.h"

#include "signal/format.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Writes formatted text into text, cut to size bytes and ended with a NUL. The attribute lets the
// compiler check each call's arguments against its format. It always returns ReceiveOk, so the
// text functions below can return its result directly.
ReceiveStatus put(char *text, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

ReceiveStatus put(char *text, size_t size, const char *fmt, ...)
{
    // With no room at all nothing is written, not even the terminating NUL, so text is never
    // touched.
    if (size == 0)
        return ReceiveOk;
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, size, fmt, args);
    va_end(args);
    return ReceiveOk;
}

// Frames of the stream's rate as seconds.
double seconds(uint64_t frames) { return static_cast<double>(frames) / SignalStreamRate; }

// A measured figure as printed: NaN and infinity never reach a report.
double finite(double value) { return value == value && value < 1e300 && value > -1e300 ? value : 0; }

// Whole frames between the channels, either way.
long wholeFrames(double delay)
{
    // The magnitude is taken first; the sign of the delay is read separately by the callers to
    // name the late channel. NaN or infinity becomes 0 frames.
    const double frames = finite(delay < 0 ? -delay : delay);
    // Rounds to the nearest whole frame, so 2.6 becomes 3 and 2.4 becomes 2, and caps at 1e9 so
    // the cast to long cannot overflow.
    return frames < 1e9 ? static_cast<long>(frames + 0.5) : 1000000000L;
}

// The item types as full phrases with an article, used in the difference texts; any other type
// value falls through to the last phrase.
const char *itemName(int32_t type)
{
    switch (type) {
    case SamplePlain: return "a plain sample";
    case SampleCompressed: return "a compressed sample";
    case SampleErase: return "a slot erase";
    case AllPlain: return "a plain all-data image";
    case AllCompressed: return "a compressed all-data image";
    case Pattern: return "a pattern";
    }
    return "an item without an intact header";
}

// The three types that address a single slot. An erase counts here, though receiver_item_text
// shows no rate for it.
bool isSample(int32_t type) { return type == SamplePlain || type == SampleCompressed || type == SampleErase; }

// Patterns are named as in the command texts, 1..10.
void target(int32_t type, long long number, char *text, size_t size)
{
    // Pattern numbers are held from 0 and shown from 1, so number 4 prints as pattern 5. An
    // all-data image names no slot, and every other type, unknown ones included, prints its number
    // as a slot.
    if (type == Pattern)
        put(text, size, "pattern %lld", number + 1);
    else if (type == AllPlain || type == AllCompressed)
        put(text, size, "all slots");
    else
        put(text, size, "slot %lld", number);
}

} // namespace

// Short kind words in which the plain and compressed forms of a type are merged;
// receiver_item_text prints this as the kind of an item.
const char *receiver_kind_name(int32_t type)
{
    switch (type) {
    case SamplePlain: case SampleCompressed: return "sample";
    case SampleErase: return "erase";
    case AllPlain: case AllCompressed: return "all data";
    case Pattern: return "pattern";
    }
    return "unknown";
}

// Brief fixed names for each fault code, and "unknown" for any other; receiver_finding_text gives
// the full sentence for the same codes.
const char *receiver_fault_name(int32_t fault)
{
    switch (fault) {
    case FaultBlockDamaged: return "block damaged";
    case FaultBlocksMissing: return "blocks missing";
    case FaultExtraBlocks: return "extra blocks";
    case FaultNoHeader: return "no item header";
    case FaultBadHeader: return "bad item header";
    case FaultChunkChecksum: return "chunk checksum";
    case FaultChunkMalformed: return "chunk malformed";
    case FaultItemsMissing: return "items missing";
    case FaultNoSignal: return "no signal";
    case FaultCarrierLost: return "carrier lost";
    }
    return "unknown";
}

// Several texts are predicates ("can't be read", "is no sound file...") and read as a sentence
// only after the name of what was read.
const char *receiver_result_text(ReceiveStatus status)
{
    switch (status) {
    case ReceiveOk: return "ok";
    case ReceiveFileError: return "can't be read";
    case ReceiveNotWav: return "is no sound file that can be read";
    case ReceiveUnsupportedFormat: return "has neither 1 nor 2 channels, or a rate outside 8000..384000 Hz";
    case ReceiveOutOfMemory: return "out of memory";
    case ReceiveBadHandle: return "bad handle";
    case ReceiveBadIndex: return "no such item, block or finding";
    case ReceiveEncoderRefused: return "the encoder refuses the items";
    case ReceiveStalled: return "stalled: it sent nothing within 10 seconds";
    case ReceiveEnded: return "the recording has ended";
    }
    return "unknown result";
}

// Gives one line for the item at index, which the text numbers from 1. An index the receiver
// rejects returns its status and leaves text untouched.
ReceiveStatus receiver_item_text(const StreamReceiver *handle, uint32_t index, char *text, size_t size)
{
    ReceivedItem item;
    const ReceiveStatus status = receiver_get_item(handle, index, &item);
    if (status != ReceiveOk)
        return status;
    // Without an intact header the type, size and target are not known, so only the counted blocks
    // and errors are shown.
    if (!item.known)
        return put(text, size, "item %u: no intact item header, %u blocks, %u errors", index + 1, item.blocks,
                   item.errors);
    // Only plain and compressed samples show a rate; erases, images and patterns show "-".
    char rate[32] = "-";
    if (isSample(item.type) && item.type != SampleErase)
        put(rate, sizeof rate, "%u Hz", item.sampleRate);
    // Compression bits take precedence: any item with nonzero bits reads "compressed N bits". With
    // zero bits an erase reads "-" and every other item "plain".
    char compression[32] = "plain";
    if (item.compressionBits)
        put(compression, sizeof compression, "compressed %u bits", item.compressionBits);
    else if (item.type == SampleErase)
        put(compression, sizeof compression, "-");
    // 32 bytes holds the longest target text, "pattern " followed by a 64-bit number and the NUL.
    char where[32];
    target(item.type, item.number, where, sizeof where);
    // Blocks read as received over expected; for example, 7/9 blocks means two of nine are
    // missing.
    return put(text, size, "item %u: %s, %s, %u bytes, %s, %s, %u/%u blocks, %u errors", index + 1, where,
               receiver_kind_name(item.type), item.size, rate, compression, item.blocks, item.expectedBlocks,
               item.errors);
}

// Gives one sentence for a finding. Each fault uses its own fields: block and chunk faults give a
// data position, count faults give f.count, and a carrier loss gives a length in frames.
ReceiveStatus receiver_finding_text(const StreamReceiver *handle, uint32_t index, char *text, size_t size)
{
    ReceiverFinding f;
    const ReceiveStatus status = receiver_get_finding(handle, index, &f);
    if (status != ReceiveOk)
        return status;
    // Findings number items from 0 and the text numbers them from 1. A carrier loss may have a
    // negative item, and that case is tested below on f.item, not on this value.
    const int item = f.item + 1;
    const unsigned long long offset = f.offset;
    const unsigned long long frame = f.frame;
    // The byte offset into the item's data gives its data block, counted from 1. With
    // SignalDataBytes at, say, 256, offset 600 falls in data block 3.
    const unsigned long long dataBlock = f.offset / SignalDataBytes + 1;
    switch (f.fault) {
    case FaultBlockDamaged:
        // A damaged header block carries no data offset, so only its frame is given.
        if (f.header)
            return put(text, size, "item %d, header block (frame %llu): damaged", item, frame);
        return put(text, size, "item %d, data block %llu (offset %llu, frame %llu): damaged", item, dataBlock, offset,
                   frame);
    case FaultBlocksMissing:
        return put(text, size, "item %d: data blocks missing from data block %llu (offset %llu) on, at least %u", item,
                   dataBlock, offset, f.count);
    case FaultExtraBlocks:
        return put(text, size, "item %d: %u data blocks more than the item holds, from frame %llu on", item, f.count,
                   frame);
    case FaultNoHeader:
        return put(text, size, "item %d: data blocks without an item header before them (frame %llu)", item, frame);
    case FaultBadHeader:
        return put(text, size, "item %d: the header block (frame %llu) is no item header", item, frame);
    case FaultChunkChecksum:
        // Chunks are numbered from 1 in the text, as items are.
        return put(text, size, "item %d, chunk %u (data block %llu, offset %llu, frame %llu): checksum mismatch", item,
                   f.chunk + 1, dataBlock, offset, frame);
    case FaultChunkMalformed:
        return put(text, size,
                   "item %d, chunk %u (data block %llu, offset %llu, frame %llu): malformed, the rest of the item "
                   "can't be decoded",
                   item, f.chunk + 1, dataBlock, offset, frame);
    case FaultItemsMissing:
        return put(text, size, "item %d announces another item, which never came", item);
    case FaultNoSignal:
        return put(text, size, "no data signal found");
    // Here f.count is a length in frames, turned into seconds like the start frame: 22050 frames
    // at the stream's 44100 Hz prints as 0.50 s.
    case FaultCarrierLost: {
        char after[32] = "";
        // A negative item means the loss came before any item, so no "after item" tail is added.
        if (f.item >= 0)
            put(after, sizeof after, ", after item %d", item);
        return put(text, size, "the carrier is lost for %.2f s from frame %llu (%.2f s)%s: blocks or whole items "
                   "are missing there", seconds(f.count), frame, seconds(f.frame), after);
    }
    }
    return put(text, size, "unknown problem");
}

// Explains one cause bit from the signal summary, with the figures measured for it.
ReceiveStatus receiver_cause_text(const StreamReceiver *handle, uint32_t cause, char *text, size_t size)
{
    ReceivedSignal s;
    const ReceiveStatus status = receiver_get_signal(handle, &s);
    if (status != ReceiveOk)
        return status;
    // cause must be a single bit that is set in s.causes. With causes 0b0101, cause 0b0100 is
    // explained, while 0b0110 (two bits), 0b0010 (not set) or 0 gives ReceiveBadIndex.
    if (!(s.causes & cause) || (cause & (cause - 1)))
        return ReceiveBadIndex;
    // Only the louder of the two channel levels is reported, so the figure is the best level that
    // either channel reached.
    const double louder = s.level[0] > s.level[1] ? s.level[0] : s.level[1];
    switch (cause) {
    case CauseLevelLow:
        return put(text, size, "level too low: %.2f of the stream's own level; raise the output volume",
                   finite(louder));
    case CauseClipped:
        return put(text, size, "clipped: samples stick at full scale; lower the output volume");
    case CauseChannelsSwapped:
        return put(text, size, "channels swapped: left and right are exchanged");
    case CauseLeftMissing:
        return put(text, size, "left channel missing: no carrier on it");
    case CauseRightMissing:
        return put(text, size, "right channel missing: no carrier on it");
    case CauseSameOnBoth:
        return put(text, size, "both channels carry the same signal: a mono cable or a mono output");
    // The expected carrier is SignalStreamRate / SignalCycleFrames. The measured carrier times
    // SignalCycleFrames is the playback rate that would have put the carrier where it was found.
    case CauseRateMismatch:
        return put(text, size,
                   "sample-rate mismatch: the carrier is at %.1f Hz instead of %.1f Hz, as if played at %.0f Hz",
                   finite(s.carrierHz), SignalStreamRate / static_cast<double>(SignalCycleFrames),
                   finite(s.carrierHz * SignalCycleFrames));
    case CauseResampled:
        return put(text, size, "resampled: the recording is at %u Hz, not %u Hz", s.sampleRate,
                   static_cast<unsigned>(SignalStreamRate));
    case CauseLeftInverted:
    case CauseRightInverted: {
        // When both inversion bits are set, either cause gives the same "both channels" text, so a
        // caller that lists every cause shows it twice.
        const bool both = (s.causes & CauseLeftInverted) && (s.causes & CauseRightInverted);
        const char *which = both ? "both channels" : cause == CauseLeftInverted ? "the left channel" : "the right channel";
        return put(text, size, "polarity inverted on %s: the output or a cable turns the signal upside down%s", which,
                   s.intact ? "; the data came through" : "");
    }
    // s.noise is a fraction of the carrier, printed as a percentage: 0.12 prints as 12 %.
    case CauseNoise:
        return put(text, size,
                   "noise floor too high: noise at %.0f %% of the carrier; use a shorter or shielded cable, a "
                   "cleaner output, or a higher level",
                   finite(100 * s.noise));
    case CauseClockOff:
        return put(text, size,
                   "clock off: the carrier is %+.0f ppm off its rate, far more than a sound card drifts: the output "
                   "resamples (a device that runs at another rate); choose an output that opens at %u Hz",
                   finite(s.clockPpm), static_cast<unsigned>(SignalStreamRate));
    case CauseChannelDelay: {
        // The sign of channelDelay picks the late channel, with negative meaning left. The
        // milliseconds come from the rounded frames: 3 frames at 44100 Hz prints 0.068 ms.
        const long frames = wholeFrames(s.channelDelay);
        return put(text, size,
                   "channel delay: the %s channel is %ld frame%s late: a cable or interface that delays one channel "
                   "(%.3f ms), or an effect or mixer: the sampler takes both channels on one clock",
                   s.channelDelay < 0 ? "left" : "right", frames, frames == 1 ? "" : "s",
                   1000.0 * static_cast<double>(frames) / SignalStreamRate);
    }
    case CauseRateTooLow:
        return put(text, size,
                   "rate too low: at %u Hz the recording cannot carry the carrier of %.1f Hz; record at %u Hz",
                   s.sampleRate, SignalStreamRate / static_cast<double>(SignalCycleFrames),
                   static_cast<unsigned>(SignalStreamRate));
    case CauseHighsLost:
        return put(text, size,
                   "high frequencies lost: the signal went through a low-pass filter or a poor resampler; turn off "
                   "effects and equalisers and play at 44100 Hz");
    }
    // A single bit that is set in s.causes but has no case above ends here.
    return ReceiveBadIndex;
}

// Describes one difference between the received stream (got) and the one the commands would send
// (expected). Both handles are first checked through receiver_get_signal; the summary itself is
// not used.
ReceiveStatus receiver_difference_text(const StreamReceiver *got, const StreamReceiver *expected,
                                       const ReceiverDifference *d, char *text, size_t size)
{
    ReceivedItem g = {};
    ReceivedItem e = {};
    ReceivedSignal signal;
    if (receiver_get_signal(got, &signal) != ReceiveOk || receiver_get_signal(expected, &signal) != ReceiveOk)
        return ReceiveBadHandle;
    // For a difference tied to an item, both items are fetched for their types and rates. A failed
    // fetch leaves that item zeroed, and a negative item skips the fetch altogether.
    if (d->item >= 0) {
        receiver_get_item(got, static_cast<uint32_t>(d->item), &g);
        receiver_get_item(expected, static_cast<uint32_t>(d->item), &e);
    }
    const int item = d->item + 1;
    const long long gv = static_cast<long long>(d->got);
    const long long ev = static_cast<long long>(d->expected);
    char gotTarget[32];
    char expectedTarget[32];
    switch (d->kind) {
    case DifferenceNone:
        return put(text, size, "the stream is what the commands send");
    case DifferenceItemCount:
        return put(text, size, "the stream holds %lld items, the commands send %lld", gv, ev);
    // For this kind, got and expected hold the item type codes themselves.
    case DifferenceType:
        return put(text, size, "item %d: %s in the stream, %s in the commands", item,
                   itemName(static_cast<int32_t>(d->got)), itemName(static_cast<int32_t>(d->expected)));
    // Here got and expected are target numbers, each formatted by its own side's type: the same
    // number 2 reads "slot 2" on a sample and "pattern 3" on a pattern.
    case DifferenceNumber:
        target(g.type, gv, gotTarget, sizeof gotTarget);
        target(e.type, ev, expectedTarget, sizeof expectedTarget);
        return put(text, size, "item %d goes to %s, the commands send it to %s", item, gotTarget, expectedTarget);
    case DifferenceSize:
        return put(text, size, "item %d holds %lld bytes, the commands send %lld", item, gv, ev);
    case DifferenceBits:
        return put(text, size, "item %d is compressed to %lld bits, the commands use %lld (0: plain)", item, gv, ev);
    // The rate text takes the rates decoded from the items, not d->got and d->expected.
    case DifferenceRate:
        return put(text, size, "item %d has the rate code of %u Hz, the commands send %u Hz", item, g.sampleRate,
                   e.sampleRate);
    case DifferenceData:
        // A negative value marks the side that ran out. got < 0 means the stream's item ended at
        // d->offset while the commands send more.
        if (d->got < 0 || d->expected < 0)
            return put(text, size, "item %d ends at byte %llu of its data, the commands send %s", item,
                       static_cast<unsigned long long>(d->offset), d->got < 0 ? "more" : "less");
        // Samples are two bytes each, so byte offset 10 is sample 5.
        if (isSample(g.type))
            return put(text, size, "item %d differs from sample %llu (byte %llu of its data) on", item,
                       static_cast<unsigned long long>(d->offset / 2), static_cast<unsigned long long>(d->offset));
        return put(text, size, "item %d differs from byte %llu of its data on", item,
                   static_cast<unsigned long long>(d->offset));
    }
    return put(text, size, "unknown difference");
}

// Sums the stream up in one line, taking the first verdict that applies in this order: no items,
// any finding, a rate mismatch, a channel delay, clock drift, and only then a difference from the
// commands.
ReceiveStatus receiver_verdict_text(const StreamReceiver *handle, const ReceiverDifference *difference, char *text,
                                    size_t size)
{
    ReceivedSignal s;
    const ReceiveStatus status = receiver_get_signal(handle, &s);
    if (status != ReceiveOk)
        return status;
    if (s.itemCount == 0)
        return put(text, size, "no data signal found");
    // The total is the larger of the expected and the counted blocks, so 12 blocks counted against
    // 10 expected reads "of 12".
    const uint32_t of = s.expectedBlocks > s.blockCount ? s.expectedBlocks : s.blockCount;
    if (s.findingCount > 0) {
        // The first hole in the carrier is where the loss is.
        char lost[96] = "";
        // Only the first carrier-loss finding is quoted; the finding count at the end covers all
        // findings.
        for (uint32_t i = 0; i < s.findingCount; ++i) {
            ReceiverFinding f;
            receiver_get_finding(handle, i, &f);
            if (f.fault == FaultCarrierLost) {
                put(lost, sizeof lost, ", carrier lost at frame %llu (%.2f s)", static_cast<unsigned long long>(f.frame),
                    seconds(f.frame));
                break;
            }
        }
        return put(text, size, "damaged: %u of %u blocks damaged, %u missing, %u bad chunks%s, %u problems",
                   s.damagedBlocks, of, s.missingBlocks, s.badChunks, lost, s.findingCount);
    }
    // Every block came through, but not at a rate the sampler follows.
    if (s.causes & CauseRateMismatch)
        return put(text, size, "wrong rate: all %u blocks came through, but the carrier is %+.0f ppm off, as if played "
                   "at %.0f Hz", of, finite(s.clockPpm), finite(s.carrierHz * SignalCycleFrames));
    if (s.causes & CauseChannelDelay) {
        const long frames = wholeFrames(s.channelDelay);
        return put(text, size, "channel delay: all %u blocks came through, but the %s channel is %ld frame%s late",
                   of, s.channelDelay < 0 ? "left" : "right", frames, frames == 1 ? "" : "s");
    }
    if (s.causes & CauseClockOff)
        return put(text, size, "clock off: all %u blocks came through, but the carrier is %+.0f ppm off: the output "
                   "resamples; choose an output that opens at %u Hz", of, finite(s.clockPpm),
                   static_cast<unsigned>(SignalStreamRate));
    // A null difference, or DifferenceNone, leaves the verdict a plain "intact".
    if (difference && difference->kind != DifferenceNone)
        return put(text, size, "intact, but not what the commands send");
    return put(text, size, "intact");
}
