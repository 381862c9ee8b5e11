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
    return join(buffer, size, directory, length, sub, fileName) && stat(buffer, &status) == 0 &&
           S_ISREG(status.st_mode);
}

// The user's data directory as a directory and a part below it: $XDG_DATA_HOME with
// "/vorlane", else $HOME with "/.local/share/vorlane"; false when neither is set.
bool userDirectory(const char **directory, const char **sub)
{
    const char *dataHome = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (dataHome && dataHome[0]) {
        *directory = dataHome;
        *sub = "/vorlane";
    } else if (home && home[0]) {
        *directory = home;
        *sub = "/.local/share/vorlane";
    } else {
        return false;
    }
    return true;
}

// Calls visit(directory, length, sub) for each data directory in the order they are
// looked in, until it returns true; true when one did. Relative entries are skipped.
template <class Visit> bool eachDataDirectory(Visit visit)
{
    const char *directory;
    const char *sub;
    if (userDirectory(&directory, &sub) && directory[0] == '/' && visit(directory, strlen(directory), sub))
        return true;
    const char *dataDirs = getenv("XDG_DATA_DIRS");
    if (!dataDirs || !dataDirs[0])
        dataDirs = kDefaultDataDirs;
    for (const char *entry = dataDirs; *entry;) {
        const size_t length = strcspn(entry, ":");
        if (entry[0] == '/' && visit(entry, length, "/vorlane"))
            return true;
        entry += length;
        if (*entry == ':')
            ++entry;
    }
    return false;
}

bool inDataDirectories(char *buffer, size_t size, const char *fileName)
{
    return eachDataDirectory([&](const char *directory, size_t length, const char *sub) {
        return holds(buffer, size, directory, length, sub, fileName);
    });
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

int datafile_directories(const char *directory, char *buffer, size_t size)
{
    size_t used = 0;
    const auto add = [&](const char *text, size_t length, const char *sub) {
        const int written = snprintf(buffer + used, size - used, "%s%.*s%s", used ? ", " : "",
                                     static_cast<int>(length), text, sub);
        used = written >= 0 && static_cast<size_t>(written) < size - used ? used + written : size;
        return used == size;
    };
    if (size == 0)
        return DATAFILE_ERR_TOO_LONG;
    buffer[0] = '\0';
    if (add(directory, strlen(directory), "") || eachDataDirectory(add)) {
        buffer[0] = '\0';
        return DATAFILE_ERR_TOO_LONG;
    }
    return DATAFILE_OK;
}

int datafile_user_directory(char *buffer, size_t size)
{
    const char *directory;
    const char *sub;
    const bool named = userDirectory(&directory, &sub) && directory[0] == '/';
    const int written = named ? snprintf(buffer, size, "%s%s", directory, sub) : -1;
    if (written >= 0 && static_cast<size_t>(written) < size)
        return DATAFILE_OK;
    if (size > 0)
        buffer[0] = '\0';
    return DATAFILE_ERR_TOO_LONG;
}
