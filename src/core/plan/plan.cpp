#include "plan/plan.h"

#include "commands/commands.h"
#include "converter/converter.h"
#include "encoder/sample_stream.h"

#include <algorithm>
#include <atomic>
#include <math.h>
#include <stdio.h>
#include <thread>

namespace {

// Why an item that the encoder counts is left out: its stream would be longer than one
// WAV file holds (SignalStreamMaxFrames), alone or with the items before it.
const char kReasonStreamTooLong[] = "too long for one send: its stream alone would pass 4 GiB of WAV";
const char kReasonJobTooLong[] = "with the files before it the stream would pass 4 GiB of WAV: send it in another job";

// The conversion driver's loading, without its listener: nothing is being converted.
// A stop request ends a long compression.
class PlanLoader : public Converter
{
public:
    explicit PlanLoader(const std::atomic<bool> *cancel) : cancel(cancel) {}
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
    bool convertCancelled() override { return cancel && *cancel; }

private:
    const std::atomic<bool> *cancel;
};

bool isSample(const StreamData &item)
{
    return item.type == SamplePlain || item.type == SampleCompressed;
}

// The most frames the plan's stream takes with every prepared sample resampled to
// `rate`, whatever its depth: each counted as the signal's most for its bytes.
uint64_t framesAtMostAtRate(const Plan &plan, uint32_t rate)
{
    uint64_t frames = SampleStreamTrailerFrames;
    for (const PlanEntry &entry : plan.files) {
        if (!entry.sent)
            continue;
        frames += entry.sourceRate ? signal_sample_item_max_frames(
                                         2 * importer_prepared_frames(entry.fittedFrames, entry.sourceRate, rate, entry.mode))
                                   : entry.frames;
    }
    return frames;
}

} // namespace

double PlanEntry::seconds() const
{
    return static_cast<double>(frames) / SignalStreamRate;
}

double PlanEntry::duration() const
{
    return sampleRate ? static_cast<double>(bytes / 2) / sampleRate : 0.0;
}

int Plan::sentCount() const
{
    int count = 0;
    for (const PlanEntry &entry : files)
        count += entry.sent ? 1 : 0;
    return count;
}

bool Plan::fitsTime() const
{
    return withinSeconds == 0 || transferFrames <= uint64_t{withinSeconds} * SignalStreamRate;
}

uint32_t Plan::timeRate() const
{
    const bool keeps = withinSeconds && fitRate && framesAtMostAtRate(*this, fitRate) <= uint64_t{withinSeconds} * SignalStreamRate;
    return keeps ? fitRate : 0;
}

std::string Plan::timeWarning() const
{
    if (fitsTime())
        return std::string();
    std::string warning = "The transfer takes " + plan_format_time(transferSeconds()) + ", more than the time budget of " +
                          plan_format_time(withinSeconds) + ".";
    char text[160];
    if (fitBits)
        snprintf(text, sizeof text, " At %d bits it would take %s.", fitBits,
                 plan_format_time(static_cast<double>(fitBitsFrames) / SignalStreamRate).c_str());
    else if (timeRate())
        snprintf(text, sizeof text, " Not even 8 bits is enough; at a rate of %u Hz it would be, at any depth.", fitRate);
    else
        snprintf(text, sizeof text, " Not even 8 bits is enough.");
    return warning + text;
}

int Plan::bits() const
{
    int lowest = SignalMaxBits;
    for (const PlanEntry &entry : files)
        lowest = entry.sent && entry.bits ? std::min(lowest, static_cast<int>(entry.bits)) : lowest;
    return lowest;
}

double Plan::transferSeconds() const
{
    return static_cast<double>(transferFrames) / SignalStreamRate;
}

int Plan::sentErases() const
{
    int count = 0;
    for (const PlanEntry &entry : files)
        count += entry.sent && entry.slot >= 0 && entry.file.empty() ? 1 : 0;
    return count;
}

std::string Plan::summary() const
{
    const int erases = sentErases();
    const int samples = sentCount() - erases;
    std::string what;
    if (samples > 0 || erases == 0)
        what = std::to_string(samples) + (samples == 1 ? " sample" : " samples");
    if (erases > 0)
        what += (what.empty() ? "" : " and ") + std::to_string(erases) + (erases == 1 ? " erase" : " erases");
    char text[128];
    snprintf(text, sizeof text, "%s \u00b7 %s \u00b7 %s", what.c_str(), plan_format_bytes(totalBytes).c_str(),
             plan_format_time(transferSeconds()).c_str());
    return text;
}

