/*
 * Where the all-data images are read from. The executable's own directory comes first:
 * a built program finds them there. An installed program's directory is the system's
 * (/usr/bin), so it also looks where data files belong: the user's and the system's
 * data directories.
 */
#ifndef VORLANE_DATAFILE_H
#define VORLANE_DATAFILE_H

#include <stddef.h>

enum {
    DATAFILE_OK = 0,
    DATAFILE_ERR_TOO_LONG = 1, /* the path does not fit the buffer */
};

/* Writes into buffer the path of fileName in the first of these directories that holds
 * it as a regular file: directory (the executable's), $XDG_DATA_HOME/vorlane (by default
 * ~/.local/share/vorlane), then vorlane/ in each directory of $XDG_DATA_DIRS (by default
 * /usr/local/share and /usr/share); relative entries are ignored. When none holds it,
 * the path in directory, so that the refusal names the first place looked at.
 * Returns DATAFILE_OK, or DATAFILE_ERR_TOO_LONG with buffer empty. */
int datafile_locate(const char *directory, const char *fileName, char *buffer, size_t size);

/* Writes into buffer the directories that datafile_locate looks in, in its order and
 * separated by ", ": directory, then the data directories as above. Returns
 * DATAFILE_OK, or DATAFILE_ERR_TOO_LONG with buffer empty. */
int datafile_directories(const char *directory, char *buffer, size_t size);

/* Writes into buffer the user's own data directory, $XDG_DATA_HOME/vorlane (by default
 * ~/.local/share/vorlane): the place to put the files for one user, which every
 * program looks in, built or installed. Returns DATAFILE_OK, or DATAFILE_ERR_TOO_LONG
 * with buffer empty when it does not fit or neither variable is set. */
int datafile_user_directory(char *buffer, size_t size);

#endif
