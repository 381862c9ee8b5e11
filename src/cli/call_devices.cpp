#include "calls.h"

#include "transporter/audio.h"

#include <stdio.h>
#include <string.h>

int callDevices(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: vorlane-cli devices\n\nLists the audio devices on stdout.\n");
        return CliOk;
    }
    if (argc != 1) {
        fprintf(stderr, "usage: vorlane-cli devices\n");
        return CliUsage;
    }
    return audio_device_list();
}
