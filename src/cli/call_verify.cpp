/*
 * Checks a stream WAV or a recording of one by decoding it the way the sampler would, and reports
 * what it found. It can also check the items against what given command texts, or a send of given
 * files, would transmit. cli_verify parses the arguments and builds that expected stream first,
 * through expectedStream or through expectedFromSend, which prepares the files as send does and
 * passes their command texts on. Only then does it read the recording, handing the expected stream
 * to the receiver. The decoded handle and the comparison fill a Report, which printText or
 * printJson renders through the receiver's own text calls, and the exit code follows the report's
 * intact flag.
 */
#include "calls.h"
#include "fit_options.h"
#include "job_options.h"

#include "commands/commands.h"
#include "commands/tempfile.h"
#include "converter/converter.h"
#include "importer/importer.h"
#include "drop/drop.h"
#include "receiver/receiver.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// kFitUsage is a separate array from fit_options.cpp, so the text is joined as a std::string at
// static initialisation. The help and every usage error print it.
const std::string kUsage = std::string("usage: vorlane-cli verify FILE.wav [--against TEXT... | --send [--slot N] "
                                        "[--mode default|x2|x4] ") +
                            kFitUsage + " [--bits N] FILE...] [--json]\n";

// Exit codes of verify: intact, damaged or different, usage, unreadable file.
enum VerifyExit {
    VerifyIntact = CliOk,
    VerifyDamaged = 1,
    VerifyUsage = CliUsage,
    VerifyUnreadable = 3,
};

// Problems listed in the text report; --json lists them all.
constexpr uint32_t kShownProblems = 20;

// Owning handle whose deleter is receiver_end, so a decoded stream is ended when the pointer is
// reset or goes out of scope; the deleter's status is discarded. Every Receiver must be built with
// receiver_end passed explicitly.
typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

// Converter whose progress callbacks do nothing, so analysing command texts for the expected
// stream writes nothing to the terminal.
class SilentConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

// A measured figure as reported: a number, whatever the recording held, to `decimals`
// places (a rounded zero has no sign).
double number(double value, int decimals = 3)
{
    // A NaN or infinity becomes 0, so printf and the JSON always get a plain number.
    if (!isfinite(value))
        return 0;
    const double scale = pow(10, decimals);
    // With 3 places, 12.34567 * 1000 rounds to 12346, giving 12.346. With 3 places, -0.0004 rounds
    // to -0, and adding 0.0 turns that into +0.
    return round(value * scale) / scale + 0.0;
}

// What the command texts send, into *expected. With `skipRefused` (what send does with
// a file it could not prepare) a refused text is left out; otherwise it is a usage error.
int expectedStream(const std::vector<const char *> &texts, bool skipRefused, Receiver *expected)
{
    // Checked before anything is allocated, so the item array and the count passed to the receiver
    // never exceed ConverterMaxItems.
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
            // Items are written at index loaded, so refused texts leave no gaps. For texts A, B, C
            // with B refused, items[0] is A and items[1] is C. Only the first refused text is kept
            // for the message.
            if (converter.analayze_commandline(1, &text, &items[loaded]) == 1)
                loaded++;
            else if (!refused)
                refused = text;
        }
    }
    int result = VerifyIntact;
    // With skipRefused a refused text is dropped and only an empty result is an error. Without it,
    // the first refused text makes a usage error even when others loaded.
    if (refused && !skipRefused) {
        fprintf(stderr, "vorlane-cli verify: the command text %s can't be used\n", refused);
        result = VerifyUsage;
    } else if (loaded == 0) {
        fprintf(stderr, "vorlane-cli verify: send would send nothing\n");
        result = VerifyUsage;
    } else {
        StreamReceiver *handle = nullptr;
        // Only the first loaded entries are passed; the rest of the vector stays
        // default-constructed and unused.
        const ReceiveStatus status = receiver_decode_items(&handle, items.data(), static_cast<uint32_t>(loaded));
        if (status != ReceiveOk) {
            fprintf(stderr, "vorlane-cli verify: the items make no stream (%s)\n", receiver_result_text(status));
            result = VerifyUsage;
        } else {
            // *expected is set only on success, so on every error return it keeps what it held (a
            // null handle in cli_verify).
            expected->reset(handle);
        }
    }
    // Runs on every path and frees exactly the entries that analayze_commandline filled.
    Converter::free_streamdata(items.data(), loaded);
    return result;
}

