/*
 * The directory of the running executable, where the all-data files lie.
 */
#ifndef VORLANE_EXECPATH_H
#define VORLANE_EXECPATH_H

#include <stddef.h>

/* Writes the directory (without a trailing "/") into buffer (callers pass 512 bytes)
 * and returns buffer. When the executable's path cannot be had, or does not fit,
 * buffer is all zero bytes: an empty text. Notes "pid(%d), ret(%d)" on the core's
 * diagnostic sink. */
char *execpath_fetch(char *buffer, size_t size);

#endif
