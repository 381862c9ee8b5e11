/*
 * Finds the directory of the running executable from this process's /proc/<pid>/exe link and
 * copies it, without its last path element, into the caller's buffer. The buffer is zeroed when
 * the link cannot be read whole or the path does not fit.
 */
#include "commands/execpath.h"

#include "diagnostics/diagnostics.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// The full path of a process's executable, from /proc: its length, or 0 when it
// cannot be had whole.
int processPath(pid_t pid, char *buffer, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    const ssize_t length = readlink(link, buffer, size - 1);
    // readlink writes no terminator, and a length that reaches size - 1 may be a cut-off path, so
    // that length counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= size - 1)
        return 0;
    buffer[length] = '\0';
    return static_cast<int>(length);
}

} // namespace

char *execpath_fetch(char *buffer, size_t size)
{
    const pid_t pid = getpid();
    char path[4096];
    const int result = processPath(pid, path, sizeof path);
    if (result <= 0 || static_cast<size_t>(result) >= size) {
        memset(buffer, 0, size);
    } else {
        char *slash = strrchr(path, '/');
        if (slash)
            *slash = '\0';
        strcpy(buffer, path);
    }
    diagnostics_note("pid(%d), ret(%d)\n", static_cast<int>(pid), result);
    return buffer;
}