// What `send --slot N --mode MODE FIT... --bits N FILE...` sends: the same commands, built the
// same way, each FILE fitted and prepared for its slot. Their temporary files are
// removed again.
int expectedFromSend(int slot, int mode, const ImporterFit &fit, int bits, const std::vector<const char *> &files,
                     Receiver *expected)
{
    // A file that is not there is a mistake in the call, not a file send would skip:
    // what was never compared is never called intact.
    for (const char *file : files) {
        struct stat info;
        // Every file is checked before drop_prepare. A missing one is therefore a usage error
        // (exit 2), not a file skipped as a refused text would be.
        if (stat(file, &info) != 0) {
            fprintf(stderr, "vorlane-cli verify: %s: %s\n", file, strerror(errno));
            return VerifyUsage;
        }
    }
    PreparedDrop drop = drop_prepare(std::vector<std::string>(files.begin(), files.end()), slot, mode, fit, bits);
    std::vector<const char *> texts;
    for (Command *command : drop.commands)
        texts.push_back(command->getCommandText());
    // The texts come from the drop's commands, so they are turned into the expected stream before
    // drop_release. Refused ones are skipped, as send skips them.
    const int result = expectedStream(texts, true, expected);
    drop_release(&drop);
    // The run's directory goes with its files.
    tempfile_cleanup();
    return result;
}

// Everything the printers need about one file. got is borrowed from the Receiver in cli_verify and
// must outlive the printing. intact combines the signal's verdict with the comparison when there
// is one.
struct Report {
    const char *path;
    const StreamReceiver *got;
    ReceivedSignal signal;
    const ReceiverDifference *difference; // null when nothing was compared
    std::string differenceText;
    bool intact;
};

// Fills a stack buffer of StreamReceiverTextSize through the receiver and copies it into a string.
// itemText and findingText below work the same way, for one item or finding by index.
std::string verdict(const Report &r)
{
    char text[StreamReceiverTextSize];
    receiver_verdict_text(r.got, r.difference, text, sizeof text);
    return text;
}

std::string itemText(const Report &r, uint32_t index)
{
    char text[StreamReceiverTextSize];
    receiver_item_text(r.got, index, text, sizeof text);
    return text;
}

std::string findingText(const Report &r, uint32_t index)
{
    char text[StreamReceiverTextSize];
    receiver_finding_text(r.got, index, text, sizeof text);
    return text;
}

std::vector<std::string> causeTexts(const Report &r)
{
    std::vector<std::string> causes;
    // Both inverted channels are named once.
    const bool bothInverted = (r.signal.causes & CauseLeftInverted) && (r.signal.causes & CauseRightInverted);
    // Each cause is one bit below ReceiverCauseCount. A text is kept only when receiver_cause_text
    // returns ReceiveOk for that bit, so the list follows bit order.
    for (uint32_t bit = 0; bit < ReceiverCauseCount; ++bit) {
        char text[StreamReceiverTextSize];
        const uint32_t cause = 1u << bit;
        if (cause == CauseRightInverted && bothInverted)
            continue;
        if (receiver_cause_text(r.got, cause, text, sizeof text) == ReceiveOk)
            causes.push_back(text);
    }
    return causes;
}

