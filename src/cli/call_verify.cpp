#include "calls.h"
#include "fit_options.h"

#include "commands/commands.h"
#include "converter/converter.h"
#include "importer/importer.h"
#include "drop/drop.h"
#include "receiver/receiver.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kUsage = std::string("usage: vorlane-cli verify FILE.wav [--against TEXT... | --send [--slot N] "
                                        "[--mode default|x2|x4] ") +
                            kFitUsage + " FILE...] [--json]\n";

// Exit codes of verify: intact, damaged or different, usage, unreadable file.
enum VerifyExit {
    VerifyIntact = CliOk,
    VerifyDamaged = 1,
    VerifyUsage = CliUsage,
    VerifyUnreadable = 3,
};

// Problems listed in the text report; --json lists them all.
constexpr uint32_t kShownProblems = 20;

typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

class SilentConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", ch);
            out += escaped;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

// A measured figure in JSON: a number, whatever the recording held.
double number(double value) { return isfinite(value) ? value : 0; }

// What the command texts send, into *expected. With `skipRefused` (what send does with
// a file it could not prepare) a refused text is left out; otherwise it is a usage error.
int expectedStream(const std::vector<const char *> &texts, bool skipRefused, Receiver *expected)
{
    if (texts.size() > Converter::ConverterMaxItems) {
        fprintf(stderr, "vorlane-cli verify: at most %d items\n", static_cast<int>(Converter::ConverterMaxItems));
        return VerifyUsage;
    }
    std::vector<StreamData> items(texts.size());
    SilentConverter converter;
    int loaded = 0;
    const char *refused = nullptr;
    {
        // Each text on its own, so that a refused one is named.
        for (const char *text : texts) {
            if (converter.analayze_commandline(1, &text, &items[loaded]) == 1)
                loaded++;
            else if (!refused)
                refused = text;
        }
    }
    int result = VerifyIntact;
    if (refused && !skipRefused) {
        fprintf(stderr, "vorlane-cli verify: the command text %s can't be used\n", refused);
        result = VerifyUsage;
    } else if (loaded == 0) {
        fprintf(stderr, "vorlane-cli verify: send would send nothing\n");
        result = VerifyUsage;
    } else {
        StreamReceiver *handle = nullptr;
        const ReceiveStatus status = StreamReceiver_DecodeItems(&handle, items.data(), static_cast<uint32_t>(loaded));
        if (status != ReceiveOk) {
            fprintf(stderr, "vorlane-cli verify: the items make no stream (%s)\n", StreamReceiver_ResultText(status));
            result = VerifyUsage;
        } else {
            expected->reset(handle);
        }
    }
    Converter::free_streamdata(items.data(), loaded);
    return result;
}

// What `send --slot N --mode MODE FIT... FILE...` sends: the same commands, built the
// same way, each FILE fitted and prepared for its slot. Their temporary files are
// removed again.
int expectedFromSend(int slot, int mode, const IMPORTER_FIT &fit, const std::vector<const char *> &files,
                     Receiver *expected)
{
    PreparedDrop drop = prepare_drop(std::vector<std::string>(files.begin(), files.end()), slot,
                                     static_cast<CommandSampleTransport::PreProcessorType>(mode), fit);
    std::vector<const char *> texts;
    for (Command *command : drop.commands)
        texts.push_back(command->getCommandText());
    const int result = expectedStream(texts, true, expected);
    release_drop(&drop);
    return result;
}

struct Report {
    const char *path;
    const StreamReceiver *got;
    ReceivedSignal signal;
    const ReceiverDifference *difference; // null when nothing was compared
    std::string differenceText;
    bool intact;
};

std::string verdict(const Report &r)
{
    char text[StreamReceiverTextSize];
    StreamReceiver_VerdictText(r.got, r.difference, text, sizeof text);
    return text;
}

std::string itemText(const Report &r, uint32_t index)
{
    char text[StreamReceiverTextSize];
    StreamReceiver_ItemText(r.got, index, text, sizeof text);
    return text;
}

std::string findingText(const Report &r, uint32_t index)
{
    char text[StreamReceiverTextSize];
    StreamReceiver_FindingText(r.got, index, text, sizeof text);
    return text;
}

std::vector<std::string> causeTexts(const Report &r)
{
    std::vector<std::string> causes;
    // Both inverted channels are named once.
    const bool bothInverted = (r.signal.causes & CauseLeftInverted) && (r.signal.causes & CauseRightInverted);
    for (uint32_t bit = 0; bit < ReceiverCauseCount; ++bit) {
        char text[StreamReceiverTextSize];
        const uint32_t cause = 1u << bit;
        if (cause == CauseRightInverted && bothInverted)
            continue;
        if (StreamReceiver_CauseText(r.got, cause, text, sizeof text) == ReceiveOk)
            causes.push_back(text);
    }
    return causes;
}

