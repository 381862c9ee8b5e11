// `vorlane-cli plan` against `vorlane-cli send --no-play` for the same 100 files of 2 s:
// the plan loads and counts what the job would send, the job also generates and writes
// the whole signal. And `send --kit` of a kit of the same files that the record says the
// sampler holds already, against `plan --kit --all` of it: the unchanged kit is prepared
// to be compared, and nothing more. Each call is timed as the user runs it, as a process
// of its own. And the read of that record of 100 samples, which the window does on its
// GUI thread at each look at another slot. And how soon a plan ends after a stop. And
// what the compression depth saves of one kit's transfer, and what a time budget costs
// the plan.
#include "commands/commands.h"
#include "commands/tempfile.h"
#include "diagnostics/diagnostics.h"
#include "drop/drop.h"
#include "plan/plan.h"
#include "record/record.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 100;
constexpr uint32_t kFrames = 2 * 44100;

// A 44.1 kHz mono 16-bit WAV of a tone under a little noise, 2 seconds unless told.
void writeSource(const std::string &path, uint32_t seed, uint32_t frames = kFrames)
{
    FILE *file = fopen(path.c_str(), "wb");
    const uint32_t dataBytes = frames * 2;
    const uint32_t header[] = {0x46464952, 36 + dataBytes, 0x45564157, 0x20746d66, 16,
                               0x00010001, 44100, 44100 * 2, 0x00100002, 0x61746164, dataBytes};
    fwrite(header, sizeof header, 1, file);
    uint32_t state = seed;
    for (uint32_t i = 0; i < frames; i++) {
        state = state * 1664525u + 1013904223u;
        const int16_t sample = static_cast<int16_t>((i % 100) * 200 - 10000 + (state >> 26));
        fwrite(&sample, 2, 1, file);
    }
    fclose(file);
}

class Sources
{
public:
    explicit Sources(int count = kFiles, uint32_t frames = kFrames)
    {
        char pattern[] = "/tmp/vorlane-bench-plan-XXXXXX";
        dir = mkdtemp(pattern);
        for (int i = 0; i < count; i++) {
            files.push_back(dir + "/s" + std::to_string(i) + ".wav");
            writeSource(files.back(), i + 1, frames);
        }
    }
    ~Sources() { std::filesystem::remove_all(dir); }

    std::string dir;
    std::vector<std::string> files;
};

