#include "calls.h"

#include "converter/converter.h"
#include "receiver/receiver.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: vorlane-cli verify FILE.wav [--against TEXT...] [--json]\n";

// Exit codes of verify: intact, damaged or different, usage, unreadable file.
enum VerifyExit {
    VerifyIntact = CliOk,
    VerifyDamaged = 1,
    VerifyUsage = CliUsage,
    VerifyUnreadable = 3,
};

// Problems listed in the text report; --json lists them all.
constexpr uint32_t kShownProblems = 20;

class SilentConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

const char *kindName(int32_t type)
{
    switch (type) {
    case SamplePlain: case SampleCompressed: return "sample";
    case SampleErase: return "erase";
    case AllPlain: case AllCompressed: return "all data";
    case Pattern: return "pattern";
    }
    return "unknown";
}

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

bool isSample(int32_t type) { return type == SamplePlain || type == SampleCompressed || type == SampleErase; }

// Patterns are named as in the command texts, 1..10.
std::string target(int32_t type, int64_t number)
{
    if (type == Pattern)
        return format("pattern %lld", static_cast<long long>(number + 1));
    if (type == AllPlain || type == AllCompressed)
        return "all slots";
    return format("slot %lld", static_cast<long long>(number));
}

uint32_t itemErrors(const ReceivedItem &item)
{
    const uint32_t mismatch = item.blocks > item.expectedBlocks ? item.blocks - item.expectedBlocks
                                                                 : item.expectedBlocks - item.blocks;
    return item.damagedBlocks + item.badChunks + mismatch;
}

std::string itemLine(uint32_t index, const ReceivedItem &item)
{
    if (!item.known)
        return format("item %u: no intact item header, %u blocks, %u errors", index + 1, item.blocks,
                      itemErrors(item));
    std::string rate = "-";
    if (isSample(item.type) && item.type != SampleErase)
        rate = format("%u Hz", item.sampleRate);
    std::string compression = "plain";
    if (item.compressionBits)
        compression = format("compressed %u bits", item.compressionBits);
    else if (item.type == SampleErase)
        compression = "-";
    return format("item %u: %s, %s, %u bytes, %s, %s, %u/%u blocks, %u errors", index + 1,
                  target(item.type, item.number).c_str(), kindName(item.type), item.size, rate.c_str(),
                  compression.c_str(), item.blocks, item.expectedBlocks, itemErrors(item));
}

const char *faultName(int32_t fault)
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
    }
    return "unknown";
}

std::string problemText(const ReceiverFinding &f, const ReceivedBlock &block)
{
    const int item = f.item + 1;
    const uint32_t dataBlock = f.offset / 256 + 1;
    switch (f.fault) {
    case FaultBlockDamaged:
        if (block.header)
            return format("item %d, header block (frame %u): damaged", item, f.frame);
        return format("item %d, data block %u (offset %u, frame %u): damaged", item, dataBlock, f.offset, f.frame);
    case FaultBlocksMissing:
        return format("item %d: data blocks missing from data block %u (offset %u) on, at least %u", item, dataBlock,
                      f.offset, f.count);
    case FaultExtraBlocks:
        return format("item %d: %u data blocks more than the item holds, from frame %u on", item, f.count, f.frame);
    case FaultNoHeader:
        return format("item %d: data blocks without an item header before them (frame %u)", item, f.frame);
    case FaultBadHeader:
        return format("item %d: the header block (frame %u) is no item header", item, f.frame);
    case FaultChunkChecksum:
        return format("item %d, chunk %u (data block %u, offset %u, frame %u): checksum mismatch", item, f.chunk + 1,
                      dataBlock, f.offset, f.frame);
    case FaultChunkMalformed:
        return format("item %d, chunk %u (data block %u, offset %u, frame %u): malformed, the rest of the item "
                      "can't be decoded",
                      item, f.chunk + 1, dataBlock, f.offset, f.frame);
    case FaultItemsMissing:
        return format("item %d announces another item, which never came", item);
    case FaultNoSignal:
        return "no data signal found";
    }
    return "unknown problem";
}

