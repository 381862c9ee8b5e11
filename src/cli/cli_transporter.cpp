#include "cli_transporter.h"

#include "cli_interrupt.h"

#include "transporter/audio.h"

#include <unistd.h>

namespace {

constexpr int kPlainLineSeconds = 10;

} // namespace

CliTransporter::CliTransporter(FILE *stream)
    : out(stream)
    , terminal(isatty(fileno(stream)))
{
}

void CliTransporter::transporterStarted()
{
    cancelledRun = false;
    finishedRun = false;
    shownTick = -1;
}

bool CliTransporter::transporterProgress(int position, int lastPosition, int elapsedSeconds,
                                         int totalSeconds)
{
    if (cli_interrupt_requested()) {
        cancelledRun = true;
        return false;
    }
    // Between the last frame and the end of the transport the location is (0, 0):
    // the display keeps what it showed.
    if (lastPosition == 0)
        return true;
    const int percent = static_cast<int>(static_cast<float>(static_cast<unsigned>(position)) *
                                         100.0f / static_cast<float>(static_cast<unsigned>(lastPosition)));
    // Off a terminal a line at the start and one per kPlainLineSeconds of playing.
    const int tick = elapsedSeconds / kPlainLineSeconds;
    if (!terminal && tick <= shownTick)
        return true;
    shownTick = tick;
    // The total is 0 until the clock has ticked once since the start.
    show(percent, totalSeconds > 0 ? totalSeconds - elapsedSeconds : -1);
    return true;
}

void CliTransporter::chooseOutput(const std::string &device, const TransporterOutputCheck &check)
{
    setOutputDevice(device);
    const std::string warning = outputWarning(check);
    if (!warning.empty()) {
        fprintf(out, "warning: %s\n", warning.c_str());
        fflush(out);
    }
}

bool CliTransporter::transporterCancelled()
{
    if (cli_interrupt_requested())
        cancelledRun = true;
    return cancelledRun;
}

void CliTransporter::transporterFinished()
{
    finishedRun = true;
    if (cancelledRun) {
        fprintf(out, terminal ? "\ntransport cancelled\n" : "transport cancelled\n");
    } else if (endedAs() == TransportPlayed) {
        show(100, 0);
        if (terminal)
            fputc('\n', out);
    } else if (terminal) {
        // The caller says why the transport ended short, on a line of its own.
        fputc('\n', out);
    }
    fflush(out);
}

void CliTransporter::show(int percent, int remainingSeconds)
{
    char remaining[32] = "--:--";
    if (remainingSeconds >= 0)
        snprintf(remaining, sizeof(remaining), "%02d:%02d", remainingSeconds / 60,
                 remainingSeconds % 60);
    if (terminal)
        fprintf(out, "\rtransport %3d %%  %s remaining  ", percent, remaining);
    else
        fprintf(out, "transport %d %%  %s remaining\n", percent, remaining);
    fflush(out);
}

bool cli_device_known(const char *call, const std::string &device)
{
    int index;
    if (audio_device_find(device.c_str(), &index) == AUDIO_OK)
        return true;
    fprintf(stderr, "vorlane-cli %s: no audio output '%s'; 'vorlane-cli devices' lists them\n", call, device.c_str());
    return false;
}

bool cli_input_known(const char *call, const std::string &input)
{
    int index;
    if (audio_input_find(input.c_str(), &index) == AUDIO_OK)
        return true;
    fprintf(stderr, "vorlane-cli %s: no audio input '%s'; 'vorlane-cli devices' lists them\n", call, input.c_str());
    return false;
}
