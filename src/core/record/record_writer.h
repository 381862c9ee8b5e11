/*
 * The record writer: what a playing job (or anything else that plays items into the
 * sampler) tells the record, written on a thread of its own.
 *
 * The thread that keeps the output fed must never wait on a disk or on a lock that
 * another process holds, so it only queues what happens: an item begins, an item
 * arrived, an item that was taken to begin never did. The writer's thread takes what is
 * queued, all of it at once, and applies it to the record as record_change does (lock,
 * read, change, a new file flushed and renamed, the directory flushed).
 *
 * Write ahead: a caller tells of an item's beginning before its first frame can leave
 * the output, and of its arrival once its last frame has: so whenever the process dies,
 * the record says of each slot what it held, that it is interrupted, or the new sample,
 * never the old sample over a cut-off item. A beginning makes the item's slots
 * interrupted; a withdrawal (an item told to begin that never did: the transport ended
 * first) puts back what they held before, unless something else changed them since.
 *
 * A record that cannot be written (a full disk, no permission, a lock that cannot be
 * taken) never stops the caller: what was not written is tried again with the next
 * change, and meanwhile the slots it concerns are made unknown in the file as it stands
 * where that is possible (record_file_forget_in_place), so that a reader never takes them
 * for what they held. record_writer_close says which slots' changes it could not record.
 *
 *     RecordWriter *writer = record_writer_open(record_path());
 *     record_writer_begin(writer, item);    // before its first frame leaves the output
 *     record_writer_arrive(writer, item);   // once its last frame has
 *     RecordWriterOutcome outcome = record_writer_close(writer);  // drains the queue
 */
#ifndef VORLANE_RECORD_WRITER_H
#define VORLANE_RECORD_WRITER_H

#include "record/record.h"

#include <string>
#include <vector>

typedef struct RecordWriter RecordWriter;

/* What an item puts into the sampler, as far as the record can know it. */
struct RecordItem {
    enum Kind {
        Sample,   /* a sample into `slot`: `sample` says which */
        Erase,    /* `slot` made empty */
        AllEmpty, /* every slot made empty (the empty all-data image) */
        AllPreset,/* every slot the preset's (the preset all-data image) */
        Unknown,  /* something into `slot` that cannot be known: it becomes unknown */
        AllUnknown, /* every slot replaced by what cannot be known (an all-data image that
                       is neither of the two): every slot becomes unknown */
    };
    Kind kind = Unknown;
    int slot = 0;
    RecordSample sample; /* for Sample; its sentAt is set when it arrives */
};

/* What became of the writer's work. */
struct RecordWriterOutcome {
    RecordResult result = RECORD_OK;  /* the first thing that went wrong, RECORD_OK when nothing */
    RecordFindings findings;          /* what its reads found amiss */
    std::vector<int> unrecorded;      /* slots whose change is not in the record, in order */
    bool forgotten = false;           /* ... and they were made unknown in the file as it stands */
    int error = 0;                    /* the errno of the last failed write, for its words */
};

/* Starts the writer's thread for the record at path; null when it cannot be started. */
RecordWriter *record_writer_open(const std::string &path);
/* Queues a change; never waits on the record. */
void record_writer_begin(RecordWriter *writer, const RecordItem &item);
void record_writer_arrive(RecordWriter *writer, const RecordItem &item);
void record_writer_withdraw(RecordWriter *writer, const RecordItem &item);
/* Waits up to `milliseconds` for every change queued so far to be tried; true when they were. */
bool record_writer_settle(RecordWriter *writer, int milliseconds);
/* Tries what is queued, ends the thread and frees the writer: what became of it all. */
RecordWriterOutcome record_writer_close(RecordWriter *writer);

#endif
