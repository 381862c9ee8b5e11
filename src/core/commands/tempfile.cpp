#include "commands/tempfile.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSharedDirectory[] = "/tmp/Vorlane";

std::atomic<int> counter{0};

// Nobody but this user can reach into it: a real directory, not a symlink to one,
// owned by us, no access for group or others.
bool isPrivateDirectory(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Made once per run, the first time /tmp/Vorlane cannot be used; null when even that
// fails.
const char *fallbackDirectory()
{
    static char directory[] = "/tmp/Vorlane-XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(directory))
            return false;
        printf("%s is not a private directory of this user; temporary files go to %s\n", kSharedDirectory, directory);
        return true;
    }();
    return made ? directory : nullptr;
}

} // namespace

char *tempfile_create(char *buffer, size_t size)
{
    const int number = counter.fetch_add(1);
    mkdir(kSharedDirectory, 0700);
    const char *directory = kSharedDirectory;
    if (!isPrivateDirectory(directory)) {
        directory = fallbackDirectory();
        if (!directory || !isPrivateDirectory(directory)) {
            if (size > 0)
                buffer[0] = '\0';
            return buffer;
        }
    }
    snprintf(buffer, size, "%s/tmp%06d.wav", directory, number);
    return buffer;
}

void tempfile_cleanup(void)
{
}
