#include "commands/datafile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

const char kDefaultDataDirs[] = "/usr/local/share:/usr/share";

// Writes "<directory><sub>/<fileName>" into buffer; false when it does not fit.
bool join(char *buffer, size_t size, const char *directory, size_t length, const char *sub, const char *fileName)
{
    const int written = snprintf(buffer, size, "%.*s%s/%s", static_cast<int>(length), directory, sub, fileName);
    return written >= 0 && static_cast<size_t>(written) < size;
}

// Whether "<directory><sub>/<fileName>" is a regular file; if so, its path is in buffer.
bool holds(char *buffer, size_t size, const char *directory, size_t length, const char *sub, const char *fileName)
{
    struct stat status;
    return directory[0] == '/' && join(buffer, size, directory, length, sub, fileName)
        && stat(buffer, &status) == 0 && S_ISREG(status.st_mode);
}

bool inDataDirectories(char *buffer, size_t size, const char *fileName)
{
    const char *dataHome = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (dataHome && dataHome[0]) {
        if (holds(buffer, size, dataHome, strlen(dataHome), "/vorlane", fileName))
            return true;
    } else if (home && holds(buffer, size, home, strlen(home), "/.local/share/vorlane", fileName)) {
        return true;
    }

    const char *dataDirs = getenv("XDG_DATA_DIRS");
    if (!dataDirs || !dataDirs[0])
        dataDirs = kDefaultDataDirs;
    for (const char *entry = dataDirs; *entry;) {
        const size_t length = strcspn(entry, ":");
        if (holds(buffer, size, entry, length, "/vorlane", fileName))
            return true;
        entry += length;
        if (*entry == ':')
            ++entry;
    }
    return false;
}

} // namespace

int datafile_locate(const char *directory, const char *fileName, char *buffer, size_t size)
{
    struct stat status;
    const bool fits = join(buffer, size, directory, strlen(directory), "", fileName);
    if (fits && stat(buffer, &status) == 0 && S_ISREG(status.st_mode))
        return DATAFILE_OK;
    char found[4096];
    if (inDataDirectories(found, sizeof found, fileName) && strlen(found) < size) {
        strcpy(buffer, found);
        return DATAFILE_OK;
    }
    if (fits)
        return DATAFILE_OK; // buffer still names the file in directory
    buffer[0] = '\0';
    return DATAFILE_ERR_TOO_LONG;
}
