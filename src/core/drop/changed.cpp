/*
 * Leaves out drop inputs whose record slot already matches what they would send, and keeps the
 * record's sample paths current.
 */
#include "drop/changed.h"

#include <algorithm>
#include <unistd.h>

namespace {

// Why the record's slot makes the input's command unneeded; "" when it does not.
std::string unchangedReason(const Command *command, const RecordSlot &slot)
{
    // A sample matches only when its preparation left no failure and the slot holds it; an erase
    // only when the slot is empty.
    if (const auto *sample = dynamic_cast<const CommandSampleTransport *>(command)) {
        if (sample->getFailure().empty() && slot.holds(sample->getSample()))
            return "unchanged: slot " + std::to_string(sample->getNumber()) + " holds this sample";
    } else if (const auto *erase = dynamic_cast<const CommandSampleErase *>(command)) {
        if (slot.state == RECORD_EMPTY)
            return "unchanged: slot " + std::to_string(erase->getNumber()) + " is empty";
    }
    return std::string();
}

} // namespace

int drop_leave_unchanged(PreparedDrop *drop, const SamplerRecord &record)
{
    int count = 0;
    for (PlanInput &input : drop->inputs) {
        // Inputs already left out, or with a slot outside the record, are skipped.
        if (!input.command || input.slot < 0 || input.slot >= SignalSlots)
            continue;
        const std::string reason = unchangedReason(input.command, record.slot[input.slot]);
        if (reason.empty())
            continue;
        const auto *sample = dynamic_cast<const CommandSampleTransport *>(input.command);
        // The same sample under another path goes to moved, for drop_keep_newest_paths to record.
        if (sample && sample->getSample().file != record.slot[input.slot].sample.file)
            drop->moved.emplace_back(input.slot, sample->getSample());
        // A one-command drop lets drop_release unlink its prepared file and delete it; erasing it
        // from drop->commands keeps a later release of the drop from touching it again.
        PreparedDrop single;
        single.commands.push_back(input.command);
        drop_release(&single);
        drop->commands.erase(std::find(drop->commands.begin(), drop->commands.end(), input.command));
        input.command = nullptr;
        input.reason = reason;
        input.unchanged = true;
        count++;
    }
    return count;
}

RecordResult drop_keep_newest_paths(const PreparedDrop &drop)
{
    if (drop.moved.empty())
        return RECORD_OK;
    return record_change(record_path(), [&drop](SamplerRecord *record) {
        for (const auto &moved : drop.moved) {
            RecordSlot &slot = record->slot[moved.first];
            // Rechecked inside the change, so a slot that no longer holds the sample keeps its
            // path.
            if (slot.holds(moved.second))
                slot.sample.file = moved.second.file;
        }
    });
}

std::string drop_unchanged_line(int count)
{
    return "unchanged: " + std::to_string(count) + (count == 1 ? " slot" : " slots") +
           ", as the record says the sampler holds " + (count == 1 ? "it" : "them");
}