std::vector<std::string> causeTexts(const ReceivedSignal &signal)
{
    std::vector<std::string> causes;
    const uint32_t c = signal.causes;
    if (c & CauseLevelLow)
        causes.push_back(format("level too low: %.2f of the stream's own level; raise the output volume",
                                signal.level[0] > signal.level[1] ? signal.level[0] : signal.level[1]));
    if (c & CauseClipped)
        causes.push_back("clipped: samples stick at full scale; lower the output volume");
    if (c & CauseChannelsSwapped)
        causes.push_back("channels swapped: left and right are exchanged");
    if (c & CauseLeftMissing)
        causes.push_back("left channel missing: no carrier on it");
    if (c & CauseRightMissing)
        causes.push_back("right channel missing: no carrier on it");
    if (c & CauseSameOnBoth)
        causes.push_back("both channels carry the same signal: a mono cable or a mono output");
    if (c & CauseRateMismatch)
        causes.push_back(format("sample-rate mismatch: the carrier is at %.1f Hz instead of 5512.5 Hz, as if "
                                "played at %.0f Hz",
                                signal.carrierHz, signal.carrierHz * 8));
    if (c & CauseResampled)
        causes.push_back(format("resampled: the recording is at %u Hz, not 44100 Hz", signal.sampleRate));
    return causes;
}

std::string differenceText(const ReceiverDifference &d, const StreamReceiver *got, const StreamReceiver *expected)
{
    ReceivedItem g = {};
    ReceivedItem e = {};
    StreamReceiver_GetItem(got, static_cast<uint32_t>(d.item), &g);
    StreamReceiver_GetItem(expected, static_cast<uint32_t>(d.item), &e);
    const int item = d.item + 1;
    const long long gv = static_cast<long long>(d.got);
    const long long ev = static_cast<long long>(d.expected);
    switch (d.kind) {
    case DifferenceItemCount:
        return format("the stream holds %lld items, the commands send %lld", gv, ev);
    case DifferenceType:
        return format("item %d: %s in the stream, %s in the commands", item, itemName(static_cast<int32_t>(d.got)),
                      itemName(e.type));
    case DifferenceNumber:
        return format("item %d goes to %s, the commands send it to %s", item, target(g.type, gv).c_str(),
                      target(e.type, ev).c_str());
    case DifferenceSize:
        return format("item %d holds %lld bytes, the commands send %lld", item, gv, ev);
    case DifferenceBits:
        return format("item %d is compressed to %lld bits, the commands use %lld (0: plain)", item, gv, ev);
    case DifferenceRate:
        return format("item %d has the rate code of %u Hz, the commands send %u Hz", item, g.sampleRate,
                      e.sampleRate);
    case DifferenceData:
        if (isSample(g.type))
            return format("item %d differs from sample %u (byte %u of its data) on", item, d.offset / 2, d.offset);
        return format("item %d differs from byte %u of its data on", item, d.offset);
    }
    return "";
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\')
            out += std::string("\\") + static_cast<char>(ch);
        else if (ch < 0x20)
            out += format("\\u%04x", ch);
        else
            out += static_cast<char>(ch);
    }
    return out + "\"";
}

// Loads what the command texts would send, the converter's messages on stderr so that
// stdout stays the report. Each text on its own, so that a refused one is named.
int expectedStream(const std::vector<const char *> &texts, StreamReceiver **expected)
{
    if (texts.size() > Converter::ConverterMaxItems) {
        fprintf(stderr, "vorlane-cli verify: at most %d command texts\n", static_cast<int>(Converter::ConverterMaxItems));
        return VerifyUsage;
    }
    std::vector<StreamData> items(texts.size());
    SilentConverter converter;
    fflush(stdout);
    const int savedStdout = dup(1);
    dup2(2, 1);
    int loaded = 0;
    const char *refused = nullptr;
    for (const char *text : texts) {
        if (converter.analayze_commandline(1, &text, &items[loaded]) != 1) {
            refused = text;
            break;
        }
        loaded++;
    }
    fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    int result = VerifyIntact;
    if (refused) {
        fprintf(stderr, "vorlane-cli verify: the command text %s can't be used\n", refused);
        result = VerifyUsage;
    } else {
        const ReceiveStatus status = StreamReceiver_DecodeItems(expected, items.data(), static_cast<uint32_t>(loaded));
        if (status != ReceiveOk) {
            fprintf(stderr, "vorlane-cli verify: the command texts make no stream (%s)\n",
                    status == ReceiveOutOfMemory ? "out of memory" : "the encoder refuses them");
            result = VerifyUsage;
        }
    }
    Converter::free_streamdata(items.data(), loaded);
    return result;
}