void printText(const Report &r)
{
    const ReceivedSignal &s = r.signal;
    printf("signal: %u Hz, %llu frames, carrier %.1f Hz (%+.0f ppm), level %.2f left %.2f right, peak %.2f left "
           "%.2f right\n",
           s.sampleRate, static_cast<unsigned long long>(s.frames), number(s.carrierHz), number(s.clockPpm, 0),
           number(s.level[0]), number(s.level[1]), number(s.peak[0]), number(s.peak[1]));
    // cut is reported with the limit in whole minutes: ReceiverLongestStreamSeconds divided by 60,
    // truncated.
    if (s.cut)
        printf("note: read only the first %d minutes: the sampler takes no longer stream\n",
               ReceiverLongestStreamSeconds / 60);
    for (uint32_t i = 0; i < s.itemCount; ++i)
        printf("%s\n", itemText(r, i).c_str());
    // The text report is capped at kShownProblems: with 27 findings, 20 are printed and the next
    // line says 7 more.
    for (uint32_t i = 0; i < s.findingCount && i < kShownProblems; ++i)
        printf("problem: %s\n", findingText(r, i).c_str());
    if (s.findingCount > kShownProblems)
        printf("problem: %u more (--json lists them all)\n", s.findingCount - kShownProblems);
    for (const std::string &cause : causeTexts(r))
        printf("cause: %s\n", cause.c_str());
    // Present only when a comparison was made; differenceText was filled in cli_verify.
    if (r.difference)
        printf("against: %s\n", r.differenceText.c_str());
    printf("verdict: %s\n", verdict(r).c_str());
}

