#include "calls.h"

#include "transporter/audio.h"
#include "transporter/transporter.h"

#include <stdio.h>
#include <string.h>

// One line per output: its index (what --device takes, as does its name), a star for
// the system's default, its name, its default rate and whether it opens at the rate of
// the data signal.
int cli_devices(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli devices\n\n"
               "Lists the audio outputs on stdout: index, a * for the default output, name,\n"
               "default sample rate, whether it opens at 44100 Hz, and whether it is a mixing\n"
               "layer that resamples. --device takes the index or the name.\n"
               "Exit status 0, or 3 when there is no audio output (\"no audio output found\").\n");
        return CliOk;
    }
    if (argc != 1) {
        fprintf(stderr, "usage: vorlane-cli devices\n");
        return CliUsage;
    }
    int count = 0;
    if (audio_device_count(&count) != AUDIO_OK)
        count = 0;
    int outputs = 0;
    for (int i = 0; i < count; ++i) {
        AUDIO_DEVICE_INFO info;
        if (audio_device_info(i, &info) != AUDIO_OK || info.outputChannels == 0)
            continue;
        const bool opens = audio_device_opens_at(i, Transporter::OutputSampleRate);
        printf("%2d %c %s  default %.0f Hz, %s at 44100 Hz%s\n", i, info.isDefaultOutput ? '*' : ' ', info.name,
               info.defaultSampleRate, opens ? "opens" : "does not open",
               Transporter::isMixingLayer(info.name, info.hostApi) ? ", mixing layer (resamples)" : "");
        outputs++;
    }
    if (outputs == 0) {
        fprintf(stderr, "vorlane-cli devices: no audio output found\n");
        return CliNoAudioOutput;
    }
    return CliOk;
}
