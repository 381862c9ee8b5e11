/*
 * The record of the sampler: what each of its slots 0..99 holds, as far as Vorlane put
 * it there, and how much memory the sampler has. The sampler cannot be asked, so Vorlane
 * remembers: a slot is unknown until a job that played tells otherwise, and the musician
 * can make every slot unknown again after changing the sampler by hand.
 *
 * One record per user, in $XDG_STATE_HOME/vorlane/sampler.json (~/.local/state/vorlane/
 * without that variable), a versioned JSON text a person can read. Every change is a
 * read, a change and a write under an exclusive lock on sampler.json.lock beside it; the
 * write goes to a new file that is flushed and renamed over the old one, and the folder is
 * flushed after it. So two runs at once never lose each other's changes, a reader never
 * sees half a file, and a run killed while writing loses only the change it was writing.
 *
 * Nothing in the record is guessed at, and no fault in one entry costs the others:
 *  - an entry that makes no sense (a value out of place, a slot named twice) makes its
 *    slot unknown; the other entries are kept, and the call says which slots it lost
 *    (RECORD_BAD_ENTRIES with the findings);
 *  - a file that is not a record at all (not JSON, another format or version, not a
 *    regular file, a link, larger than any record) is set aside under a name of its own,
 *    sampler.json.bad-<UTC time>, never over an earlier one; every slot is then unknown;
 *  - the writer writes only what its reader takes: an entry that would not read back is
 *    left out (its slot unknown) and named in the findings.
 * The record and its lock are only ever opened as the regular files they should be: a
 * FIFO is never waited on, a device never read without bound, a link never followed.
 */
#ifndef VORLANE_RECORD_H
#define VORLANE_RECORD_H

#include "importer/importer.h"
#include "signal/format.h"

#include <nlohmann/json_fwd.hpp>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

/* Result codes; record_result_text gives each one's words. */
enum RecordResult {
    RECORD_OK = 0,
    RECORD_SET_ASIDE = 1,    /* not a record: set aside, every slot unknown; the call did its work */
    RECORD_ERROR_PLACE = 2,  /* no place for the record: neither XDG_STATE_HOME nor HOME, or no directory */
    RECORD_ERROR_LOCK = 3,   /* the lock beside the record cannot be taken */
    RECORD_ERROR_WRITE = 4,  /* the record cannot be written (or a damaged one not set aside) */
    RECORD_BAD_ENTRIES = 5,  /* some entries were bad: their slots are unknown, the rest kept; the call did its work */
};

/* The sampler's sample memory for all slots together unless the record says otherwise
 * (the musician sets it): about 65 s of 16-bit mono at 31250 Hz. */
constexpr uint64_t RecordMemoryBytesDefault = 4000000;

enum RecordState {
    RECORD_UNKNOWN = 0,  /* nothing known: never sent to, or forgotten */
    RECORD_EMPTY,        /* erased, or emptied by the empty all-data image */
    RECORD_SAMPLE,       /* holds the sample described */
    RECORD_PRESET,       /* holds what the preset all-data image put there */
    RECORD_INTERRUPTED,  /* a transfer into it was cut off: it may hold a damaged sample */
};

/* A sample in a slot: what tells whether a sample prepared now is the same one, and
 * what the musician sent. */
struct RecordSample {
    std::string file;    /* the source, as an absolute path */
    uint32_t bytes = 0;  /* the sample data as sent, two bytes a frame */
    uint32_t sampleRate = 0;
    uint32_t bits = 0;   /* the compression depth it was sent at, 8..16 */
    std::string sha256;  /* of the sample data as sent: 64 lowercase hex digits */
    ImporterFit fit = {};
    int mode = IMPORTER_MODE_DEFAULT;
    int64_t sentAt = 0;  /* when it arrived, seconds since 1970 (UTC) */
};

struct RecordSlot {
    RecordState state = RECORD_UNKNOWN;
    RecordSample sample; /* for RECORD_SAMPLE */

    /* Whether it holds exactly this sample: the same sample data, rate and bits. */
    bool holds(const RecordSample &sample) const;
};

struct SamplerRecord {
    RecordSlot slot[SignalSlots]; /* by slot number */
    uint64_t memoryBytes = RecordMemoryBytesDefault; /* the sampler's memory, at least 1 */

    /* The bytes the slots of known size hold: samples; an empty slot holds none. */
    uint64_t usedBytes() const;
    /* The slots whose size is not known: unknown, preset (the preset's sizes are the
     * instrument's own) and interrupted (what a cut-off transfer left is not known). */
    int unknownSlots() const;
    /* Every slot unknown (the memory figure stays). */
    void forget();
};

/* What a read or a change found amiss besides its result, for the caller's warning. */
struct RecordFindings {
    std::vector<int> badSlots;  /* slots whose entry was bad, in order: now unknown */
    int slotlessEntries = 0;    /* entries that named no slot 0..99: left out */
    bool badMemory = false;     /* the memory figure made no sense: the default stands */
    std::string setAsideAs;     /* where a file that was not a record went */
};

/* The record's file: $XDG_STATE_HOME/vorlane/sampler.json when that variable holds an
 * absolute path, else ~/.local/state/vorlane/sampler.json; "" when there is no home. */
std::string record_path();

/* Reads the record; a missing one has every slot unknown. RECORD_OK, RECORD_BAD_ENTRIES,
 * RECORD_SET_ASIDE, RECORD_ERROR_LOCK, or RECORD_ERROR_WRITE when a file that is not a
 * record cannot be set aside; but for the first two every slot is then unknown. The
 * findings (may be null) say what was lost. */
RecordResult record_read(const std::string &path, SamplerRecord *record, RecordFindings *findings = nullptr);

/* Applies a change to the record under the lock, making its directory when needed. A
 * file that is not a record is set aside first and the change applied to an unknown one
 * (RECORD_SET_ASIDE); bad entries are unknown in what is written (RECORD_BAD_ENTRIES),
 * and so is an entry the change made that would not read back. On an error the record
 * is as it was. */
RecordResult record_change(const std::string &path, const std::function<void(SamplerRecord *)> &change,
                           RecordFindings *findings = nullptr);

/* One slot as `vorlane-cli slots --json` and the record's file show it: slot, state,
 * file, bytes, sampleRate, bits, sha256, fit, mode, sentAt (null where it holds no
 * sample). */
nlohmann::ordered_json record_slot_json(const SamplerRecord &record, int slot);

const char *record_state_name(RecordState state);
/* "2024-05-01T12:00:00Z" */
std::string record_format_time(int64_t seconds);

/* The words for a result code. */
const char *record_result_text(int result);

#endif
