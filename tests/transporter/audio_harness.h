// Real audio outputs for tests, built from ALSA configurations in a private HOME:
// PortAudio's ALSA host reads ~/.asoundrc when it initialises, so a process that
// starts with HOME pointing there plays into what the test set up.
#ifndef VORLANE_TESTS_AUDIO_HARNESS_H
#define VORLANE_TESTS_AUDIO_HARNESS_H

#include "temp_dir.h"

#include <atomic>
#include <functional>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

// Sends this process's default output into ALSA's null PCM, which takes audio as fast
// as it comes. Must run before the process's first audio call; later calls do nothing.
void useNullOutputInThisProcess();

// A default output for child processes that runs in real time like a sound card: the
// audio is converted to 16-bit stereo at 44100 Hz and written into a FIFO that this
// object drains at 176400 bytes per second, keeping what it read.
class RealtimeSink
{
public:
    RealtimeSink();
    ~RealtimeSink();
    RealtimeSink(const RealtimeSink &) = delete;
    RealtimeSink &operator=(const RealtimeSink &) = delete;

    // The HOME to give to the playing process.
    const std::string &home() const { return dir_.path(); }
    // Once the playing process has ended: everything it played, interleaved left, right.
    std::vector<int16_t> finish();

private:
    void drain();

    TempDir dir_;
    int fifo_ = -1;
    std::atomic<bool> writerGone_{false};
    std::vector<int16_t> samples_;
    std::thread reader_;
};

// Sends this process's default output into the sink, which then takes it in real time.
// Must come before the process's first audio call and any other choice of output;
// false when one was made already.
bool useRealtimeOutputInThisProcess(const RealtimeSink &sink);

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct CliOptions {
    std::vector<std::string> env;  // NAME=value entries added to this process's environment
    bool terminal = false;         // stderr on a pseudo-terminal instead of a pipe
    std::string input = "/dev/null"; // what stdin reads: a file, or a FIFO another thread writes
    // Asked with all of stderr so far whenever more arrives; the first true sends SIGINT.
    std::function<bool(const std::string &err)> interruptWhen;
};

// Runs vorlane-cli (VORLANE_CLI in the environment) with these arguments to its end.
CliRun runCli(const std::vector<std::string> &args, const CliOptions &options);

// Stream WAV samples (interleaved) and what the audio layer keeps of one of them.
std::vector<int16_t> noiseSamples(size_t frames, uint32_t seed);
float storedValue(int16_t sample);

#endif
