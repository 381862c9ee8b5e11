/*
 * The record's file under its lock: what record_read and record_change are made of, and
 * what the record writer (record_writer.h) does on a thread of its own. Within the
 * record module only.
 */
#ifndef VORLANE_RECORD_FILE_H
#define VORLANE_RECORD_FILE_H

#include "record/record.h"

#include <string>
#include <vector>

/* The exclusive lock on sampler.json.lock beside the record, held while the object
 * lives. The lock file is opened only as a regular file of its own: a link there is
 * refused (its target is never created or locked), and so is anything else that is not a
 * regular file. The lock file stays: removing it would let a waiting run lock a name
 * nobody else uses. */
class RecordLock
{
public:
    explicit RecordLock(const std::string &path);
    ~RecordLock();
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd;
};

/* Opens a regular file of its own at path (made 0600 when missing), refusing a link or
 * anything else; -1 with errno set (ELOOP for a link, EINVAL for what is not a regular
 * file). For the lock files beside the record. */
int record_file_open_lock(const std::string &path);

/* Makes the record's directory; false when there is no place for it. */
bool record_file_make_directory(const std::string &path);

/* Reads the record, under the lock. Missing, it is all unknown; bad entries are unknown
 * (RECORD_BAD_ENTRIES); a file that is not a record is set aside, all unknown
 * (RECORD_SET_ASIDE), or RECORD_ERROR_WRITE when it cannot be moved. */
RecordResult record_file_read(const std::string &path, SamplerRecord *record, RecordFindings *findings);

/* Writes the record whole, under the lock: a new file beside it, flushed, renamed over
 * it, and the directory flushed. An entry that would not read back is left out (its slot
 * unknown) and named in the findings. RECORD_OK, RECORD_BAD_ENTRIES, or
 * RECORD_ERROR_WRITE with errno set. */
RecordResult record_file_write(const std::string &path, const SamplerRecord &record, RecordFindings *findings);

/* For a record that cannot be written anew (a full disk): makes the slots unknown in the
 * file as it stands, overwriting it in place with a text no longer than it (so that no
 * new block is needed), under the lock. A kill while it writes leaves a file that is not
 * a record, which the next reader sets aside: unknown still. false when that fails too. */
bool record_file_forget_in_place(const std::string &path, const std::vector<int> &slots);

#endif
