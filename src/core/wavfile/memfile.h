/*
 * Memory file: a byte stream with the shape of the standard stream calls. A file
 * opened for reading is read through a buffer as its bytes are asked for, up to the
 * length it had at the open; a file opened for writing is built in memory and stored
 * to disk in one piece at the close, so nothing of it exists on disk before then.
 *
 * memfile_fgetc / memfile_fputc move one byte (a bounds test and an array access);
 * memfile_fread / memfile_fwrite move a run of bytes for the WAV library's bulk calls.
 */
#ifndef VORLANE_MEMFILE_H
#define VORLANE_MEMFILE_H

#include <stddef.h>
#include <stdint.h>

typedef struct MemFile MEMFILE;

enum {
    MEMFILE_PATH_SIZE = 2048,             /* the name, terminator included */
    MEMFILE_INITIAL_CAPACITY = 1048576,   /* write buffer at the open; doubles as needed */
};

enum {
    MEMFILE_SEEK_SET = 0, /* offset from the start */
    MEMFILE_SEEK_CUR = 1, /* offset from the position */
    MEMFILE_SEEK_END = 2, /* to the length; the offset is not applied */
};

/* Mode text with "r": read; else with "w": write, and with "w" and "s" write a scratch
 * file: one that does not outlive the program's run, stored without the flush to disk
 * (nothing reads it after a crash). Null for another mode, a missing
 * or unreadable file, one that is not a regular file, a name that does not fit
 * MEMFILE_PATH_SIZE, or no memory. A file that shrinks while it is read ends early. */
MEMFILE *memfile_fopen(const char *filename, const char *mode);

/* Write mode: stores the byte at the position and advances. Returns the byte, or -1
 * for a null object, another mode, or no memory to grow. */
int memfile_fputc(int c, MEMFILE *mf);

/* Read mode: the next byte as 0..255, or -1 (null object, another mode, no byte left;
 * the last sets the end flag for good). */
int memfile_fgetc(MEMFILE *mf);

/* Read mode: copies up to `count` bytes to buffer and returns how many; fewer when
 * the content ends first, which sets the end flag. 0 for a null object or another mode. */
size_t memfile_fread(void *buffer, size_t count, MEMFILE *mf);

/* Write mode: stores `count` bytes at the position and advances; returns how many were
 * stored (fewer when there is no memory to grow). 0 for a null object or another mode. */
size_t memfile_fwrite(const void *buffer, size_t count, MEMFILE *mf);

/* Read mode: the bytes from the position to the end; 0 for a null object or another
 * mode. */
uint64_t memfile_remaining(MEMFILE *mf);

/* -1 for a null object; in read mode the end flag (1 or 0); 0 in write mode. */
int memfile_feof(MEMFILE *mf);

/* Moves the position; in write mode the buffer grows to reach it, the gap reading
 * as zero bytes. 0, or -1 for a null object or no memory to grow. */
int memfile_fseek(MEMFILE *mf, uint64_t offset, int origin);

/* Releases the object; in write mode first stores the content to disk as
 * memfile_store does (a scratch file without the flush). 0, or -1 when the store
 * failed (or for a null object). */
int memfile_fclose(MEMFILE *mf);

/* Releases the object without storing anything. */
void memfile_discard(MEMFILE *mf);

/* Writes length bytes to the named file in one piece: into a new file beside it, which
 * is flushed to disk and renamed over the name only once it is complete, so that the
 * name shows the old content or the new, never a part, and a failure leaves no partial
 * file. A name that is a symlink keeps the link: the file it points to is replaced (a
 * link that points nowhere is refused, and so is one that the kernel's rule for shared
 * directories would not follow: in a sticky world-writable directory, a link owned
 * neither by this user nor by the directory's owner). A file the user may not write is
 * refused. A replaced file's permission bits (and owner and group, as far as allowed)
 * carry over; a new file gets 0666 less the umask. A name for a descriptor this process
 * holds ("/dev/stdout", "/dev/fd/N") is written through that descriptor, where it
 * stands (at the end when it was opened to append); another device or a pipe is written
 * in place, a directory refused. Partial files that a process which is gone left beside
 * the name are removed first. 0; -1 when the new file cannot be made, -2 when it cannot
 * be written whole or renamed; errno tells why (memfile_error_text words it). */
int memfile_store(const char *filename, const void *bytes, uint64_t length);

/* Why a store failed, from the errno it left: "no such directory", "is a directory",
 * "permission denied", "disk full", ... */
const char *memfile_error_text(int error);

/* Removes the partial files of the stores in progress in this process, which then end
 * as stopped (-3, errno ECANCELED), leaving their names as they were. Safe in a signal
 * handler (atomics and unlink only): for a process that is asked to stop or about to
 * end. */
void memfile_remove_partials(void);

/* Asked between pieces of a store; true stops it. */
typedef bool (*MEMFILE_STOP)(void *userData);

/* memfile_store that asks stop (when not null) every few megabytes and before the
 * flush to disk, and gives up with -3 (errno ECANCELED) when it says stop: the
 * partial file is removed and a file that was there stays as it was. A FIFO (or a pipe
 * or a device) is asked every few milliseconds while it waits for a reader, or for its
 * reader to take more. */
int memfile_store_stoppable(const char *filename, const void *bytes, uint64_t length, MEMFILE_STOP stop,
                            void *stopData);

#endif
