#ifndef VORLANE_DROP_H
#define VORLANE_DROP_H

#include "commands/commands.h"
#include "plan/plan.h"

#include <atomic>
#include <functional>
#include <string>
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
bool dropAcceptsName(const std::string &path);

struct PreparedDrop {
    std::vector<Command *> commands; // owned until handed to a job, or released
    std::vector<PlanInput> inputs;   // one per file, in the order given
};

// The files are prepared on several threads at once. progress(done, total) after each
// file, on the calling thread. Preparing stops soon after *cancel is set, or when
// progress returns false; the files not prepared by then are left out as stopped.
PreparedDrop prepare_drop(const std::vector<std::string> &files, int firstSlot,
                          CommandSampleTransport::PreProcessorType mode, const ImporterFit &fit,
                          const std::function<bool(int, int)> &progress = {},
                          const std::atomic<bool> *cancel = nullptr);

// One slot of a drop with a fitting of its own (a kit's): the file for it, or "" for a
// slot to be made empty, which becomes an erase.
struct DropItem {
    std::string file;
    int slot = 0;
    int mode = CommandSampleTransport::TypeDefault;
    ImporterFit fit = {};
};

// prepare_drop for items that each say their slot, mode and fitting.
PreparedDrop prepare_items(const std::vector<DropItem> &items, const std::function<bool(int, int)> &progress = {},
                           const std::atomic<bool> *cancel = nullptr);

// Hands the drop to a job: its commands to send, and the files it leaves out to the
// job's account (but not those left out as unchanged). The drop keeps nothing.
void give_drop(ProcessThread *job, PreparedDrop *drop);

// Leaves out of the drop every file that its plan (made of the drop's inputs) does not
// send, with the plan's reason, so that a job given the drop meets no limit the plan
// knows of: what the plan refuses is refused before the job starts, not after it has
// converted.
void follow_plan(PreparedDrop *drop, const Plan &plan);

// For a drop that is not sent: removes the prepared files and deletes the commands.
void release_drop(PreparedDrop *drop);

// What a send does with a prepared drop before its job: plans it against memoryBytes
// (plan_job), weighs the plan against the whole sampler by the record (plan_weigh), and
// leaves out of the drop what the plan does not send (follow_plan).
Plan plan_drop(PreparedDrop *drop, const SamplerRecord &record, uint64_t memoryBytes,
               const std::atomic<bool> *cancel = nullptr);

// Prepares the drop and hands it to the job in one step (the files left out go to the
// job's account). Preparing stops soon after *cancel is set.
void addDrop(ProcessThread *job, int first, const std::vector<std::string> &files,
             CommandSampleTransport::PreProcessorType type, const ImporterFit &fit = {},
             const std::atomic<bool> *cancel = nullptr);

#endif
