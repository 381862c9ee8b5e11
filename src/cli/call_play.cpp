#include "calls.h"

#include "cli_interrupt.h"
#include "cli_transporter.h"

#include <stdio.h>
#include <string.h>

int callPlay(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli play STREAM.wav\n\n"
               "Plays a stream WAV through the default audio output, showing the progress\n"
               "on stderr. Ctrl-C, SIGTERM or SIGHUP stops it.\n"
               "Exit status 0 when played, 1 when the file can't be read, 3 when it can't\n"
               "be loaded or the audio output can't be opened, 4 when cancelled.\n");
        return CliOk;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: vorlane-cli play STREAM.wav\n");
        return CliUsage;
    }
    FILE *file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "vorlane-cli play: cannot read %s\n", argv[1]);
        return CliNothingToSend;
    }
    fclose(file);

    interruptCatch();
    CliTransporter transporter(stderr);
    if (transporter.execute(argv[1]) != 0)
        return CliNoAudioOutput;
    return transporter.cancelled() ? CliCancelled : CliOk;
}
