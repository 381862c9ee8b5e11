#include "calls.h"

#include "cli_interrupt.h"
#include "cli_transporter.h"

#include <stdio.h>
#include <string.h>

#include <string>

int callPlay(int argc, char **argv)
{
    const char usage[] = "usage: vorlane-cli play [--device NAME|INDEX] STREAM.wav\n";
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s\n"
               "Plays a stream WAV through the default audio output, or the one that --device\n"
               "chooses (see 'vorlane-cli devices'), showing the progress on stderr. Ctrl-C,\n"
               "SIGTERM or SIGHUP stops it. '--' ends the options.\n"
               "Exit status 0 when played, 1 when the file can't be read, 2 for a usage error\n"
               "(a --device that matches no output among them), 3 when it can't be loaded or\n"
               "the audio output can't be opened, 4 when cancelled.\n",
               usage);
        return CliOk;
    }
    std::string device;
    const char *path = nullptr;
    bool options = true; // until a "--"
    for (int i = 1; i < argc; ++i) {
        if (options && strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (options && strcmp(argv[i], "--device") == 0 && i + 1 < argc && *argv[i + 1]) {
            device = argv[++i];
        } else if (!path && !(options && strncmp(argv[i], "--", 2) == 0)) {
            path = argv[i];
        } else {
            fprintf(stderr, "%s", usage);
            return CliUsage;
        }
    }
    if (!path) {
        fprintf(stderr, "%s", usage);
        return CliUsage;
    }
    if (!device.empty() && !cliDeviceKnown("play", device))
        return CliUsage;
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "vorlane-cli play: cannot read %s\n", path);
        return CliNothingToSend;
    }
    fclose(file);

    interruptCatch();
    CliTransporter transporter(stderr);
    transporter.chooseOutput(device);
    switch (transporter.execute(path)) {
    case Transporter::TransportPlayed:
        return CliOk;
    case Transporter::TransportStopped:
        // Stopped while loading: the transport had not said so yet.
        if (!transporter.endShown())
            fprintf(stderr, "transport cancelled\n");
        return CliCancelled;
    case Transporter::TransportStreamNotLoaded:
        fprintf(stderr, "vorlane-cli play: %s: not a stream WAV that can be loaded\n", path);
        return CliNoAudioOutput;
    }
    fprintf(stderr, "vorlane-cli play: the audio output could not be opened\n");
    return CliNoAudioOutput;
}
