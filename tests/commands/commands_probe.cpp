// Builds commands in a process of its own, where the temporary-file counter starts at 0
// as in a fresh run, and prints each command's text on a line "TEXT <text>".
//
//   commands_probe SLOT MODE FILE...   sample commands from SLOT upward with pre-processing
//                                      MODE, then "NAME <name>": the next temporary name,
//                                      the one a job's stream file would take, then
//                                      "PID <process id>"
//   commands_probe load                the two all-data commands
#include "commands/commands.h"
#include "commands/tempfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "load") == 0) {
        CommandLoadEmpty empty;
        CommandLoadPreset preset;
        printf("TEXT %s\nTEXT %s\n", empty.getCommandText(), preset.getCommandText());
        return 0;
    }
    if (argc < 3)
        return 2;
    int slot = atoi(argv[1]);
    const int mode = atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        CommandSampleTransport command(slot++, argv[i], mode);
        printf("TEXT %s\n", command.getCommandText());
    }
    char name[1024];
    printf("NAME %s\n", tempfile_create(name, sizeof name));
    printf("PID %d\n", static_cast<int>(getpid()));
    return 0;
}
