#include "wavfile/memfile.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { MODE_READ = 1, MODE_WRITE = 2 };

struct MemFile {
    char path[MEMFILE_PATH_SIZE];
    int32_t mode;
    bool scratch; /* write mode: stored without the flush to disk */
    uint64_t capacity;
    uint8_t *content;
    uint64_t length;
    uint64_t position;
    bool eof;
    FILE *stream; /* read mode: the file, read through its buffer */
};

/* Opens a regular file for reading; false when it is not one or cannot be opened.
 * Its bytes are read as they are asked for, through a buffer: a large file costs no
 * memory of its size, and reading it no more than one pass over the page cache. */
static bool openForReading(MEMFILE *mf)
{
    mf->stream = fopen(mf->path, "rb");
    if (!mf->stream)
        return false;
    struct stat st;
    if (fstat(fileno(mf->stream), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(mf->stream);
        mf->stream = nullptr;
        return false;
    }
    mf->length = static_cast<uint64_t>(st.st_size);
    return true;
}

/* Grows the write buffer until the position lies inside it. Bytes past the length
 * are not part of the file until written; a gap that a seek leaves is zeroed when the
 * write after it lengthens the file (fillGap). */
static void fillGap(MEMFILE *mf)
{
    if (mf->position > mf->length)
        memset(mf->content + mf->length, 0, static_cast<size_t>(mf->position - mf->length));
}

static bool reach(MEMFILE *mf)
{
    if (mf->position < mf->capacity)
        return true;
    uint64_t capacity = mf->capacity;
    while (capacity <= mf->position) {
        if (capacity > SIZE_MAX / 2)
            return false;
        capacity *= 2;
    }
    uint8_t *content = static_cast<uint8_t *>(realloc(mf->content, static_cast<size_t>(capacity)));
    if (!content)
        return false;
    mf->content = content;
    mf->capacity = capacity;
    return true;
}

MEMFILE *memfile_fopen(const char *filename, const char *mode)
{
    if (!filename || !mode || strlen(filename) >= MEMFILE_PATH_SIZE)
        return nullptr;
    MEMFILE *mf = static_cast<MEMFILE *>(calloc(1, sizeof(MEMFILE)));
    if (!mf)
        return nullptr;
    strcpy(mf->path, filename);
    if (strchr(mode, 'r')) {
        mf->mode = MODE_READ;
        if (openForReading(mf))
            return mf;
    } else if (strchr(mode, 'w')) {
        mf->mode = MODE_WRITE;
        mf->scratch = strchr(mode, 's') != nullptr;
        mf->content = static_cast<uint8_t *>(malloc(MEMFILE_INITIAL_CAPACITY));
        mf->capacity = MEMFILE_INITIAL_CAPACITY;
        if (mf->content)
            return mf;
    }
    free(mf->content);
    free(mf);
    return nullptr;
}

int memfile_fputc(int c, MEMFILE *mf)
{
    if (!mf || mf->mode != MODE_WRITE || !reach(mf))
        return -1;
    fillGap(mf);
    mf->content[mf->position++] = static_cast<uint8_t>(c);
    if (mf->position > mf->length)
        mf->length = mf->position;
    return static_cast<uint8_t>(c);
}

int memfile_fgetc(MEMFILE *mf)
{
    if (!mf || mf->mode != MODE_READ)
        return -1;
    const int c = mf->position < mf->length ? getc_unlocked(mf->stream) : EOF;
    if (c == EOF) {
        mf->eof = true;
        return -1;
    }
    ++mf->position;
    return c;
}

size_t memfile_fread(void *buffer, size_t count, MEMFILE *mf)
{
    if (!mf || mf->mode != MODE_READ)
        return 0;
    const uint64_t left = mf->position < mf->length ? mf->length - mf->position : 0;
    const size_t wanted = count < left ? count : static_cast<size_t>(left);
    const size_t n = wanted > 0 ? fread_unlocked(buffer, 1, wanted, mf->stream) : 0;
    if (n < count)
        mf->eof = true;
    mf->position += n;
    return n;
}

size_t memfile_fwrite(const void *buffer, size_t count, MEMFILE *mf)
{
    if (!mf || mf->mode != MODE_WRITE)
        return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    size_t done = 0;
    /* reach grows the buffer to hold the position; a piece goes up to its end */
    while (done < count) {
        if (!reach(mf))
            return done;
        fillGap(mf);
        size_t piece = count - done;
        if (piece > mf->capacity - mf->position)
            piece = static_cast<size_t>(mf->capacity - mf->position);
        memcpy(mf->content + mf->position, bytes + done, piece);
        mf->position += piece;
        done += piece;
        // Lengthened piece by piece: fillGap must never take bytes just written for a gap.
        if (mf->position > mf->length)
            mf->length = mf->position;
    }
    return done;
}

uint64_t memfile_remaining(MEMFILE *mf)
{
    if (!mf || mf->mode != MODE_READ)
        return 0;
    return mf->position < mf->length ? mf->length - mf->position : 0;
}

int memfile_feof(MEMFILE *mf)
{
    if (!mf)
        return -1;
    return mf->mode == MODE_READ && mf->eof ? 1 : 0;
}

int memfile_fseek(MEMFILE *mf, uint64_t offset, int origin)
{
    if (!mf)
        return -1;
    const uint64_t previous = mf->position;
    switch (origin) {
    case MEMFILE_SEEK_SET:
        mf->position = offset;
        break;
    case MEMFILE_SEEK_CUR:
        mf->position += offset;
        break;
    case MEMFILE_SEEK_END:
        mf->position = mf->length;
        break;
    default:
        break;
    }
    if (mf->mode == MODE_WRITE && !reach(mf)) {
        mf->position = previous;
        return -1;
    }
    if (mf->mode == MODE_READ) {
        /* past the end nothing is read, wherever the stream stands */
        const uint64_t at = mf->position < mf->length ? mf->position : mf->length;
        if (fseeko(mf->stream, static_cast<off_t>(at), SEEK_SET) != 0)
            mf->position = mf->length;
    }
    return 0;
}

static int store(const char *filename, const void *data, uint64_t length, MEMFILE_STOP stop, void *stopData,
                 bool flush);

int memfile_fclose(MEMFILE *mf)
{
    if (!mf)
        return -1;
    int result = 0;
    if (mf->mode == MODE_WRITE && store(mf->path, mf->content, mf->length, nullptr, nullptr, !mf->scratch) != 0)
        result = -1;
    memfile_discard(mf);
    return result;
}

void memfile_discard(MEMFILE *mf)
{
    if (!mf)
        return;
    if (mf->stream)
        fclose(mf->stream);
    free(mf->content);
    free(mf);
}

/* The partial files of the stores in progress, for memfile_remove_partials: a slot is
 * taken (busy), its name written, and only then marked ready, so that a signal handler
 * reads only whole names. A store that finds no free slot goes on unregistered. */
enum { kPartialSlots = 64, kSlotFree = 0, kSlotBusy = 1, kSlotReady = 2, kSlotRemoved = 3 };
static std::atomic<int> partialState[kPartialSlots];
static char partialName[kPartialSlots][PATH_MAX];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

static int registerPartial(const char *name)
{
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        int expected = kSlotFree;
        if (partialState[slot].compare_exchange_strong(expected, kSlotBusy)) {
            strcpy(partialName[slot], name);
            partialState[slot].store(kSlotReady);
            return slot;
        }
    }
    return -1;
}