void printJson(const Report &r)
{
    // ordered_json keeps keys in insertion order, so the fields appear in the order written here.
    typedef nlohmann::ordered_json Json;
    const ReceivedSignal &s = r.signal;
    Json report;
    report["file"] = r.path;
    // channelDelay is in frames; channelDelayMs divides it by SignalStreamRate. At 44100 frames
    // per second, for example, 22.05 frames give 0.5 ms.
    report["signal"] = {
        {"sampleRate", s.sampleRate},      {"frames", s.frames},
        {"carrierHz", number(s.carrierHz, 2)}, {"clockPpm", number(s.clockPpm, 0)},
        {"level", {number(s.level[0]), number(s.level[1])}},
        {"peak", {number(s.peak[0]), number(s.peak[1])}},
        {"noise", number(s.noise)},         {"distortion", number(s.distortion)},
        {"channelDelay", number(s.channelDelay, 1)},
        {"channelDelayMs", number(1000.0 * s.channelDelay / SignalStreamRate, 3)},
        {"blocks", s.blockCount},           {"expectedBlocks", s.expectedBlocks},
        {"missingBlocks", s.missingBlocks}, {"damagedBlocks", s.damagedBlocks},
        {"correctedBlocks", s.correctedBlocks}, {"badChunks", s.badChunks},
        {"cut", s.cut != 0},
    };
    Json items = Json::array();
    for (uint32_t i = 0; i < s.itemCount; ++i) {
        ReceivedItem item;
        receiver_get_item(r.got, i, &item);
        // Items are numbered from 1 in the report though indexed from 0. Kind, number, size and
        // compression are written only for a known item; the block and chunk counts are always
        // written.
        Json entry = {{"item", i + 1}, {"known", item.known != 0}};
        if (item.known) {
            entry["kind"] = receiver_kind_name(item.type);
            // A pattern number is shown one-based, a slot number as stored.
            if (item.type == Pattern)
                entry["pattern"] = item.number + 1;
            else
                entry["slot"] = item.number;
            entry["size"] = item.size;
            if (item.type == SamplePlain || item.type == SampleCompressed)
                entry["sampleRate"] = item.sampleRate;
            entry["compression"] = item.compressionBits;
        }
        entry["blocks"] = item.blocks;
        entry["expectedBlocks"] = item.expectedBlocks;
        entry["damagedBlocks"] = item.damagedBlocks;
        entry["correctedBlocks"] = item.correctedBlocks;
        entry["chunks"] = item.chunks;
        entry["badChunks"] = item.badChunks;
        entry["errors"] = item.errors;
        entry["line"] = itemText(r, i);
        items.push_back(entry);
    }
    report["items"] = items;
    Json problems = Json::array();
    for (uint32_t i = 0; i < s.findingCount; ++i) {
        ReceiverFinding f;
        receiver_get_finding(r.got, i, &f);
        Json problem = {{"problem", receiver_fault_name(f.fault)}, {"item", f.item + 1}};
        // A negative block means the finding is tied to no block, so block, header, offset and
        // frame are left out.
        if (f.block >= 0) {
            problem["block"] = f.block;
            problem["header"] = f.header != 0;
            problem["offset"] = f.offset;
            problem["frame"] = f.frame;
        }
        if (f.fault == FaultChunkChecksum || f.fault == FaultChunkMalformed)
            problem["chunk"] = f.chunk + 1;
        if (f.fault == FaultBlocksMissing || f.fault == FaultExtraBlocks)
            problem["count"] = f.count;
        // For a lost carrier, count is reported as frames next to its frame, and frame is written
        // even when no block is given.
        if (f.fault == FaultCarrierLost) {
            problem["frame"] = f.frame;
            problem["frames"] = f.count;
        }
        problem["text"] = findingText(r, i);
        problems.push_back(problem);
    }
    report["problems"] = problems;
    report["causes"] = causeTexts(r);
    if (r.difference)
        report["against"] = {{"matches", r.difference->kind == DifferenceNone},
                             {"difference", r.difference->kind == DifferenceNone ? Json(nullptr) : Json(r.differenceText)}};
    report["verdict"] = verdict(r);
    report["intact"] = r.intact;
    // A file name need not be UTF-8: what is not is replaced, never passed through.
    printf("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

} // namespace

int cli_verify(int argc, char **argv)
{
    // Help is recognised only as the first argument; it exits 0 without reading anything.
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Decodes a stream WAV, or a recording of the sound card's output, the way the\n"
               "sampler would, and reports each item, every damaged block or chunk, and the\n"
               "likely cause of a failure. The recording may be PCM of 16, 24 or 32 bits or\n"
               "float, mono or stereo, at any common rate (it is brought to 44100 Hz). FILE.wav\n"
               "'-' reads standard input; a FIFO or device is read as a stream, which may send\n"
               "nothing for 10 seconds at most and is read for 30 minutes at most. It is\n"
               "decoded as it is read, in the memory its longest item takes. The clock\n"
               "offset is given in ppm: past 1000 ppm the output resamples. The delay between\n"
               "the channels is measured to the frame: a frame or more is a fault. A stretch\n"
               "where the carrier is lost is a problem at its frame.\n"
               "  --against TEXT...  also checks that the items are what these command texts\n"
               "                     (as for convert) send\n"
               "  --send FILE...     also checks that the items are what send, with the same\n"
               "                     --slot N (default 0), --mode MODE (default default),\n"
               "                     fitting steps and --bits N (default 16), sends for\n"
               "                     these FILEs\n"
               "  --json             prints the report as JSON\n"
               "%s%s"
               "Exit status 0 when every block and chunk is intact, the clock within 1000 ppm,\n"
               "the channels less than a frame apart (and the items are what the commands\n"
               "send), 1 when not, 2 for a usage error, a command text that can't be used or a\n"
               "FILE for --send that is not there, 3 when FILE.wav can't be read as a sound\n"
               "file or a stream stalls.\n",
               kUsage.c_str(), kFitHelp, kBitsHelp);
        return VerifyIntact;
    }
    const char *path = nullptr;
    bool json = false;
    // Stays Alone until the first --against or --send. After it every plain argument is an
    // operand, so FILE.wav must come first. A second --against or --send falls through to the
    // unknown-option branch.
    enum { Alone, Against, Send } compare = Alone;
    int slot = 0;
    int mode = 0;
    ImporterFit fit = {};
    // Defaults to SignalMaxBits, the highest depth cli_parse_bits accepts.
    int bits = SignalMaxBits;
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // --slot, --mode and --bits count as options only after --send and only when a value
        // follows. A trailing --slot falls to the -- branch and is reported as unknown.
        const bool sendOption = compare == Send && (strcmp(arg, "--slot") == 0 || strcmp(arg, "--mode") == 0 ||
                                                    strcmp(arg, "--bits") == 0);
        if (strcmp(arg, "--json") == 0) {
            json = true;
        } else if ((strcmp(arg, "--against") == 0 || strcmp(arg, "--send") == 0) && compare == Alone) {
            compare = strcmp(arg, "--against") == 0 ? Against : Send;
        } else if (sendOption && i + 1 < argc) {
            // The third character tells the three apart: 's' is slot, 'm' is mode, and anything
            // else is bits.
            const char which = arg[2];
            const char *value = argv[++i];
            const bool taken = which == 's'   ? cli_parse_slot(value, &slot)
                               : which == 'm' ? cli_parse_mode(value, &mode)
                                              : cli_parse_bits(value, &bits);
            if (!taken) {
                fprintf(stderr, "vorlane-cli verify: %s\n%s",
                        which == 's'   ? "--slot needs a number from 0 to 99"
                        : which == 'm' ? "--mode needs default, x2 or x4"
                                       : "--bits needs a depth from 8 to 16",
                        kUsage.c_str());
                return VerifyUsage;
            }
        } else if (arg[0] == '-' && arg[1] == '-') {
            // Under --send the fitting options are tried. For FitInvalid the parser has already
            // printed its message. For FitTaken it has already moved i onto the value. Only
            // FitNotOne gets the unknown-option line here.
            const FitOption fitting = compare == Send ? cli_parse_fit_option(argc, argv, &i, &fit, "verify") : FitNotOne;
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
    // FILE.wav is required, and a comparison needs at least one text or file.
    if (!path || (compare != Alone && operands.empty())) {
        fprintf(stderr, "%s", kUsage.c_str());
        return VerifyUsage;
    }
    // The files take consecutive slots from slot. Slot 95 with 5 files ends at 99 and passes; with
    // 6 files it would need slot 100 and is refused.
    if (compare == Send && (operands.size() > 100 || slot + operands.size() > 100)) {
        fprintf(stderr, "vorlane-cli verify: the files would run past slot 99\n");
        return VerifyUsage;
    }

    // What to compare with comes first: a usage error stops before a long recording is read.
    Receiver expected(nullptr, receiver_end);
    if (compare != Alone) {
        const int result =
            compare == Against ? expectedStream(operands, false, &expected)
                               : expectedFromSend(slot, mode, fit, bits, operands, &expected);
        // A failure there has already been reported on stderr and is returned before the recording
        // is opened.
        if (result != VerifyIntact)
            return result;
    }
    // Decoded as it is read: each item is compared as it comes, and its data goes once it
    // has been, so that a recording of any length takes the memory of its longest item.
    const ReceiverListen listen = {0, nullptr, nullptr, expected.get()};
    StreamReceiver *handle = nullptr;
    const ReceiveStatus status = receiver_listen_file(&handle, path, &listen);
    // Any failing status ends with exit 3 and the status named on stderr; nothing is printed to
    // stdout.
    if (status != ReceiveOk) {
        fprintf(stderr, "vorlane-cli verify: %s %s\n", path, receiver_result_text(status));
        return VerifyUnreadable;
    }
    // Ends the decoded stream when cli_verify returns; report.got borrows it until then.
    const Receiver got(handle, receiver_end);
    Report report = {};
    report.path = path;
    report.got = got.get();
    receiver_get_signal(got.get(), &report.signal);
    ReceiverDifference difference = {};
    if (expected) {
        receiver_listen_difference(got.get(), &difference);
        char text[StreamReceiverTextSize];
        receiver_difference_text(got.get(), expected.get(), &difference, text, sizeof text);
        // report.difference points at this local, which stays valid through the printing below.
        report.difference = &difference;
        report.differenceText = text;
    }
    // Both must hold: a clean recording of the wrong items still exits 1.
    report.intact = report.signal.intact && (!expected || difference.kind == DifferenceNone);
    if (json)
        printJson(report);
    else
        printText(report);
    return report.intact ? VerifyIntact : VerifyDamaged;
}