void printText(const Report &r)
{
    const ReceivedSignal &s = r.signal;
    printf("signal: %u Hz, %llu frames, carrier %.1f Hz, level %.2f left %.2f right, peak %.2f left %.2f right\n",
           s.sampleRate, static_cast<unsigned long long>(s.frames), number(s.carrierHz), number(s.level[0]),
           number(s.level[1]), number(s.peak[0]), number(s.peak[1]));
    for (uint32_t i = 0; i < s.itemCount; ++i)
        printf("%s\n", itemText(r, i).c_str());
    for (uint32_t i = 0; i < s.findingCount && i < kShownProblems; ++i)
        printf("problem: %s\n", findingText(r, i).c_str());
    if (s.findingCount > kShownProblems)
        printf("problem: %u more (--json lists them all)\n", s.findingCount - kShownProblems);
    for (const std::string &cause : causeTexts(r))
        printf("cause: %s\n", cause.c_str());
    if (r.difference)
        printf("against: %s\n", r.differenceText.c_str());
    printf("verdict: %s\n", verdict(r).c_str());
}

void printJson(const Report &r)
{
    const ReceivedSignal &s = r.signal;
    printf("{\n  \"file\": %s,\n", jsonString(r.path).c_str());
    printf("  \"signal\": {\"sampleRate\": %u, \"frames\": %llu, \"carrierHz\": %.2f, \"level\": [%.3f, %.3f], "
           "\"peak\": [%.3f, %.3f], \"noise\": %.3f, \"distortion\": %.3f, \"blocks\": %u, \"expectedBlocks\": %u, "
           "\"missingBlocks\": %u, \"damagedBlocks\": %u, \"correctedBlocks\": %u, \"badChunks\": %u},\n",
           s.sampleRate, static_cast<unsigned long long>(s.frames), number(s.carrierHz), number(s.level[0]),
           number(s.level[1]), number(s.peak[0]), number(s.peak[1]), number(s.noise), number(s.distortion),
           s.blockCount, s.expectedBlocks, s.missingBlocks, s.damagedBlocks, s.correctedBlocks, s.badChunks);
    printf("  \"items\": [");
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        ReceivedItem item;
        StreamReceiver_GetItem(r.got, i, &item);
        printf("%s\n    {\"item\": %u, \"known\": %s", i ? "," : "", i + 1, item.known ? "true" : "false");
        if (item.known) {
            printf(", \"kind\": %s, \"%s\": %u, \"size\": %u", jsonString(StreamReceiver_KindName(item.type)).c_str(),
                   item.type == Pattern ? "pattern" : "slot", item.type == Pattern ? item.number + 1 : item.number,
                   item.size);
            if (item.type == SamplePlain || item.type == SampleCompressed)
                printf(", \"sampleRate\": %u", item.sampleRate);
            printf(", \"compression\": %u", item.compressionBits);
        }
        printf(", \"blocks\": %u, \"expectedBlocks\": %u, \"damagedBlocks\": %u, \"correctedBlocks\": %u, "
               "\"chunks\": %u, \"badChunks\": %u, \"errors\": %u, \"line\": %s}",
               item.blocks, item.expectedBlocks, item.damagedBlocks, item.correctedBlocks, item.chunks,
               item.badChunks, item.errors, jsonString(itemText(r, i)).c_str());
    }
    printf("%s],\n  \"problems\": [", s.itemCount ? "\n  " : "");
    for (uint32_t i = 0; i < s.findingCount; ++i) {
        ReceiverFinding f;
        ReceivedBlock block = {};
        StreamReceiver_GetFinding(r.got, i, &f);
        if (f.block >= 0)
            StreamReceiver_GetBlock(r.got, static_cast<uint32_t>(f.block), &block);
        printf("%s\n    {\"problem\": %s, \"item\": %d", i ? "," : "",
               jsonString(StreamReceiver_FaultName(f.fault)).c_str(), f.item + 1);
        if (f.block >= 0)
            printf(", \"block\": %d, \"header\": %s, \"offset\": %llu, \"frame\": %llu", f.block,
                   block.header ? "true" : "false", static_cast<unsigned long long>(f.offset),
                   static_cast<unsigned long long>(f.frame));
        if (f.fault == FaultChunkChecksum || f.fault == FaultChunkMalformed)
            printf(", \"chunk\": %u", f.chunk + 1);
        if (f.fault == FaultBlocksMissing || f.fault == FaultExtraBlocks)
            printf(", \"count\": %u", f.count);
        printf(", \"text\": %s}", jsonString(findingText(r, i)).c_str());
    }
    printf("%s],\n  \"causes\": [", s.findingCount ? "\n  " : "");
    const std::vector<std::string> causes = causeTexts(r);
    for (size_t i = 0; i < causes.size(); ++i)
        printf("%s%s", i ? ", " : "", jsonString(causes[i]).c_str());
    printf("],\n");
    if (r.difference)
        printf("  \"against\": {\"matches\": %s, \"difference\": %s},\n",
               r.difference->kind == DifferenceNone ? "true" : "false",
               r.difference->kind == DifferenceNone ? "null" : jsonString(r.differenceText).c_str());
    printf("  \"verdict\": %s,\n  \"intact\": %s\n}\n", jsonString(verdict(r)).c_str(), r.intact ? "true" : "false");
}