static void releasePartial(int slot)
{
    if (slot >= 0)
        partialState[slot].store(kSlotFree);
}

/* Whether memfile_remove_partials took the slot's file away: its store is stopped. */
static bool partialRemoved(int slot)
{
    return slot >= 0 && partialState[slot].load() == kSlotRemoved;
}

void memfile_remove_partials(void)
{
    for (int slot = 0; slot < kPartialSlots; ++slot) {
        int ready = kSlotReady;
        if (partialState[slot].compare_exchange_strong(ready, kSlotRemoved))
            unlink(partialName[slot]);
    }
}

/* The pid in a partial file's name (".vorlane-PID-N.part"), or 0 for another name. A
 * store only makes names that this pattern reads back. */
static pid_t partialOwner(const char *name)
{
    int pid = 0;
    unsigned counter = 0;
    int end = 0;
    if (sscanf(name, ".vorlane-%d-%u.part%n", &pid, &counter, &end) != 2 || name[end] != '\0' || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

/* Removes the partial files in the directory (its name is `length` bytes of target,
 * none for the working directory) that this user's processes which are gone left
 * behind: killed before they could clean up. */
static void removeLeftovers(const char *target, int length)
{
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%.*s", length, length ? target : ".");
    DIR *listing = opendir(directory);
    if (!listing)
        return;
    const int fd = dirfd(listing);
    while (const struct dirent *entry = readdir(listing)) {
        const pid_t owner = partialOwner(entry->d_name);
        const bool gone = owner > 0 && kill(owner, 0) != 0 && errno == ESRCH;
        struct stat st;
        if (gone && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(fd, entry->d_name, 0);
    }
    closedir(listing);
}

/* Creates a new file beside target (in the same directory, so that a rename can put it
 * in target's place) under a name no other writer takes; its name goes to partial and
 * into a slot for memfile_remove_partials (*slot, -1 for none). */
static int createBeside(const char *target, char (&partial)[PATH_MAX], int *slot)
{
    static std::atomic<unsigned> next{0};
    const char *slash = strrchr(target, '/');
    const int directoryLength = slash ? static_cast<int>(slash - target) + 1 : 0;
    removeLeftovers(target, directoryLength);
    for (;;) {
        if (snprintf(partial, sizeof partial, "%.*s.vorlane-%d-%u.part", directoryLength, target,
                     static_cast<int>(getpid()), next++) >= static_cast<int>(sizeof partial)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        *slot = registerPartial(partial);
        const int fd = open(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        const int cause = errno;
        releasePartial(*slot);
        *slot = -1;
        errno = cause;
        if (cause != EEXIST)
            return -1;
    }
}

static bool writeAll(int fd, const uint8_t *bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length < (1u << 30) ? static_cast<size_t>(length) : (1u << 30));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

/* Whether a store that waits should end: the stop said so (errno ECANCELED). */
static bool stopped(MEMFILE_STOP stop, void *stopData)
{
    if (!stop || !stop(stopData))
        return false;
    errno = ECANCELED;
    return true;
}

/* A device or a pipe cannot be replaced, only written: the bytes go straight into it. A
 * FIFO waits for a reader, and a pipe for its reader to take what was written; while it
 * waits, the stop is asked every few milliseconds. */
static int writeInPlace(const char *filename, const uint8_t *bytes, uint64_t length, MEMFILE_STOP stop,
                        void *stopData)
{
    constexpr int kWaitMilliseconds = 10;
    int fd;
    /* A FIFO without a reader refuses an open that does not wait (ENXIO). */
    while ((fd = open(filename, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
        if (stopped(stop, stopData))
            return -3;
        usleep(kWaitMilliseconds * 1000);
    }
    if (fd < 0)
        return -1;
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length < (1u << 30) ? static_cast<size_t>(length) : (1u << 30));
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (stopped(stop, stopData)) {
                close(fd);
                return -3;
            }
            pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, kWaitMilliseconds);
            continue;
        }
        if (written <= 0) {
            const int cause = written < 0 ? errno : EIO;
            close(fd);
            errno = cause;
            return -2;
        }
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return close(fd) == 0 ? 0 : -2;
}

/* The descriptor that a name stands for when it names one this process holds open for
 * writing ("/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N"); -1 for any
 * other name. Opening such a name anew would start the file over (or replace it, it
 * being a link to it), where the shell opened it to append. */
static int heldDescriptor(const char *filename)
{
    int fd = -1;
    if (strcmp(filename, "/dev/stdout") == 0) {
        fd = STDOUT_FILENO;
    } else if (strcmp(filename, "/dev/stderr") == 0) {
        fd = STDERR_FILENO;
    } else {
        const char *number = strncmp(filename, "/dev/fd/", 8) == 0         ? filename + 8
                              : strncmp(filename, "/proc/self/fd/", 14) == 0 ? filename + 14
                                                                             : nullptr;
        char *end = nullptr;
        const long value = number && *number >= '0' && *number <= '9' ? strtol(number, &end, 10) : -1;
        if (value < 0 || value > INT_MAX || *end != '\0')
            return -1;
        fd = static_cast<int>(value);
    }
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? fd : -1;
}

/* The kernel's rule for links in shared directories (fs.protected_symlinks): in a sticky
 * world-writable directory a link is followed only when it is the follower's own or the
 * directory owner's. Anyone may plant a link there under the name another user will
 * write; the store resolves links itself, so it keeps the rule itself. */
static bool plantedLink(const char *filename, const struct stat &link)
{
    char directory[PATH_MAX];
    const char *slash = strrchr(filename, '/');
    const int length = slash ? static_cast<int>(slash - filename) + (slash == filename ? 1 : 0) : 0;
    snprintf(directory, sizeof directory, "%.*s", length, length ? filename : ".");
    struct stat st;
    if (stat(directory, &st) != 0)
        return false;
    const bool shared = (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
    return shared && link.st_uid != geteuid() && link.st_uid != st.st_uid;
}

const char *memfile_error_text(int error)
{
    switch (error) {
    case ENOENT: case ENOTDIR: return "no such directory";
    case EISDIR: return "is a directory";
    case EACCES: case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOSPC: case EDQUOT: return "disk full";
    case EFBIG: return "too large for the file system";
    case ELOOP: return "a link another user put in a shared directory";
    case ENAMETOOLONG: return "name too long";
    case ECANCELED: return "stopped";
    case EPIPE: return "the pipe's reader has gone";
    }
    return "write error";
}

/* The replaced file's owner and group carry over as far as this user may set them
 * (only root may give a file away); what cannot be set stays the user's own. */
static void carryOwner(int fd, const struct stat &st)
{
    if ((st.st_uid == geteuid() && st.st_gid == getegid()) || fchown(fd, st.st_uid, st.st_gid) == 0)
        return;
    const int groupOnly = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    (void)groupOnly;
}

int memfile_store(const char *filename, const void *data, uint64_t length)
{
    return store(filename, data, length, nullptr, nullptr, true);
}

/* Bytes written between two looks at the stop callback: a few milliseconds of work. */
static const uint64_t kStopCheckBytes = 4u << 20;

int memfile_store_stoppable(const char *filename, const void *data, uint64_t length, MEMFILE_STOP stop,
                            void *stopData)
{
    return store(filename, data, length, stop, stopData, true);
}

/* The store; without the flush for a scratch file, which no one reads after a crash. */
static int store(const char *filename, const void *data, uint64_t length, MEMFILE_STOP stop, void *stopData,
                 bool flush)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const int held = heldDescriptor(filename);
    if (held >= 0)
        return writeAll(held, bytes, length) ? 0 : -2;
    struct stat st;
    if (lstat(filename, &st) == 0 && S_ISLNK(st.st_mode) && plantedLink(filename, st)) {
        errno = ELOOP;
        return -1;
    }
    if (stat(filename, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        return writeInPlace(filename, bytes, length, stop, stopData);
    }
    /* Through a symlink to the file it names: the link is the user's and stays. */
    char resolved[PATH_MAX];
    const char *target = filename;
    bool replacing = lstat(filename, &st) == 0;
    if (replacing && S_ISLNK(st.st_mode)) {
        if (!realpath(filename, resolved))
            return -1;
        target = resolved;
        replacing = stat(target, &st) == 0;
    }
    /* Renaming over a file needs no right to write it; a file the user may not write
     * is still not to be replaced. */
    if (replacing && access(target, W_OK) != 0)
        return -1;
    char partial[PATH_MAX];
    int slot = -1;
    const int fd = createBeside(target, partial, &slot);
    if (fd < 0)
        return -1;
    if (replacing)
        carryOwner(fd, st);
    bool stored = !replacing || fchmod(fd, st.st_mode & 07777) == 0;
    bool stopped = false;
    for (uint64_t at = 0; stored && !stopped && at < length; at += kStopCheckBytes) {
        stopped = (stop && stop(stopData)) || partialRemoved(slot);
        if (!stopped)
            stored = writeAll(fd, bytes + at, length - at < kStopCheckBytes ? length - at : kStopCheckBytes);
    }
    /* A last look before the costly flush to disk. */
    stopped = stopped || (stop && stop(stopData)) || partialRemoved(slot);
    stored = stored && !stopped && (!flush || fsync(fd) == 0);
    stored = close(fd) == 0 && stored;
    stored = stored && !stopped && !partialRemoved(slot) && rename(partial, target) == 0;
    const int cause = errno;
    if (!stored)
        unlink(partial);
    // A store whose partial file a signal took away was stopped, as one asked to stop.
    stopped = !stored && (stopped || partialRemoved(slot));
    releasePartial(slot);
    errno = stopped ? ECANCELED : cause;
    return stored ? 0 : stopped ? -3 : -2;
}