struct Report {
    const char *path;
    const StreamReceiver *got;
    ReceivedSignal signal;
    bool compared;
    ReceiverDifference difference;
    std::string differenceText;
    bool intact;
};

std::string verdict(const Report &r)
{
    if (r.signal.itemCount == 0)
        return "no data signal found";
    if (!r.signal.intact)
        return format("damaged: %u of %u blocks damaged, %u bad chunks, %u problems", r.signal.damagedBlocks,
                      r.signal.blockCount, r.signal.badChunks, r.signal.findingCount);
    if (r.compared && r.difference.kind != DifferenceNone)
        return "intact, but not what the commands send";
    return "intact";
}

void printText(const Report &r)
{
    const ReceivedSignal &s = r.signal;
    printf("signal: %u Hz, %u frames, carrier %.1f Hz, level %.2f left %.2f right, peak %.2f left %.2f right\n",
           s.sampleRate, s.frames, s.carrierHz, s.level[0], s.level[1], s.peak[0], s.peak[1]);
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        ReceivedItem item;
        StreamReceiver_GetItem(r.got, i, &item);
        printf("%s\n", itemLine(i, item).c_str());
    }
    for (uint32_t i = 0; i < s.findingCount && i < kShownProblems; ++i) {
        ReceiverFinding f;
        ReceivedBlock block = {};
        StreamReceiver_GetFinding(r.got, i, &f);
        if (f.block >= 0)
            StreamReceiver_GetBlock(r.got, static_cast<uint32_t>(f.block), &block);
        printf("problem: %s\n", problemText(f, block).c_str());
    }
    if (s.findingCount > kShownProblems)
        printf("problem: %u more (--json lists them all)\n", s.findingCount - kShownProblems);
    for (const std::string &cause : causeTexts(s))
        printf("cause: %s\n", cause.c_str());
    if (r.compared)
        printf("against: %s\n", r.difference.kind == DifferenceNone ? "the stream is what the commands send"
                                                                    : r.differenceText.c_str());
    printf("verdict: %s\n", verdict(r).c_str());
}

void printJson(const Report &r)
{
    const ReceivedSignal &s = r.signal;
    printf("{\n  \"file\": %s,\n", jsonString(r.path).c_str());
    printf("  \"signal\": {\"sampleRate\": %u, \"frames\": %u, \"carrierHz\": %.2f, \"level\": [%.3f, %.3f], "
           "\"peak\": [%.3f, %.3f], \"blocks\": %u, \"damagedBlocks\": %u, \"correctedBlocks\": %u, "
           "\"badChunks\": %u},\n",
           s.sampleRate, s.frames, s.carrierHz, s.level[0], s.level[1], s.peak[0], s.peak[1], s.blockCount,
           s.damagedBlocks, s.correctedBlocks, s.badChunks);
    printf("  \"items\": [");
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        ReceivedItem item;
        StreamReceiver_GetItem(r.got, i, &item);
        printf("%s\n    {\"item\": %u, \"known\": %s", i ? "," : "", i + 1, item.known ? "true" : "false");
        if (item.known) {
            printf(", \"kind\": %s, \"%s\": %u, \"size\": %u", jsonString(kindName(item.type)).c_str(),
                   item.type == Pattern ? "pattern" : "slot", item.type == Pattern ? item.number + 1 : item.number,
                   item.size);
            if (isSample(item.type) && item.type != SampleErase)
                printf(", \"sampleRate\": %u", item.sampleRate);
            printf(", \"compression\": %u", item.compressionBits);
        }
        printf(", \"blocks\": %u, \"expectedBlocks\": %u, \"damagedBlocks\": %u, \"correctedBlocks\": %u, "
               "\"chunks\": %u, \"badChunks\": %u, \"errors\": %u, \"line\": %s}",
               item.blocks, item.expectedBlocks, item.damagedBlocks, item.correctedBlocks, item.chunks,
               item.badChunks, itemErrors(item), jsonString(itemLine(i, item)).c_str());
    }
    printf("%s],\n  \"problems\": [", s.itemCount ? "\n  " : "");
    for (uint32_t i = 0; i < s.findingCount; ++i) {
        ReceiverFinding f;
        ReceivedBlock block = {};
        StreamReceiver_GetFinding(r.got, i, &f);
        if (f.block >= 0)
            StreamReceiver_GetBlock(r.got, static_cast<uint32_t>(f.block), &block);
        printf("%s\n    {\"problem\": %s, \"item\": %d", i ? "," : "", jsonString(faultName(f.fault)).c_str(),
               f.item + 1);
        if (f.block >= 0)
            printf(", \"block\": %d, \"header\": %s, \"offset\": %u, \"frame\": %u", f.block, block.header ? "true" : "false",
                   f.offset, f.frame);
        if (f.fault == FaultChunkChecksum || f.fault == FaultChunkMalformed)
            printf(", \"chunk\": %u", f.chunk + 1);
        if (f.fault == FaultBlocksMissing || f.fault == FaultExtraBlocks)
            printf(", \"count\": %u", f.count);
        printf(", \"text\": %s}", jsonString(problemText(f, block)).c_str());
    }
    printf("%s],\n  \"causes\": [", s.findingCount ? "\n  " : "");
    const std::vector<std::string> causes = causeTexts(s);
    for (size_t i = 0; i < causes.size(); ++i)
        printf("%s%s", i ? ", " : "", jsonString(causes[i]).c_str());
    printf("],\n");
    if (r.compared)
        printf("  \"against\": {\"matches\": %s, \"difference\": %s},\n",
               r.difference.kind == DifferenceNone ? "true" : "false",
               r.difference.kind == DifferenceNone ? "null" : jsonString(r.differenceText).c_str());
    printf("  \"verdict\": %s,\n  \"intact\": %s\n}\n", jsonString(verdict(r)).c_str(), r.intact ? "true" : "false");
}

} // namespace

