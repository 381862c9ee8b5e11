/*
 * Runs `vorlane-cli check`. It parses --input, --device and --json, and refuses devices that are
 * not listed. check_chain then plays the test signal while it records the input, and it polls
 * cancelled() so that a signal can stop it. The ChainCheck handle it returns is held by a
 * unique_ptr that frees it with check_end. Its report is printed either as text lines or as one
 * JSON object, under the device names the audio layer gives. The exit status follows the report's
 * clean flag.
 */
#include "calls.h"

#include "cli_interrupt.h"
#include "cli_transporter.h"

#include "check/check.h"
#include "transporter/audio.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Printed alone for a usage error, and as the first line of --help.
const char *const kUsage = "usage: vorlane-cli check --input IN [--device OUT] [--json]\n";

typedef std::unique_ptr<ChainCheck, void (*)(ChainCheck *)> Check;

// A measured figure as reported, to `decimals` places (a rounded zero has no sign).
double number(double value, int decimals)
{
    // A non-finite figure is reported as 0, so the text and the JSON always get a plain number.
    // Adding 0.0 turns a rounded negative zero positive: number(-0.04, 1) rounds to -0.0, and the
    // sum prints as "+0.0", not "-0.0".
    if (!isfinite(value))
        return 0;
    const double scale = pow(10, decimals);
    return round(value * scale) / scale + 0.0;
}

// The name of the device that a choice opens, for the report.
std::string deviceName(const std::string &choice, bool input)
{
    // An empty choice is passed as null, which the help calls the system's default. If the find or
    // the info call fails, the choice is reported as it was typed, which is empty for the default
    // output.
    int index = -1;
    AUDIO_DEVICE_INFO info;
    const char *name = choice.empty() ? nullptr : choice.c_str();
    const int found = input ? audio_input_find(name, &index) : audio_device_find(name, &index);
    if (found != AUDIO_OK || audio_device_info(index, &info) != AUDIO_OK)
        return choice;
    return info.name;
}

// The poll that check_chain calls while it plays and records. Its context pointer is unused, since
// the interrupt flag is global.
bool cancelled(void *) { return cli_interrupt_requested(); }

// The check writes the text into a fixed buffer of CheckTextSize bytes, which is then copied into
// a std::string.
std::string findingText(const ChainCheck *check, uint32_t index)
{
    char text[CheckTextSize];
    check_finding_text(check, index, text, sizeof text);
    return text;
}

// Filled the same way as a finding's text: a fixed buffer, then copied.
std::string verdictText(const ChainCheck *check)
{
    char text[CheckTextSize];
    check_verdict_text(check, text, sizeof text);
    return text;
}

void printText(const ChainCheck *check, const std::string &output, const std::string &input)
{
    // The report is copied out of the check. The findings and the verdict come from separate calls
    // by index.
    CheckReport r;
    check_get_report(check, &r);
    printf("output: %s\n", output.c_str());
    printf("input: %s\n", input.c_str());
    // When nothing was heard, the measured lines are skipped; only the findings and the verdict
    // are printed.
    if (r.heard) {
        if (r.channels == 1)
            printf("level: %+.1f dB (0 dB: what the sampler expects), peak %.2f\n", number(r.levelDb[0], 1),
                   number(r.peak[0], 2));
        else
            printf("level: left %+.1f dB, right %+.1f dB (0 dB: what the sampler expects), peak %.2f left %.2f right\n",
                   number(r.levelDb[0], 1), number(r.levelDb[1], 1), number(r.peak[0], 2), number(r.peak[1], 2));
        printf("clock: %+.0f ppm, reshaping %.1f %% of the carrier, noise %.1f %%\n", number(r.clockPpm, 0),
               number(100 * r.reshaping, 1), number(100 * r.noise, 1));
        if (r.channels == 2) {
            // The delay is rounded to whole frames by its size, and its sign picks the late
            // channel: negative means the left. For example, -2.6 gives the left, 3 frames late.
            // Its time is taken at 44100 Hz: 3 / 44100 s is 0.068 ms.
            const long frames = lround(fabs(r.channelDelay));
            printf("channels: the %s %ld frame%s (%.3f ms) late, polarity %s left, %s right\n",
                   r.channelDelay < 0 ? "left" : "right", frames, frames == 1 ? "" : "s",
                   number(1000.0 * static_cast<double>(frames) / 44100, 3), r.inverted[0] ? "inverted" : "normal",
                   r.inverted[1] ? "inverted" : "normal");
        }
        printf("blocks: %u of %u decoded whole, margin %.0f dB, %u dropout%s, latency %.0f ms\n", r.intactBlocks,
               r.blocks, number(r.marginDb, 0), r.dropoutCount, r.dropoutCount == 1 ? "" : "s",
               number(1000 * r.latencySeconds, 0));
    }
    for (uint32_t i = 0; i < r.findingCount; ++i)
        printf("finding: %s\n", findingText(check, i).c_str());
    printf("verdict: %s\n", verdictText(check).c_str());
}

