#include "commands/tempfile.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { DirectorySize = 512 };

std::atomic<int> counter{0};

// The run's directory, made on the first name. Written under `guard` before `madeBy`
// is set and left alone until it is cleared again, so that tempfile_cleanup may read it
// without the lock, from a signal handler too. `madeBy` is the process that made it: a
// child forked from this process is another run and must not take or remove it.
std::mutex guard;
char runDirectory[DirectorySize];
std::atomic<pid_t> madeBy{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

// Nobody but this user can reach into it: a real directory, not a symlink to one,
// owned by us, no access for group or others.
bool isPrivateDirectory(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Removes every entry of the directory, then the directory itself. Only system calls,
// so that it may run in a signal handler; entries that appear while it works are
// caught by another pass.
void removeDirectory(const char *path)
{
    for (int pass = 0; pass < 8; ++pass) {
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        alignas(8) char entries[4096];
        long length;
        while ((length = getdents64(fd, entries, sizeof entries)) > 0) {
            for (long offset = 0; offset < length;) {
                const struct dirent64 *entry = reinterpret_cast<const struct dirent64 *>(entries + offset);
                offset += entry->d_reclen;
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    unlinkat(fd, entry->d_name, 0);
            }
        }
        close(fd);
        if (rmdir(path) == 0 || errno != ENOTEMPTY)
            return;
    }
}

// The start time of process pid in clock ticks since boot (field 22 of its stat
// file), or 0 when there is no such process or it cannot be told.
unsigned long long startTime(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *file = fopen(path, "re");
    if (!file)
        return 0;
    char line[1024];
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    // The command name in parentheses may hold anything; the fields follow its end.
    const char *field = read ? strrchr(line, ')') : nullptr;
    if (!field)
        return 0;
    // After the name come the fields from the third on: the start time is the 20th.
    for (int i = 0; i < 20 && field; ++i)
        field = strchr(field + 1, ' ');
    return field ? strtoull(field + 1, nullptr, 10) : 0;
}

// The process namespace this process sees /proc through (0 when it cannot be told). A
// /tmp may be shared with processes of another namespace, whose ids mean nothing here.
unsigned long long processNamespace()
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// What names a run's directory: run-<pid>-<start time>-<process namespace>.
struct Run {
    int pid;
    unsigned long long start;
    unsigned long long space;
};

int formatRunName(char *buffer, size_t size, const Run &run)
{
    return snprintf(buffer, size, "run-%d-%llu-%llu", run.pid, run.start, run.space);
}

// Removes the run directories in root whose owner is gone: no process with that id, or
// one that started at another time. Only names of the form above are touched, only of
// this namespace, and only when this process's start time can be told: without it
// every run would look gone.
void removeAbandonedRuns(const char *root, const Run &self)
{
    DIR *directory = opendir(root);
    if (!directory)
        return;
    while (const struct dirent *entry = readdir(directory)) {
        Run run;
        char canonical[96];
        if (sscanf(entry->d_name, "run-%d-%llu-%llu", &run.pid, &run.start, &run.space) != 3 || run.pid <= 0)
            continue;
        formatRunName(canonical, sizeof canonical, run);
        if (strcmp(canonical, entry->d_name) != 0 || run.space != self.space ||
            (run.pid == self.pid && run.start == self.start))
            continue;
        if (startTime(run.pid) != run.start) {
            char path[DirectorySize + 96];
            snprintf(path, sizeof path, "%s/%s", root, canonical);
            removeDirectory(path);
        }
    }
    closedir(directory);
}

// The system's temporary directory without its trailing slashes (empty for /): $TMPDIR
// when it holds an absolute path, else /tmp. A relative one would move with the working
// directory.
void temporaryDirectory(char (&tmp)[DirectorySize])
{
    const char *variable = getenv("TMPDIR");
    const bool usable = variable && variable[0] == '/' && strlen(variable) < sizeof tmp - 32;
    snprintf(tmp, sizeof tmp, "%s", usable ? variable : "/tmp");
    for (size_t end = strlen(tmp); end > 0 && tmp[end - 1] == '/'; --end)
        tmp[end - 1] = '\0';
}

// The directory that holds the runs' directories, into root; false when there is none
// that only this user can reach.
bool chooseRoot(char (&root)[DirectorySize])
{
    char tmp[DirectorySize];
    temporaryDirectory(tmp);
    char shared[DirectorySize];
    snprintf(shared, sizeof shared, "%s/Vorlane", tmp);
    mkdir(shared, 0700);
    if (isPrivateDirectory(shared)) {
        memcpy(root, shared, sizeof root);
        return true;
    }
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        snprintf(root, sizeof root, "%s/vorlane", runtime);
    else
        snprintf(root, sizeof root, "%s/vorlane-%u", tmp, static_cast<unsigned>(geteuid()));
    mkdir(root, 0700);
    const bool usable = isPrivateDirectory(root);
    static std::once_flag told;
    std::call_once(told, [&] {
        if (usable)
            fprintf(stderr, "%s is not a private directory of this user; temporary files go to %s\n", shared, root);
        else
            fprintf(stderr, "Neither %s nor %s is a private directory of this user; no temporary files can be made.\n",
                    shared, root);
    });
    return usable;
}

// Makes this run's directory unless it has one; false when none can be had. A window
// may run for weeks: a directory that went meanwhile (a cleaner of /tmp) is made anew.
bool haveRunDirectory()
{
    const pid_t self = getpid();
    if (madeBy == self && isPrivateDirectory(runDirectory))
        return true;
    madeBy = 0;
    char root[DirectorySize];
    if (!chooseRoot(root))
        return false;
    const Run run = {static_cast<int>(self), startTime(self), processNamespace()};
    if (run.start != 0 && run.space != 0)
        removeAbandonedRuns(root, run);
    char name[96];
    formatRunName(name, sizeof name, run);
    char directory[DirectorySize];
    if (snprintf(directory, sizeof directory, "%s/%s", root, name) >= static_cast<int>(sizeof directory))
        return false;
    // The name may be taken by a run of an earlier boot that had the same process id
    // and start time; that one is gone, since this process is the name's owner now.
    if (mkdir(directory, 0700) != 0 && errno == EEXIST && isPrivateDirectory(directory)) {
        removeDirectory(directory);
        mkdir(directory, 0700);
    }
    if (!isPrivateDirectory(directory))
        return false;
    memcpy(runDirectory, directory, sizeof runDirectory);
    madeBy = self;
    return true;
}

// The root of this run's directory, into root.
void rootOfRun(char (&root)[DirectorySize])
{
    memcpy(root, runDirectory, sizeof root);
    *strrchr(root, '/') = '\0';
}

} // namespace

char *tempfile_create(char *buffer, size_t size)
{
    if (size == 0)
        return buffer;
    buffer[0] = '\0';
    std::lock_guard<std::mutex> lock(guard);
    if (!haveRunDirectory())
        return buffer;
    const int number = counter.fetch_add(1);
    if (snprintf(buffer, size, "%s/tmp%06d.wav", runDirectory, number) >= static_cast<int>(size))
        buffer[0] = '\0';
    return buffer;
}

char *tempfile_keep(const char *path, char *buffer, size_t size)
{
    if (size == 0)
        return buffer;
    buffer[0] = '\0';
    char root[DirectorySize];
    {
        std::lock_guard<std::mutex> lock(guard);
        if (madeBy != getpid())
            return buffer;
        rootOfRun(root);
    }
    // Taking a name and filling it is one step: the file arrives whole under a name
    // that was free, and a name that is taken is left alone.
    for (int number = 0; number >= 0; ++number) {
        if (snprintf(buffer, size, "%s/tmp%06d.wav", root, number) >= static_cast<int>(size))
            break;
        if (renameat2(AT_FDCWD, path, AT_FDCWD, buffer, RENAME_NOREPLACE) == 0)
            return buffer;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the exclusive rename: a hard link is exclusive too.
            if (link(path, buffer) == 0) {
                unlink(path);
                return buffer;
            }
        }
        if (errno != EEXIST)
            break;
    }
    buffer[0] = '\0';
    return buffer;
}

void tempfile_cleanup(void)
{
    if (madeBy != getpid())
        return;
    removeDirectory(runDirectory);
    madeBy = 0;
}