std::string Plan::memoryWarning() const
{
    if (fits())
        return std::string();
    char text[256];
    if (otherSlotsBytes == 0)
        snprintf(text, sizeof text, "%s of samples is more than the sampler's memory of %s.",
                 plan_format_bytes(totalBytes).c_str(), plan_format_bytes(memoryBytes).c_str());
    else
        snprintf(text, sizeof text, "%s of samples and the %s the other slots hold are more than the sampler's memory of %s.",
                 plan_format_bytes(totalBytes).c_str(), plan_format_bytes(otherSlotsBytes).c_str(),
                 plan_format_bytes(memoryBytes).c_str());
    std::string warning = text;
    if (fitRate) {
        snprintf(text, sizeof text, " At a rate of %u Hz they would fit.", fitRate);
        warning += text;
    }
    return warning;
}

namespace {

// Loads one input as the job's conversion would (the command keeps what it loaded, for
// the job) and counts the frames it adds.
void planEntry(const PlanInput &input, const std::atomic<bool> *cancel, PlanEntry *entry)
{
    entry->slot = input.slot;
    entry->file = input.file;
    entry->reason = input.reason;
    if (!input.command)
        return;
    PlanLoader loader(cancel);
    const int loaded = loader.load({input.command});
    const SampleStreamItem *ready = input.command->readyItem();
    if (!ready) {
        if (entry->reason.empty())
            entry->reason = input.command->refusal() ? input.command->refusal()
                                                     : "refused by the encoder (" + std::to_string(loaded) + ")";
        return;
    }
    if (!signal_stream_fits(uint64_t{SampleStream_ReadyFrames(ready)} + SampleStreamTrailerFrames)) {
        entry->reason = kReasonStreamTooLong;
        return;
    }
    const StreamData &item = input.command->loadedItem();
    entry->sent = true;
    entry->frames = SampleStream_ReadyFrames(ready);
    entry->bytes = item.size;
    entry->sampleRate = isSample(item) ? item.sampleRate : 0;
    entry->bits = item.type == SampleCompressed ? item.compressionBits : 0;
    if (const auto *sample = dynamic_cast<const CommandSampleTransport *>(input.command)) {
        entry->fittedFrames = sample->getReport().fitted_frames;
        entry->sourceRate = sample->getReport().source_rate;
        entry->mode = sample->getMode();
    }
}

} // namespace

Plan plan_job(const std::vector<PlanInput> &inputs, uint64_t memoryBytes, const std::atomic<bool> *cancel)
{
    Plan plan;
    plan.memoryBytes = memoryBytes;
    plan.files.resize(inputs.size());
    // Inputs are independent: loading and counting them (the compressor's analysis, most
    // of the work) is spread over the cores.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < inputs.size();)
            planEntry(inputs[i], cancel, &plan.files[i]);
    };
    const size_t helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1, inputs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();

    // The encoder's count for a batch is the sum of its items' and the trailer gap. A job
    // sends at most as many items as it takes, and no stream longer than the longest: an
    // item that would carry it past is left out, and the items after it still go.
    int items = 0;
    uint64_t frames = SampleStreamTrailerFrames;
    for (PlanEntry &entry : plan.files) {
        if (!entry.sent)
            continue;
        if (items == Converter::ConverterMaxItems) {
            entry = PlanEntry{entry.slot, entry.file, false, "more items than one job sends"};
            continue;
        }
        if (!signal_stream_fits(frames + entry.frames)) {
            entry = PlanEntry{entry.slot, entry.file, false, kReasonJobTooLong};
            continue;
        }
        items++;
        frames += entry.frames;
        plan.totalBytes += entry.slot >= 0 ? entry.bytes : 0;
    }
    plan.transferFrames = items ? static_cast<uint32_t>(frames) : 0;
    return plan;
}

namespace {

// What the sampler would hold with every prepared sample of the plan at this rate.
uint64_t bytesAtRate(const Plan &plan, uint32_t rate)
{
    uint64_t bytes = plan.otherSlotsBytes;
    for (const PlanEntry &entry : plan.files) {
        if (!entry.sent || entry.slot < 0)
            continue;
        bytes += entry.sourceRate
                     ? 2 * importer_prepared_frames(entry.fittedFrames, entry.sourceRate, rate, entry.mode)
                     : entry.bytes;
    }
    return bytes;
}

} // namespace