void printJson(const ChainCheck *check, const std::string &output, const std::string &input)
{
    typedef nlohmann::ordered_json Json;
    CheckReport r;
    check_get_report(check, &r);
    // Unlike the text form, JSON keeps the sign in the frame count. lround(-2.6) is -3, and -3
    // means the left channel is late.
    const long frames = lround(r.channelDelay);
    Json report;
    report["output"] = output;
    report["input"] = input;
    report["heard"] = r.heard != 0;
    report["channels"] = r.channels;
    // Both arrays hold two entries whatever "channels" says, so a reader must check "channels"
    // before using the second entry.
    report["levelDb"] = {number(r.levelDb[0], 1), number(r.levelDb[1], 1)};
    report["peak"] = {number(r.peak[0], 3), number(r.peak[1], 3)};
    report["clippedSamples"] = r.clipped;
    report["clockPpm"] = number(r.clockPpm, 0);
    report["reshaping"] = number(r.reshaping, 4);
    report["noise"] = number(r.noise, 4);
    report["channelDelayFrames"] = frames;
    report["channelDelayMs"] = number(1000.0 * static_cast<double>(frames) / 44100, 3);
    report["polarity"] = {r.inverted[0] ? "inverted" : "normal", r.inverted[1] ? "inverted" : "normal"};
    report["blocks"] = r.blocks;
    report["intactBlocks"] = r.intactBlocks;
    report["marginDb"] = number(r.marginDb, 1);
    report["latencyMs"] = number(1000 * r.latencySeconds, 0);
    // Each dropout is fetched by its index below dropoutCount. Its start and its length are given
    // in seconds and in ms, at 3 and 1 places.
    Json dropouts = Json::array();
    for (uint32_t i = 0; i < r.dropoutCount; ++i) {
        CheckDropout d;
        check_get_dropout(check, i, &d);
        dropouts.push_back({{"kind", check_dropout_name(d.kind)}, {"atSeconds", number(d.at, 3)},
                            {"ms", number(1000 * d.seconds, 1)}});
    }
    report["dropouts"] = dropouts;
    Json findings = Json::array();
    // Each finding carries both its machine name and the same advice text that the text form
    // prints.
    for (uint32_t i = 0; i < r.findingCount; ++i) {
        CheckFinding f;
        check_get_finding(check, i, &f);
        findings.push_back({{"finding", check_finding_name(f.kind)}, {"text", findingText(check, i)}});
    }
    report["findings"] = findings;
    report["verdict"] = verdictText(check);
    // "clean" is the same flag that picks the exit status.
    report["clean"] = r.clean != 0;
    // A device name need not be UTF-8: what is not is replaced, never passed through.
    printf("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

} // namespace

int cli_check(int argc, char **argv)
{
    // Help is honoured only as the first argument. Anywhere else, "--help" is an unknown option.
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Plays a short test signal (9 seconds) out of the output while it records the\n"
               "input joined to it (a cable or a splitter from the output to the input, or the\n"
               "sound server's monitor of the output), and says what the chain does to the\n"
               "data signal: the level of each channel against what the sampler expects (in\n"
               "dB), clipping, the clock offset in ppm, resampling, the delay and polarity\n"
               "between the channels, dropouts and where they are, and the margin of the\n"
               "blocks' decoding. One line of advice per finding, the verdict last. The test\n"
               "signal holds data blocks and no item: nothing the sampler would store, so it\n"
               "is safe with the instrument connected.\n"
               "  --input IN     the input to record: an index or a name from 'devices'\n"
               "  --device OUT   the output to play through (default: the system's default)\n"
               "  --json         prints the report as JSON\n"
               "Exit status 0 when the chain is clean, 1 with findings, 2 for a usage error\n"
               "(an input or output that 'devices' does not list), 3 when the input or the\n"
               "output cannot be opened or gives or takes no audio, 4 when cancelled.\n",
               kUsage);
        return CliOk;
    }
    std::string input;
    std::string output;
    bool haveInput = false;
    bool json = false;
    // --input and --device each take the next argument, and a repeated option keeps the last
    // value. One of them given last, with no value after it, falls to the else branch and is a
    // usage error; the "unknown option" line is skipped for it because its name is known.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if ((strcmp(arg, "--input") == 0 || strcmp(arg, "--device") == 0) && i + 1 < argc) {
            (strcmp(arg, "--input") == 0 ? input : output) = argv[++i];
            haveInput = haveInput || strcmp(arg, "--input") == 0;
        } else if (strcmp(arg, "--json") == 0) {
            json = true;
        } else {
            if (arg[0] == '-' && strcmp(arg, "--input") != 0 && strcmp(arg, "--device") != 0)
                fprintf(stderr, "vorlane-cli check: unknown option %s\n", arg);
            fprintf(stderr, "%s", kUsage);
            return CliUsage;
        }
    }
    // A missing --input and an empty value are both refused. Recording needs a named input, since
    // there is no default.
    if (!haveInput || input.empty()) {
        fprintf(stderr, "vorlane-cli check: --input names the input to record\n%s", kUsage);
        return CliUsage;
    }
    // The output is looked up only when one was named; an empty output means the default.
    if (!cli_input_known("check", input) || (!output.empty() && !cli_device_known("check", output)))
        return CliUsage;
    cli_interrupt_catch();
    ChainCheck *handle = nullptr;
    // The call blocks for the whole test signal (9 seconds by the help) and polls cancelled()
    // throughout.
    const CheckResult result =
        check_chain(&handle, output.empty() ? nullptr : output.c_str(), input.c_str(), cancelled, nullptr);
    if (result == CheckCancelled) {
        fprintf(stderr, "vorlane-cli check: cancelled\n");
        return CliCancelled;
    }
    if (result != CheckOk) {
        fprintf(stderr, "vorlane-cli check: %s\n", check_result_text(result));
        // Running out of memory exits with 1. Every other failure exits with CliNoAudioOutput,
        // which the help gives as 3: the input or the output could not be opened or passed no
        // audio.
        return result == CheckOutOfMemory ? 1 : CliNoAudioOutput;
    }
    const Check check(handle, check_end);
    const std::string outputName = deviceName(output, false);
    const std::string inputName = deviceName(input, true);
    if (json)
        printJson(check.get(), outputName, inputName);
    else
        printText(check.get(), outputName, inputName);
    // The report is read again only for the clean flag: 0 when clean, 1 when there are findings.
    CheckReport report;
    check_get_report(check.get(), &report);
    return report.clean ? CliOk : 1;
}
