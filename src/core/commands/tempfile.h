/*
 * Names for the temporary files of a run: the pre-processed samples and the jobs'
 * stream files, /tmp/Vorlane/tmp000000.wav, tmp000001.wav, ... from one process-wide
 * counter that starts at 0 in every run and is safe to take from any thread.
 *
 * /tmp is open to every local user, so /tmp/Vorlane is used only while it is a real
 * directory (not a symlink) owned by this user with no access for group or others;
 * anybody else could otherwise read the samples, plant files that would be sent into
 * the sampler, or plant symlinks that the files would be written through. When it is
 * not such a directory, the run makes a private one of its own (/tmp/Vorlane-XXXXXX)
 * and names its files there instead.
 */
#ifndef VORLANE_TEMPFILE_H
#define VORLANE_TEMPFILE_H

#include <stddef.h>

/* Writes the next name into buffer (at most size bytes; names are under 40
 * characters) and returns buffer. Creates the directory, not the file. When no
 * private directory can be had the name is empty. */
char *tempfile_create(char *buffer, size_t size);

/* Leaves the files in place: a later run reuses the names, and a stream file handed
 * to a caller must outlive the job. */
void tempfile_cleanup(void);

#endif
