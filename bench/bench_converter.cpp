/*
 * Times one full run of the converter's command driver on a freshly written 10-second WAV in a
 * temporary directory. Each iteration feeds the same three-entry argument list to
 * `commandProcess`, with standard output sent to /dev/null while it runs. The files and the
 * directory are removed afterwards.
 */
#include "converter/converter.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Empty overrides of the three progress callbacks keep reporting out of the timed work.
class QuietConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

// A 10-second 44.1 kHz mono 16-bit source: a tone with a little noise.
std::string writeSource(const std::string &dir)
{
    const uint32_t frames = 441000;
    std::vector<uint8_t> wav(44 + frames * 2);
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0,
                                'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::copy(header, header + 44, wav.begin());
    // Fills the two size fields left zero in the header; for 441000 frames that is 882036 at
    // offset 4 and 882000 at offset 40.
    Converter::set_32Bit_value(wav.data() + 4, 36 + frames * 2);
    Converter::set_32Bit_value(wav.data() + 40, frames * 2);
    std::mt19937 random(3);
    for (uint32_t i = 0; i < frames; ++i) {
        // The noise term `random() % 33 - 16` spans -16..16, so the peak of 12016 stays within
        // int16_t.
        const int16_t s = static_cast<int16_t>(12000 * std::sin(i * 0.031) + static_cast<int>(random() % 33) - 16);
        // Low byte first, then high byte.
        wav[44 + 2 * i] = static_cast<uint8_t>(s);
        wav[45 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    }
    const std::string path = dir + "/source.wav";
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(wav.data(), 1, wav.size(), file);
    fclose(file);
    return path;
}

void BM_CommandProcessTenSecondSample(benchmark::State &state)
{
    char dir[] = "/tmp/vorlane-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string source = writeSource(dir);
    const std::string out = std::string(dir) + "/stream.wav";
    const std::string text = "s0c16:" + source;
    const char *argv[] = {"bench", out.c_str(), text.c_str()};
    QuietConverter converter;
    // The driver prints its diagnostics on standard output; keep them out of the report.
    fflush(stdout);
    // The saved descriptor lets fd 1 be restored after the loop; each flush keeps buffered text
    // from landing on the wrong target.
    const int saved = dup(1);
    FILE *null = freopen("/dev/null", "w", stdout);
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.commandProcess(3, argv));
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    (void)null;
    // Both files go before `rmdir`, which only removes an empty directory.
    unlink(out.c_str());
    unlink(source.c_str());
    rmdir(dir);
}
BENCHMARK(BM_CommandProcessTenSecondSample)->Unit(benchmark::kMillisecond);

} // namespace
