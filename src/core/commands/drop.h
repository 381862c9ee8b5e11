#ifndef VORLANE_COMMANDS_DROP_H
#define VORLANE_COMMANDS_DROP_H

#include "commands/commands.h"

#include <atomic>
#include <string>
#include <vector>

class ProcessThread;

// The highest slot of the sampler and the most files one drop may carry.
enum { DropLastSlot = 99, DropMaxFiles = 100 };

// Whether a dropped file's name is one the drop takes: a local path with the name of a
// sound file the importer reads.
bool dropAcceptsName(const std::string &path);

// Adds the files of a drop (at most DropMaxFiles) to a job, from the slot first (0..99):
// file i is meant for slot first + i, so a file that
// is left out leaves its slot as it was. A file is left out (the job's account says
// why) when its name is not taken, when its slot lies past 99, or when it cannot be
// prepared. Preparing stops soon after *cancel is set; the files not yet prepared are
// then left out as stopped.
void addDrop(ProcessThread *job, int first, const std::vector<std::string> &files,
             CommandSampleTransport::PreProcessorType type, const IMPORTER_FIT &fit = {},
             const std::atomic<bool> *cancel = nullptr);

#endif
