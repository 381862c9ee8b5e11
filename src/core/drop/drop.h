// The drop: files dropped onto slots, prepared, planned and handed to a job.
#ifndef VORLANE_DROP_H
#define VORLANE_DROP_H

#include "commands/commands.h"
#include "kit/kit.h"
#include "plan/plan.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ProcessThread;

// Files dropped onto slots, prepared as a job sends them: file i is meant for slot
// first + i, and is fitted and pre-processed now into the sample command for that slot.
// A file is left out, its slot left as it was, when its name is not a sound file's,
// when its slot lies past 99, or when it cannot be prepared; its input says why.

// The highest slot of the sampler and the most files one drop may carry.
enum { DropLastSlot = 99, DropMaxFiles = 100 };

// Whether a dropped file's name is one the drop takes: a local path with the name of a
// sound file the importer reads.
bool drop_accepts_name(const std::string &path);

struct PreparedDrop {
    std::vector<Command *> commands; // owned until handed to a job, or released
    std::vector<PlanInput> inputs;   // one per file, in the order given
    // Samples found unchanged in their slots under another path than the record's: the
    // record is to keep the newest path (drop_keep_newest_paths).
    std::vector<std::pair<int, RecordSample>> moved;
};

// The files are prepared on several threads at once. progress(done, total) after each
// file, on the calling thread. Preparing stops soon after *cancel is set, or when
// progress returns false; the files not prepared by then are left out as stopped.
// mode is the pre-processing mode (IMPORTER_MODE_*), bits the compression depth
// (SignalMinBits..SignalMaxBits).
PreparedDrop drop_prepare(const std::vector<std::string> &files, int firstSlot, int mode, const ImporterFit &fit,
                          int bits, const std::function<bool(int, int)> &progress = {},
                          const std::atomic<bool> *cancel = nullptr);

// One slot of a drop with a fitting and a depth of its own: a dropped file for its slot,
// or what a kit says of one (the file, or "" for a slot to be made empty, which becomes
// an erase).
using DropItem = KitSlot;

// drop_prepare for items that each say their slot, mode, fitting and depth.
PreparedDrop drop_prepare_items(const std::vector<DropItem> &items, const std::function<bool(int, int)> &progress = {},
                                const std::atomic<bool> *cancel = nullptr);

// Hands the drop to a job: its commands to send, and the files it leaves out to the
// job's account (but not those left out as unchanged). The drop keeps nothing.
void drop_give(PreparedDrop *drop, ProcessThread *job);

// Leaves out of the drop every file that its plan (made of the drop's inputs) does not
// send, with the plan's reason, so that a job given the drop meets no limit the plan
// knows of: what the plan refuses is refused before the job starts, not after it has
// converted.
void drop_follow_plan(PreparedDrop *drop, const Plan &plan);

// For a drop that is not sent: removes the prepared files and deletes the commands.
void drop_release(PreparedDrop *drop);

// What a send does with a prepared drop before its job: plans it against memoryBytes
// (plan_job), weighs the plan against the whole sampler by the record (plan_weigh) and
// against a time budget of withinSeconds (plan_budget; 0 for none), and leaves out of
// the drop what the plan does not send (drop_follow_plan).
Plan drop_plan(PreparedDrop *drop, const SamplerRecord &record, uint64_t memoryBytes, uint32_t withinSeconds = 0,
               const std::atomic<bool> *cancel = nullptr);

// drop_prepare and drop_give in one step (the files left out go to the job's account).
// Preparing stops soon after *cancel is set.
void drop_add(const std::vector<std::string> &files, int firstSlot, int mode, const ImporterFit &fit, int bits,
              ProcessThread *job, const std::atomic<bool> *cancel = nullptr);

#endif
