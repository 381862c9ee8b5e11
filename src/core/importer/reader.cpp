// The importer's reader: any sound file libsndfile decodes, from a path or from memory,
// read through libsndfile's virtual I/O over the file's bytes.
#include "importer/reader.h"

#include <sndfile.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

// A reader over one sound file's bytes: libsndfile reads them through the virtual I/O below, with
// this struct as its user pointer, so the callbacks and the decoder share the cursor kept here.
struct Importer {
    SNDFILE *file;
    SF_INFO info;
    const uint8_t *data; /* the file's bytes */
    sf_count_t size;
    // The virtual file's cursor, kept from 0 to size; only memorySeek and memoryRead move it.
    sf_count_t position;
    // Null for a reader over the caller's memory; set only by importer_open, so that
    // importer_close frees bytes the reader loaded and never the caller's.
    uint8_t *owned;      /* the bytes, when the reader loaded them */
};

namespace {

/* Virtual I/O over the bytes in memory. */
sf_count_t memoryLength(void *user)
{
    return static_cast<Importer *>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void *user)
{
    Importer *im = static_cast<Importer *>(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target += im->position;
    else if (whence == SEEK_END)
        target += im->size;
    if (target < 0 || target > im->size)
        return -1;
    im->position = target;
    return target;
}

// Copies no more than is left, so a read past the end is cut short. Example: position 95, size
// 100, count 10 copies 5 and leaves the cursor at 100; the next read returns 0.
sf_count_t memoryRead(void *buffer, sf_count_t count, void *user)
{
    Importer *im = static_cast<Importer *>(user);
    const sf_count_t left = im->size - im->position;
    const sf_count_t n = count < left ? count : left;
    if (n > 0) {
        memcpy(buffer, im->data + im->position, static_cast<size_t>(n));
        im->position += n;
    }
    return n > 0 ? n : 0;
}

// The reader opens with SFM_READ only, so a write takes nothing.
sf_count_t memoryWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t memoryTell(void *user)
{
    return static_cast<Importer *>(user)->position;
}

// Only the three open errors named here get their own result; every other reason the library gives
// counts as damaged data.
int resultOfOpen(int sfError)
{
    switch (sfError) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return IMPORTER_ERROR_NOT_SOUND;
    case SF_ERR_UNSUPPORTED_ENCODING:
        return IMPORTER_ERROR_UNSUPPORTED;
    case SF_ERR_SYSTEM:
        return IMPORTER_ERROR_OPEN;
    default:
        return IMPORTER_ERROR_DAMAGED;
    }
}

} // namespace

int reader_open_regular(const char *path, uint64_t *size, int *result)
{
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; fstat on the descriptor
    // then checks the very file that was opened.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        *result = IMPORTER_ERROR_OPEN;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *result = IMPORTER_ERROR_NOT_REGULAR;
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    *result = IMPORTER_OK;
    return fd;
}

uint8_t *reader_load_file(const char *path, size_t *size, int *result)
{
    uint64_t length = 0;
    const int fd = reader_open_regular(path, &length, result);
    if (fd < 0)
        return nullptr;
    // Once fdopen succeeds the FILE owns the descriptor, and fclose below closes both.
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        *result = IMPORTER_ERROR_OPEN;
        return nullptr;
    }
    *size = static_cast<size_t>(length);
    // One byte more, so that an empty file still asks malloc for a nonzero size and is not taken
    // for a memory failure.
    uint8_t *bytes = static_cast<uint8_t *>(malloc(*size + 1));
    // A short read, such as from a file that shrank after fstat, is an open error.
    if (!bytes || fread(bytes, 1, *size, file) != *size) {
        *result = bytes ? IMPORTER_ERROR_OPEN : IMPORTER_ERROR_MEMORY;
        free(bytes);
        bytes = nullptr;
    }
    fclose(file);
    return bytes;
}

// Taken from the subformat: signed and unsigned 8-bit both give 8, and floats and lossy codings
// give 0.
int reader_integer_bits(const Importer *im)
{
    switch (im->info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

int64_t reader_read_integers(Importer *im, int *values, uint64_t frames)
{
    const sf_count_t got = sf_readf_int(im->file, values, static_cast<sf_count_t>(frames));
    // A short count with no library error is the end of the data; only a negative count or a short
    // one with an error is damaged.
    if (got < 0 || (static_cast<uint64_t>(got) < frames && sf_error(im->file) != SF_ERR_NO_ERROR))
        return -1;
    return got;
}

Importer *importer_open(const char *path, int *result)
{
    int ignored;
    if (!result)
        result = &ignored;
    size_t size = 0;
    uint8_t *bytes = reader_load_file(path, &size, result);
    if (!bytes)
        return nullptr;
    // On failure the bytes are freed here because no reader took them; on success owned passes
    // them to importer_close.
    Importer *im = importer_open_memory(bytes, size, result);
    if (!im) {
        free(bytes);
        return nullptr;
    }
    im->owned = bytes;
    return im;
}

Importer *importer_open_memory(const void *data, size_t size, int *result)
{
    int ignored;
    if (!result)
        result = &ignored;
    // calloc leaves position, owned and file zero, which the callbacks and importer_close depend
    // on.
    Importer *im = static_cast<Importer *>(calloc(1, sizeof(Importer)));
    if (!im) {
        *result = IMPORTER_ERROR_MEMORY;
        return nullptr;
    }
    im->data = static_cast<const uint8_t *>(data);
    im->size = static_cast<sf_count_t>(size);
    // In libsndfile's order: length, seek, read, write, tell.
    SF_VIRTUAL_IO io = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    int openError = SF_ERR_NO_ERROR;
    {
        // The library keeps the error of a failed open in one variable for the whole
        // process: an open and the reading of its error are one step, so that files
        // opened at once on several threads each get their own reason.
        static std::mutex openGuard;
        std::lock_guard<std::mutex> lock(openGuard);
        im->file = sf_open_virtual(&io, SFM_READ, &im->info, im);
        if (!im->file)
            openError = sf_error(nullptr);
    }
    if (!im->file) {
        *result = resultOfOpen(openError);
        free(im);
        return nullptr;
    }
    // The library may open a header that declares no channels or a zero rate; such a file is
    // refused as damaged.
    if (im->info.channels < 1 || im->info.samplerate < 1) {
        sf_close(im->file);
        free(im);
        *result = IMPORTER_ERROR_DAMAGED;
        return nullptr;
    }
    *result = IMPORTER_OK;
    return im;
}

void importer_info(const Importer *im, ImporterInfo *info)
{
    info->channels = static_cast<uint32_t>(im->info.channels);
    info->rate = static_cast<uint32_t>(im->info.samplerate);
    // An unknown or negative frame count becomes 0.
    info->frames = im->info.frames > 0 ? static_cast<uint64_t>(im->info.frames) : 0;
}

int64_t importer_read(Importer *im, double *values, uint64_t frames)
{
    const sf_count_t got = sf_readf_double(im->file, values, static_cast<sf_count_t>(frames));
    if (got < 0 || (static_cast<uint64_t>(got) < frames && sf_error(im->file) != SF_ERR_NO_ERROR))
        return -1;
    return got;
}

void importer_close(Importer *im)
{
    if (!im)
        return;
    sf_close(im->file);
    // The bytes are freed only after sf_close, because the library reads from them until it is
    // closed.
    free(im->owned);
    free(im);
}