int callVerify(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Decodes a stream WAV, or a recording of the sound card's output (16-bit or\n"
               "32-bit float, 44100 Hz), the way the sampler would, and reports each item,\n"
               "every damaged block or chunk, and the likely cause of a failure.\n"
               "  --against TEXT...  also checks that the items are what these command texts\n"
               "                     (as for convert) send\n"
               "  --json             prints the report as JSON\n"
               "Exit status 0 when every block and chunk is intact (and the items are what\n"
               "the commands send), 1 when not, 2 for a usage error or a command text that\n"
               "can't be used, 3 when FILE.wav can't be read as a WAV file.\n",
               kUsage);
        return VerifyIntact;
    }
    const char *path = nullptr;
    bool json = false;
    bool against = false;
    std::vector<const char *> texts;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (strcmp(argv[i], "--against") == 0) {
            against = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fprintf(stderr, "vorlane-cli verify: unknown option %s\n%s", argv[i], kUsage);
            return VerifyUsage;
        } else if (against) {
            texts.push_back(argv[i]);
        } else if (!path) {
            path = argv[i];
        } else {
            fprintf(stderr, "%s", kUsage);
            return VerifyUsage;
        }
    }
    if (!path || (against && texts.empty())) {
        fprintf(stderr, "%s", kUsage);
        return VerifyUsage;
    }

    StreamReceiver *got = nullptr;
    const ReceiveStatus status = StreamReceiver_DecodeFile(&got, path);
    if (status != ReceiveOk) {
        const char *why = "out of memory";
        if (status == ReceiveFileError)
            why = "can't be read";
        else if (status == ReceiveNotWav)
            why = "is no WAV file";
        else if (status == ReceiveUnsupportedFormat)
            why = "is neither 16-bit PCM nor 32-bit float with 1 or 2 channels";
        fprintf(stderr, "vorlane-cli verify: %s %s\n", path, why);
        return VerifyUnreadable;
    }
    Report report = {};
    report.path = path;
    report.got = got;
    StreamReceiver_GetSignal(got, &report.signal);
    if (against) {
        StreamReceiver *expected = nullptr;
        const int result = expectedStream(texts, &expected);
        if (result != VerifyIntact) {
            StreamReceiver_End(got);
            return result;
        }
        report.compared = true;
        StreamReceiver_Compare(got, expected, &report.difference);
        report.differenceText = differenceText(report.difference, got, expected);
        StreamReceiver_End(expected);
    }
    report.intact = report.signal.intact && (!report.compared || report.difference.kind == DifferenceNone);
    if (json)
        printJson(report);
    else
        printText(report);
    StreamReceiver_End(got);
    return report.intact ? VerifyIntact : VerifyDamaged;
}
