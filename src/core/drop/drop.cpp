#include "drop/drop.h"

#include "job/process_thread.h"
#include "importer/importer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

bool drop_accepts_name(const std::string &path)
{
    // A URL that names no local file is not one either.
    return path.find("://") == std::string::npos && importer_accepts_name(path.c_str());
}

namespace {

// Decides one file of the drop: left out with its reason, or prepared into its command.
void prepareInput(const DropItem &item, bool stopped, const std::atomic<bool> *cancel, PlanInput *input)
{
    const std::string &file = item.file;
    const int slot = item.slot;
    input->file = file;
    input->slot = slot;
    if (stopped) {
        input->reason = "stopped";
    } else if (slot > DropLastSlot) {
        input->reason = "past slot 99";
    } else if (file.empty()) {
        input->command = new CommandSampleErase(slot);
    } else if (!drop_accepts_name(file)) {
        input->reason = "not a sound file by its name";
    } else {
        CommandSampleTransport *command = new CommandSampleTransport(slot, file, item.mode, item.fit, item.bits, cancel);
        input->command = command;
        input->reason = command->getFailure();
    }
}

} // namespace

PreparedDrop drop_prepare(const std::vector<std::string> &files, int firstSlot, int mode, const ImporterFit &fit,
                          int bits, const std::function<bool(int, int)> &progress, const std::atomic<bool> *cancel)
{
    std::vector<DropItem> items;
    for (const std::string &file : files)
        items.push_back({file, firstSlot + static_cast<int>(items.size()), mode, fit, bits});
    return drop_prepare_items(items, progress, cancel);
}

PreparedDrop drop_prepare_items(const std::vector<DropItem> &items, const std::function<bool(int, int)> &progress,
                                const std::atomic<bool> *cancel)
{
    PreparedDrop drop;
    const int total = static_cast<int>(items.size());
    drop.inputs.resize(items.size());
    // The files are independent: they are prepared on as many threads as there are
    // cores, while this thread tells the progress in the order the files get done.
    std::atomic<int> next{0};
    std::atomic<bool> halted{false}; // progress said stop
    std::mutex guard;
    std::condition_variable fileDone;
    int done = 0;
    auto work = [&] {
        for (int i; (i = next++) < total;) {
            const bool stopped = halted || (cancel && *cancel);
            prepareInput(items[i], stopped, cancel, &drop.inputs[i]);
            std::lock_guard<std::mutex> lock(guard);
            done++;
            fileDone.notify_one();
        }
    };
    const int threadCount = std::min(std::max(1, static_cast<int>(std::thread::hardware_concurrency())), total);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(work);
    for (int reported = 0; reported < total;) {
        std::unique_lock<std::mutex> lock(guard);
        fileDone.wait(lock, [&] { return done > reported; });
        const int now = done;
        lock.unlock();
        for (; reported < now; ++reported) {
            if (progress && !progress(reported + 1, total))
                halted = true;
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const PlanInput &input : drop.inputs) {
        if (input.command)
            drop.commands.push_back(input.command);
    }
    return drop;
}

void drop_give(PreparedDrop *drop, ProcessThread *job)
{
    // In the drop's order, so that the account lists the files as they were given; a
    // command whose file could not be prepared goes to the account through the job.
    for (const PlanInput &input : drop->inputs) {
        if (input.command)
            job->add(input.command);
        else if (!input.unchanged)
            job->leaveOut(input.file, input.slot, input.reason);
    }
    drop->commands.clear();
    drop->inputs.clear();
}

namespace {

// Removes a command's prepared file (a kit's erase has none) and deletes it.
void releaseCommand(Command *command)
{
    CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
    if (sample && *sample->getTemporaryFile())
        unlink(sample->getTemporaryFile());
    delete command;
}

} // namespace

void drop_follow_plan(PreparedDrop *drop, const Plan &plan)
{
    drop->commands.clear();
    for (size_t i = 0; i < drop->inputs.size(); ++i) {
        PlanInput &input = drop->inputs[i];
        if (input.command && !plan.files[i].sent) {
            releaseCommand(input.command);
            input.command = nullptr;
            input.reason = plan.files[i].reason;
        }
        if (input.command)
            drop->commands.push_back(input.command);
    }
}

void drop_release(PreparedDrop *drop)
{
    for (Command *command : drop->commands)
        releaseCommand(command);
    drop->commands.clear();
    drop->inputs.clear();
}

Plan drop_plan(PreparedDrop *drop, const SamplerRecord &record, uint64_t memoryBytes, uint32_t withinSeconds,
               const std::atomic<bool> *cancel)
{
    Plan plan = plan_job(drop->inputs, memoryBytes, cancel);
    plan_weigh(&plan, record);
    plan_budget(&plan, drop->inputs, withinSeconds, cancel);
    drop_follow_plan(drop, plan);
    return plan;
}

void drop_add(const std::vector<std::string> &files, int firstSlot, int mode, const ImporterFit &fit, int bits,
              ProcessThread *job, const std::atomic<bool> *cancel)
{
    PreparedDrop drop = drop_prepare(files, firstSlot, mode, fit, bits, {}, cancel);
    drop_give(&drop, job);
}
