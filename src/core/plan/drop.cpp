#include "plan/drop.h"

#include <unistd.h>

PreparedDrop prepare_drop(const std::vector<std::string> &files, int firstSlot,
                          CommandSampleTransport::PreProcessorType mode, const IMPORTER_FIT &fit,
                          const std::function<bool(int, int)> &progress)
{
    PreparedDrop drop;
    int slot = firstSlot;
    const int total = static_cast<int>(files.size());
    for (int i = 0; i < total; ++i) {
        PlanInput input;
        input.file = files[i];
        if (importer_accepts_name(files[i].c_str())) {
            CommandSampleTransport *command = new CommandSampleTransport(slot, files[i], mode, fit);
            drop.commands.push_back(command);
            input.command = command;
            input.slot = slot++;
            if (command->getFailure())
                input.reason = std::string("cannot be prepared: ") + command->getFailure();
        } else {
            input.reason = "not a sound file (by its name)";
        }
        drop.inputs.push_back(input);
        if (progress && !progress(i + 1, total))
            break;
    }
    return drop;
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
