// Inside the importer: what the preparation (importer.cpp) takes from the reader
// (reader.cpp) besides the reader's own calls in importer.h. Not part of the importer's
// surface.
#ifndef VORLANE_IMPORTER_READER_H
#define VORLANE_IMPORTER_READER_H

#include "importer/importer.h"

#include <stddef.h>
#include <stdint.h>

/* Opens a file for reading, only when it is a regular one: the open does not wait for a
 * writer to come to a FIFO. The descriptor, or -1 with IMPORTER_ERROR_OPEN or
 * IMPORTER_ERROR_NOT_REGULAR in *result; *size is the file's. */
int reader_open_regular(const char *path, uint64_t *size, int *result);

/* Loads a whole regular file; null with the reason in *result when it cannot be. */
uint8_t *reader_load_file(const char *path, size_t *size, int *result);

/* The width of the integers the reader's source stores, for integer PCM; 0 for any
 * other coding. */
int reader_integer_bits(const Importer *im);

/* Up to `frames` interleaved frames as the library's 32-bit integers (the stored number
 * in the high bits); the count read (0 at the end), or -1 when the data is damaged. */
int64_t reader_read_integers(Importer *im, int *values, uint64_t frames);

#endif
