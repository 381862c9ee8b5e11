#ifndef VORLANE_DROP_H
#define VORLANE_DROP_H

#include "commands/commands.h"
#include "plan/plan.h"

#include <functional>
#include <string>
#include <vector>

// Files dropped onto slots, prepared as a job sends them: each sound file (by its name,
// importer_accepts_name) becomes the sample command for the next slot from the first
// one (its file is fitted and pre-processed now); any other file is refused and takes
// no slot.
struct PreparedDrop {
    std::vector<Command *> commands; // owned until handed to a job, or released
    std::vector<PlanInput> inputs;   // one per file, in the order given
};

// progress(done, total) after each file, on the calling thread; when it returns false
// the files after that one are left out (neither prepared nor in the inputs).
PreparedDrop prepare_drop(const std::vector<std::string> &files, int firstSlot,
                          CommandSampleTransport::PreProcessorType mode, const IMPORTER_FIT &fit,
                          const std::function<bool(int, int)> &progress = {});

// For a drop that is not sent: removes the prepared files and deletes the commands.
void release_drop(PreparedDrop *drop);

#endif
