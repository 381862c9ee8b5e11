// The process's resident memory, as the kernel counts it.
#ifndef VORLANE_TESTS_RESIDENT_MEMORY_H
#define VORLANE_TESTS_RESIDENT_MEMORY_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// VmRSS of /proc/self/status in KiB, -1 when it cannot be read.
inline long residentKiB()
{
    long kib = -1;
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return kib;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmRSS:", 6) == 0)
            kib = atol(line + 6);
    }
    fclose(status);
    return kib;
}

#endif
