/*
 * Turns dropped files into sample commands for consecutive slots, then hands them to a job or
 * discards them. prepare_drop makes one PlanInput per file, and a command only for a file that
 * passes its checks; the PreparedDrop owns those commands until give_drop passes them to a
 * ProcessThread or release_drop deletes them, and either one empties the drop.
 */
#include "plan/drop.h"

#include "commands/drop.h"
#include "commands/process_thread.h"

#include <unistd.h>

PreparedDrop prepare_drop(const std::vector<std::string> &files, int firstSlot,
                          CommandSampleTransport::PreProcessorType mode, const IMPORTER_FIT &fit,
                          const std::function<bool(int, int)> &progress, const std::atomic<bool> *cancel)
{
    PreparedDrop drop;
    const int total = static_cast<int>(files.size());
    bool stopped = false;
    for (int i = 0; i < total; ++i) {
        PlanInput input;
        input.file = files[i];
        // Every file takes firstSlot + i, refused or not: from slot 98, three files get 98, 99 and
        // 100, and the last is refused as past slot 99.
        input.slot = firstSlot + i;
        // Once a stop is seen or progress returns false, stopped stays set, so each later file is
        // still listed, with the reason "stopped".
        stopped = stopped || (cancel && *cancel);
        if (stopped) {
            input.reason = "stopped";
        } else if (input.slot > DropLastSlot) {
            input.reason = "past slot 99";
        } else if (!dropAcceptsName(files[i])) {
            input.reason = "not a sound file by its name";
        } else {
            CommandSampleTransport *command = new CommandSampleTransport(input.slot, files[i], mode, fit, cancel);
            drop.commands.push_back(command);
            input.command = command;
            input.reason = command->getFailure();
        }
        drop.inputs.push_back(input);
        if (progress && !progress(i + 1, total))
            stopped = true;
    }
    return drop;
}

void give_drop(ProcessThread *job, PreparedDrop *drop)
{
    // In the drop's order, so that the account lists the files as they were given; a
    // command whose file could not be prepared goes to the account through the job.
    for (const PlanInput &input : drop->inputs) {
        if (input.command)
            job->add(input.command);
        else
            job->leaveOut(input.file, input.slot, input.reason);
    }
    // Cleared so that a later release_drop on this drop deletes nothing the job now holds.
    drop->commands.clear();
    drop->inputs.clear();
}

void release_drop(PreparedDrop *drop)
{
    for (Command *command : drop->commands) {
        CommandSampleTransport *sample = static_cast<CommandSampleTransport *>(command);
        if (*sample->getTemporaryFile())
            unlink(sample->getTemporaryFile());
        delete command;
    }
    drop->commands.clear();
    drop->inputs.clear();
}
