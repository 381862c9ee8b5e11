#include "plan/plan.h"

#include "converter/converter.h"
#include "encoder/sample_stream.h"
#include "transporter/transporter.h"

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
class PlanLoader : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

bool isSample(const StreamData &item)
{
    return item.type == SamplePlain || item.type == SampleCompressed;
}

} // namespace

double PlanEntry::seconds() const
{
    return static_cast<double>(frames) / Transporter::OutputSampleRate;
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

double Plan::transferSeconds() const
{
    return static_cast<double>(transferFrames) / Transporter::OutputSampleRate;
}

std::string Plan::summary() const
{
    const int count = sentCount();
    char text[128];
    snprintf(text, sizeof text, "%d %s \u00b7 %s \u00b7 %s", count, count == 1 ? "sample" : "samples",
             plan_format_bytes(totalBytes).c_str(), plan_format_time(transferSeconds()).c_str());
    return text;
}

std::string Plan::memoryWarning() const
{
    if (fits())
        return std::string();
    char text[256];
    snprintf(text, sizeof text, "%s of samples is more than the sampler's memory of %s.",
             plan_format_bytes(totalBytes).c_str(), plan_format_bytes(memoryBytes).c_str());
    return text;
}

namespace {

// Loads one input as the job's conversion would and counts the frames it adds.
void planEntry(const PlanInput &input, PlanEntry *entry)
{
    entry->slot = input.slot;
    entry->file = input.file;
    entry->reason = input.reason;
    if (!input.command)
        return;
    PlanLoader loader;
    const char *text = input.command->getCommandText();
    StreamData item;
    const char *refusal = nullptr;
    if (loader.analayze_commandline(1, &text, &item, &refusal) != 1) {
        if (entry->reason.empty())
            entry->reason = refusal ? refusal : "could not be read";
        return;
    }
    uint32_t frames = 0;
    const EncodeStatus status = SampleStream_Count(&item, 1, &frames);
    if (status == StatusOk && !Signal_StreamFits(frames)) {
        entry->reason = kReasonStreamTooLong;
    } else if (status == StatusOk) {
        entry->sent = true;
        entry->frames = frames - SampleStreamTrailerFrames;
        entry->bytes = item.size;
        entry->sampleRate = isSample(item) ? item.sampleRate : 0;
    } else {
        entry->reason = "refused by the encoder (" + std::to_string(status) + ")";
    }
    Converter::free_streamdata(&item, 1);
}

} // namespace

Plan plan_job(const std::vector<PlanInput> &inputs, uint64_t memoryBytes)
{
    Plan plan;
    plan.memoryBytes = memoryBytes;
    plan.files.resize(inputs.size());
    // Inputs are independent: loading and counting them (the compressor's analysis, most
    // of the work) is spread over the cores.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < inputs.size();)
            planEntry(inputs[i], &plan.files[i]);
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
        if (!Signal_StreamFits(frames + entry.frames)) {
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