void plan_weigh(Plan *plan, const SamplerRecord &record)
{
    bool replaced[SignalSlots] = {};
    bool everySlot = false; // an all-data image
    for (const PlanEntry &entry : plan->files) {
        if (entry.sent && entry.slot < 0)
            everySlot = true;
        else if (entry.sent)
            replaced[entry.slot] = true;
    }
    SamplerRecord others = record;
    for (int slot = 0; slot < SignalSlots; ++slot) {
        if (everySlot || replaced[slot])
            others.slot[slot] = RecordSlot{RECORD_EMPTY, {}};
    }
    plan->otherSlotsBytes = others.usedBytes();
    plan->unknownSlots = others.unknownSlots();
    plan->fitRate = 0;
    // The bytes grow with the rate, so the highest rate that fits is found by halving.
    uint32_t low = IMPORTER_RATE_MIN;
    uint32_t high = IMPORTER_RATE_MAX;
    if (plan->fits() || bytesAtRate(*plan, low) > plan->memoryBytes)
        return;
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (bytesAtRate(*plan, middle) <= plan->memoryBytes)
            low = middle;
        else
            high = middle - 1;
    }
    plan->fitRate = low;
}

double plan_noise_floor_db(int bits)
{
    return 20.0 * log10(ldexp(1.0, -bits));
}

namespace {

// The frames of an item of the plan sent at `bits`: the encoder's count of its loaded
// sample at that depth (the trailer aside), or what the plan counted for any other item.
uint64_t entryFramesAtBits(const PlanEntry &entry, const PlanInput &input, int bits)
{
    if (!entry.bits || !input.command)
        return entry.frames;
    StreamData item = input.command->loadedItem();
    item.compressionBits = static_cast<uint32_t>(bits);
    uint32_t frames = 0;
    if (SampleStream_Count(&item, 1, &frames) != StatusOk)
        return UINT32_MAX; // cannot be counted: taken as too long for any budget
    return frames - SampleStreamTrailerFrames;
}

// The frames of the plan's stream with every sample it sends at `bits`. The samples
// are counted on as many threads as there are cores; 0 when stopped.
uint64_t framesAtBits(const Plan &plan, const std::vector<PlanInput> &inputs, int bits,
                      const std::atomic<bool> *cancel)
{
    std::vector<uint64_t> frames(plan.files.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < plan.files.size();) {
            if (plan.files[i].sent && !(cancel && *cancel))
                frames[i] = entryFramesAtBits(plan.files[i], inputs[i], bits);
        }
    };
    const size_t helpers =
        std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1, plan.files.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (cancel && *cancel)
        return 0;
    uint64_t total = SampleStreamTrailerFrames;
    for (uint64_t each : frames)
        total += each;
    return total;
}

} // namespace

void plan_budget(Plan *plan, const std::vector<PlanInput> &inputs, uint32_t withinSeconds,
                 const std::atomic<bool> *cancel)
{
    plan->withinSeconds = withinSeconds;
    plan->fitBits = 0;
    plan->fitBitsFrames = 0;
    if (plan->fitsTime() || inputs.size() != plan->files.size())
        return;
    const uint64_t budget = uint64_t{withinSeconds} * SignalStreamRate;
    int highest = 0;
    for (const PlanEntry &entry : plan->files)
        highest = entry.sent ? std::max(highest, static_cast<int>(entry.bits)) : highest;
    // The depth that keeps to the budget is looked for from the top down: the first
    // found is the highest, and a budget missed by a little is found after one count.
    for (int bits = highest - 1; bits >= SignalMinBits; --bits) {
        const uint64_t frames = framesAtBits(*plan, inputs, bits, cancel);
        if (frames == 0)
            return;
        if (frames <= budget) {
            plan->fitBits = bits;
            plan->fitBitsFrames = static_cast<uint32_t>(frames);
            return;
        }
    }
    // No depth is enough: the rate, found by halving as for the memory, as both the
    // frames and the bytes grow with it.
    const auto keeps = [&](uint32_t rate) {
        return framesAtMostAtRate(*plan, rate) <= budget && bytesAtRate(*plan, rate) <= plan->memoryBytes;
    };
    uint32_t low = IMPORTER_RATE_MIN;
    uint32_t high = IMPORTER_RATE_MAX;
    if (!keeps(low))
        return; // no rate either: the memory's stays
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (keeps(middle))
            low = middle;
        else
            high = middle - 1;
    }
    plan->fitRate = low;
}

std::string plan_format_time(double seconds)
{
    const long total = lround(seconds);
    char text[32];
    if (total >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string plan_format_bytes(uint64_t bytes)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}
