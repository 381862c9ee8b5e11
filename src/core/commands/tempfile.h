/*
 * Temporary files of a run (one window process, one command-line call): the
 * pre-processed samples and the jobs' stream files. Several runs may work at the same
 * time, and a run may be killed at any moment, so every run names its files in a
 * directory of its own that no other run writes, reads or removes while its owner lives:
 *
 *     <root>/run-<pid>-<start time>-<namespace>/tmp000000.wav, tmp000001.wav, ...
 *
 * The number comes from one process-wide counter that is safe to take from any
 * thread; the directory's name carries the process id, the process's start time (in
 * clock ticks since boot) and its process namespace, which together name one process
 * for as long as the machine runs. A run removes its directory with everything in it
 * when it ends (tempfile_cleanup); the directory of a run that could not (killed, power
 * lost) is removed by the first later run of the same namespace that makes its own,
 * once its owner is gone: no process with that id any more, or one that started at
 * another time. Nothing else in the root is ever removed.
 *
 * The root lies in the temporary directory: $TMPDIR when it is set to an absolute path,
 * as mkstemp, Qt and sox read it, else /tmp. That directory is open to every local user,
 * so <tmp>/Vorlane serves only while it is a real directory (not a symlink) owned by
 * this user with no access for group or others; anybody else could otherwise read the
 * samples, plant files that would be sent into the sampler, or plant symlinks that the
 * files would be written through. When it is not, the user's own directory serves:
 * $XDG_RUNTIME_DIR/vorlane when that variable is set, else <tmp>/vorlane-<uid>, made
 * with mode 0700 and checked the same way, and used by every later run of the user. A
 * line on standard error says so, once per run.
 *
 * A stream handed to a caller (tempfile_keep) lies in the root itself, outside every
 * run's directory, under a name that was free when it was taken: no run writes,
 * truncates or removes it afterwards.
 */
#ifndef VORLANE_TEMPFILE_H
#define VORLANE_TEMPFILE_H

#include <stddef.h>

/* Writes the next name of this run into buffer (at most size bytes; names are under
 * 100 characters) and returns buffer. Makes the run's directory, not the file. When
 * no private directory can be had the name is empty. */
char *tempfile_create(char *buffer, size_t size);

/* Moves the file at path (one of this run's) into the root under the first free name
 * tmpNNNNNN.wav, taken atomically so that no other run can take it too, and writes
 * that name into buffer; the file is the caller's from then on. Returns buffer, with an
 * empty name when the file could not be moved (it is then where it was). */
char *tempfile_keep(const char *path, char *buffer, size_t size);

/* Removes this run's directory with everything in it; names taken afterwards start a
 * new one. Safe to call from a signal handler: it uses only system calls on a name
 * fixed when the directory was made. */
void tempfile_cleanup(void);

#endif