// Runs the tool with stdout into a file and returns that output.
std::string runTool(const std::vector<std::string> &args, const std::string &outPath)
{
    std::vector<char *> argv;
    std::string tool = VORLANE_CLI;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(outPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_Plan100Files(benchmark::State &state)
{
    static Sources sources;
    std::vector<std::string> args = {"plan", "--json"};
    args.insert(args.end(), sources.files.begin(), sources.files.end());
    for (auto _ : state) {
        const std::string out = runTool(args, sources.dir + "/out.txt");
        if (out.find("\"transferFrames\"") == std::string::npos)
            state.SkipWithError("no plan");
    }
}
BENCHMARK(BM_Plan100Files)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SendNoPlay100Files(benchmark::State &state)
{
    static Sources sources;
    std::vector<std::string> args = {"send", "--no-play"};
    args.insert(args.end(), sources.files.begin(), sources.files.end());
    for (auto _ : state) {
        const std::string out = runTool(args, sources.dir + "/out.txt");
        // The stream's path is the last line; the file is the caller's.
        const size_t end = out.find_last_not_of('\n');
        const size_t start = out.rfind('\n', end);
        const std::string stream = out.substr(start == std::string::npos ? 0 : start + 1, end - start);
        if (unlink(stream.c_str()) != 0)
            state.SkipWithError("no stream written");
    }
}
BENCHMARK(BM_SendNoPlay100Files)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same files as a kit of slots 0..99, and a record of this benchmark's own that says
// the sampler holds each of them as the kit would send it.
class RecordedKit
{
public:
    RecordedKit()
    {
        setenv("XDG_STATE_HOME", (sources.dir + "/state").c_str(), 1);
        kit = sources.dir + "/kit.toml";
        std::ofstream text(kit);
        text << "[slots]\n";
        for (int i = 0; i < kFiles; i++)
            text << i << " = \"s" << i << ".wav\"\n";
        text.close();
        std::vector<std::unique_ptr<CommandSampleTransport>> sent;
        diagnostics_set_sinks(nullptr, nullptr); // the preparations' notes
        for (int i = 0; i < kFiles; i++)
            sent.push_back(std::make_unique<CommandSampleTransport>(i, sources.files[i], IMPORTER_MODE_DEFAULT));
        recorded = record_change(record_path(), [&sent](SamplerRecord *record) {
            for (const auto &command : sent)
                record->slot[command->getNumber()] = RecordSlot{RECORD_SAMPLE, command->getSample()};
        }) == RECORD_OK;
        diagnostics_set_sinks(stdout, stderr);
        tempfile_cleanup();
    }

    Sources sources;
    std::string kit;
    bool recorded = false;
};

RecordedKit &recordedKit()
{
    static RecordedKit kit;
    return kit;
}

void BM_SendUnchangedKit100(benchmark::State &state)
{
    const RecordedKit &kit = recordedKit();
    if (!kit.recorded)
        state.SkipWithError("no record");
    for (auto _ : state) {
        // An unchanged kit leaves no stream to name.
        if (!runTool({"send", "--kit", kit.kit}, kit.sources.dir + "/out.txt").empty())
            state.SkipWithError("a stream was written");
    }
}
BENCHMARK(BM_SendUnchangedKit100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlanKit100(benchmark::State &state)
{
    const RecordedKit &kit = recordedKit();
    for (auto _ : state) {
        if (runTool({"plan", "--json", "--kit", kit.kit, "--all"}, kit.sources.dir + "/out.txt").find("\"fitRate\"") ==
            std::string::npos)
            state.SkipWithError("no plan");
    }
}
BENCHMARK(BM_PlanKit100)->Unit(benchmark::kMillisecond)->Iterations(3);

// The kit whose transfer the depth benchmarks weigh: VORLANE_BENCH_KIT when it names one
// (a real kit of the machine's, to measure what a musician's kit gains), else the 100
// files of 2 s above.
std::string depthKit()
{
    const char *kit = getenv("VORLANE_BENCH_KIT");
    return kit && *kit ? kit : recordedKit().kit;
}

// The seconds of a plan's transfer, from its JSON; negative when there is none.
double transferSeconds(const std::string &json)
{
    const size_t at = json.find("\"transferSeconds\": ");
    return at == std::string::npos ? -1 : atof(json.c_str() + at + 19);
}

// One kit's transfer at 16, 12 and 8 bits (the counter transfer_s, and its share of the
// 16-bit one), each plan timed as the user runs it: at a lower depth the plan compresses
// at that depth, as the send would.
void BM_KitTransferAtDepth(benchmark::State &state)
{
    const std::string kit = depthKit();
    const std::string out = recordedKit().sources.dir + "/out.txt";
    const std::string bits = std::to_string(state.range(0));
    static const double at16 = transferSeconds(runTool({"plan", "--json", "--kit", kit, "--all"}, out));
    double seconds = -1;
    for (auto _ : state)
        seconds = transferSeconds(runTool({"plan", "--json", "--kit", kit, "--all", "--bits", bits}, out));
    if (seconds < 0 || at16 <= 0)
        state.SkipWithError("no plan");
    state.counters["transfer_s"] = seconds;
    state.counters["of_16_bits"] = seconds / at16;
}
BENCHMARK(BM_KitTransferAtDepth)->Arg(16)->Arg(12)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same kit planned against a budget that not even 8 bits keeps to: the plan counts
// the kit at every depth from 15 down, then finds the rate.
void BM_KitWithinTooShortABudget(benchmark::State &state)
{
    const std::string kit = depthKit();
    const std::string out = recordedKit().sources.dir + "/out.txt";
    for (auto _ : state) {
        if (runTool({"plan", "--json", "--kit", kit, "--all", "--within", "0:01"}, out).find("\"fitBits\": null") ==
            std::string::npos)
            state.SkipWithError("no plan, or a depth that keeps to a second");
    }
}
BENCHMARK(BM_KitWithinTooShortABudget)->Unit(benchmark::kMillisecond)->Iterations(3);

// How long the plan of 10 prepared files of a minute takes to end once a stop has come
// (Ctrl-C while a send was preparing its files): the contract gives a stop 250 ms in any
// phase, and the plan's reading of every file was most of it.
void BM_PlanAfterAStop(benchmark::State &state)
{
    static Sources sources(10, 60 * 44100);
    diagnostics_set_sinks(nullptr, nullptr);
    const std::atomic<bool> stopped{true};
    for (auto _ : state) {
        state.PauseTiming();
        PreparedDrop drop = drop_prepare(sources.files, 0, IMPORTER_MODE_DEFAULT, {}, SignalMaxBits);
        state.ResumeTiming();
        const Plan plan = plan_job(drop.inputs, RecordMemoryBytesDefault, &stopped);
        state.PauseTiming();
        if (plan.sentCount() != 0)
            state.SkipWithError("the plan went on after the stop");
        drop_release(&drop);
        state.ResumeTiming();
    }
    diagnostics_set_sinks(stdout, stderr);
    tempfile_cleanup();
}
BENCHMARK(BM_PlanAfterAStop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadRecord100(benchmark::State &state)
{
    if (!recordedKit().recorded)
        state.SkipWithError("no record");
    SamplerRecord record;
    for (auto _ : state) {
        if (record_read(record_path(), &record) != RECORD_OK || record.usedBytes() == 0)
            state.SkipWithError("the record was not read");
    }
}
BENCHMARK(BM_ReadRecord100)->Unit(benchmark::kMicrosecond);

} // namespace
