#include "calls.h"

#include "transporter/audio.h"
#include "transporter/transporter.h"

#include <stdio.h>
#include <string.h>

namespace {

// One line of the listing: the index (what --device and --input take, as do the names),
// out or in, a star for the system's default of that side, the name, the default rate,
// whether it opens at the rate of the data signal, and whether it is a mixing layer.
void listLine(const AUDIO_DEVICE_INFO &info, bool input)
{
    const bool isDefault = input ? info.isDefaultInput : info.isDefaultOutput;
    const bool opens = input ? audio_input_opens_at(info.index, Transporter::OutputSampleRate)
                             : audio_device_opens_at(info.index, Transporter::OutputSampleRate);
    printf("%2d %-3s %c %s  default %.0f Hz, %s at 44100 Hz%s\n", info.index, input ? "in" : "out",
           isDefault ? '*' : ' ', info.name, info.defaultSampleRate, opens ? "opens" : "does not open",
           Transporter::isMixingLayer(info.name, info.hostApi) ? ", mixing layer (resamples)" : "");
}

} // namespace

// The outputs and the inputs, one line each (a device that is both has a line for each
// side), in the order of their indices.
int cli_devices(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli devices\n\n"
               "Lists the audio outputs and inputs on stdout, one line for each side of a\n"
               "device: index, out or in, a * for the default output or input, name, default\n"
               "sample rate, whether it opens at 44100 Hz, and whether it is a mixing layer\n"
               "that resamples. --device takes an output's index or name, --input an input's.\n"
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
        if (audio_device_info(i, &info) != AUDIO_OK)
            continue;
        if (info.outputChannels > 0) {
            listLine(info, false);
            outputs++;
        }
        if (info.inputChannels > 0)
            listLine(info, true);
    }
    if (outputs == 0) {
        fprintf(stderr, "vorlane-cli devices: no audio output found\n");
        return CliNoAudioOutput;
    }
    return CliOk;
}