bool parseSlot(const char *text, int *slot)
{
    char *end;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 99)
        return false;
    *slot = static_cast<int>(value);
    return true;
}

} // namespace

int callVerify(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Decodes a stream WAV, or a recording of the sound card's output, the way the\n"
               "sampler would, and reports each item, every damaged block or chunk, and the\n"
               "likely cause of a failure. The recording may be PCM of 16, 24 or 32 bits or\n"
               "float, mono or stereo, at any common rate (it is brought to 44100 Hz). FILE.wav\n"
               "'-' reads standard input; a FIFO or device is read as a stream, which has 10\n"
               "seconds to send its first byte.\n"
               "  --against TEXT...  also checks that the items are what these command texts\n"
               "                     (as for convert) send\n"
               "  --send FILE...     also checks that the items are what send, with the same\n"
               "                     --slot N (default 0), --mode MODE (default default) and\n"
               "                     fitting steps, sends for these FILEs\n"
               "  --json             prints the report as JSON\n"
               "%s"
               "Exit status 0 when every block and chunk is intact (and the items are what\n"
               "the commands send), 1 when not, 2 for a usage error or a command text that\n"
               "can't be used, 3 when FILE.wav can't be read as a sound file.\n",
               kUsage.c_str(), kFitHelp);
        return VerifyIntact;
    }
    const char *path = nullptr;
    bool json = false;
    enum { Alone, Against, Send } compare = Alone;
    int slot = 0;
    int mode = 0;
    IMPORTER_FIT fit = {};
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool sendOption = compare == Send && (strcmp(arg, "--slot") == 0 || strcmp(arg, "--mode") == 0);
        if (strcmp(arg, "--json") == 0) {
            json = true;
        } else if ((strcmp(arg, "--against") == 0 || strcmp(arg, "--send") == 0) && compare == Alone) {
            compare = strcmp(arg, "--against") == 0 ? Against : Send;
        } else if (sendOption && i + 1 < argc) {
            const bool isSlot = strcmp(arg, "--slot") == 0;
            if (isSlot ? !parseSlot(argv[++i], &slot) : !parseSendMode(argv[++i], &mode)) {
                fprintf(stderr, "vorlane-cli verify: %s\n%s",
                        isSlot ? "--slot needs a number from 0 to 99" : "--mode needs default, x2 or x4",
                        kUsage.c_str());
                return VerifyUsage;
            }
        } else if (arg[0] == '-' && arg[1] == '-') {
            const FitOption fitting = compare == Send ? parseFitOption(argc, argv, &i, &fit, "verify") : FitNotOne;
            if (fitting == FitTaken)
                continue;
            if (fitting == FitNotOne)
                fprintf(stderr, "vorlane-cli verify: unknown option %s\n", arg);
            fprintf(stderr, "%s", kUsage.c_str());
            return VerifyUsage;
        } else if (compare != Alone) {
            operands.push_back(arg);
        } else if (!path) {
            path = arg;
        } else {
            fprintf(stderr, "%s", kUsage.c_str());
            return VerifyUsage;
        }
    }
    if (!path || (compare != Alone && operands.empty())) {
        fprintf(stderr, "%s", kUsage.c_str());
        return VerifyUsage;
    }
    if (compare == Send && (operands.size() > 100 || slot + operands.size() > 100)) {
        fprintf(stderr, "vorlane-cli verify: the files would run past slot 99\n");
        return VerifyUsage;
    }

    // What to compare with comes first: a usage error stops before a long recording is read.
    Receiver expected(nullptr, StreamReceiver_End);
    if (compare != Alone) {
        const int result =
            compare == Against ? expectedStream(operands, false, &expected)
                               : expectedFromSend(slot, mode, fit, operands, &expected);
        if (result != VerifyIntact)
            return result;
    }
    StreamReceiver *handle = nullptr;
    const ReceiveStatus status = StreamReceiver_DecodeFile(&handle, path);
    if (status != ReceiveOk) {
        fprintf(stderr, "vorlane-cli verify: %s %s\n", path, StreamReceiver_ResultText(status));
        return VerifyUnreadable;
    }
    const Receiver got(handle, StreamReceiver_End);
    Report report = {};
    report.path = path;
    report.got = got.get();
    StreamReceiver_GetSignal(got.get(), &report.signal);
    ReceiverDifference difference = {};
    if (expected) {
        StreamReceiver_Compare(got.get(), expected.get(), &difference);
        char text[StreamReceiverTextSize];
        StreamReceiver_DifferenceText(got.get(), expected.get(), &difference, text, sizeof text);
        report.difference = &difference;
        report.differenceText = text;
    }
    report.intact = report.signal.intact && (!expected || difference.kind == DifferenceNone);
    if (json)
        printJson(report);
    else
        printText(report);
    return report.intact ? VerifyIntact : VerifyDamaged;
}
