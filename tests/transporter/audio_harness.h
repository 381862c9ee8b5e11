// Real audio outputs for tests, built from ALSA configurations in a private HOME:
// PortAudio's ALSA host reads ~/.asoundrc when it initialises, so a process that
// starts with HOME pointing there plays into what the test set up.
#ifndef VORLANE_TESTS_AUDIO_HARNESS_H
#define VORLANE_TESTS_AUDIO_HARNESS_H

#include "temp_dir.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

// How much faster than a sound card the fast output takes audio: fast enough for short
// tests, slow enough that a player streaming through its ring keeps ahead of it even
// under a sanitizer.
constexpr double kFastOutputSpeed = 8.0;

// Sends this process's default output into a sink that takes audio kFastOutputSpeed
// times as fast as a sound card and keeps none of it. Must run before the process's
// first audio call; later calls do nothing.
void useFastOutputInThisProcess();

// A FIFO for an ALSA file PCM to write into, drained by a thread of this object at
// speed x 176400 bytes per second (16-bit stereo at 44100 Hz: real time unless told
// otherwise), the way a sound card takes what it is given; what it read is kept unless
// told not to. Players may come and go: only finish ends the drain.
class PacedFifo
{
public:
    explicit PacedFifo(std::string path, double speed = 1.0, bool keep = true);
    ~PacedFifo();
    PacedFifo(const PacedFifo &) = delete;
    PacedFifo &operator=(const PacedFifo &) = delete;

    const std::string &path() const { return path_; }
    // Once the playing process has ended: everything it played, interleaved left, right.
    std::vector<int16_t> finish();

private:
    void drain();

    std::string path_;
    double speed_;
    bool keep_;
    int fifo_ = -1;
    std::atomic<bool> writerGone_{false};
    std::vector<int16_t> samples_;
    std::thread reader_;
};

// The lines of an ALSA configuration for a PCM `name` that converts to 16-bit stereo at
// `rate` and writes into `file` (a PacedFifo's path).
std::string alsaCapture(const std::string &name, const std::string &file, int rate = 44100);

// A default output for child processes that runs like a sound card: a private HOME whose
// .asoundrc makes the default output a capture into a PacedFifo.
class RealtimeSink
{
public:
    explicit RealtimeSink(double speed = 1.0, bool keep = true);

    // The HOME to give to the playing process.
    const std::string &home() const { return dir_.path(); }
    // Once the playing process has ended: everything it played, interleaved left, right.
    std::vector<int16_t> finish() { return fifo_.finish(); }

private:
    TempDir dir_;
    PacedFifo fifo_;
};

// A loopback for what plays an output and records an input at once: a private HOME whose
// .asoundrc makes `default` both an output and an input of ALSA file PCMs. What the output
// plays goes into a FIFO that a thread here takes at `speed` times the rate of a sound
// card, passes through sox with these effects (raw 16-bit stereo at 44100 Hz in and out;
// no effects: untouched) and hands to the input's FIFO, held open at both ends while the
// chain lives so that no open, and no probing of the devices, waits for the other end.
// The input is not frame-exact: ALSA's file PCM reads its input file for all that an
// mmap access offers and keeps only what is committed, and PortAudio offers the whole
// buffer and commits one period of it, so stretches of what was played are lost and
// others repeated. It carries silence and sound as they are, not the data signal.
class LoopbackChain
{
public:
    explicit LoopbackChain(const std::vector<std::string> &effects = {}, double speed = kFastOutputSpeed);
    ~LoopbackChain();
    LoopbackChain(const LoopbackChain &) = delete;
    LoopbackChain &operator=(const LoopbackChain &) = delete;

    // The HOME to give to the process that plays and records.
    const std::string &home() const { return dir_.path(); }

private:
    void run();

    TempDir dir_;
    double speed_;
    int played_ = -1;   // what the output plays, read here
    int input_ = -1;    // what the input reads, written here (and held open for reading)
    int recorded_ = -1; // what the input records, drained here
    pid_t sox_ = -1;
    int toSox_ = -1;
    int fromSox_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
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
    // When not negative: killSignal this many milliseconds after the start: SIGKILL as a
    // crash would, SIGINT as Ctrl-C.
    int killAfterMilliseconds = -1;
    int killSignal = SIGKILL;
};

// Runs vorlane-cli (VORLANE_CLI in the environment) with these arguments to its end.
CliRun runCli(const std::vector<std::string> &args, const CliOptions &options);

// Whether this system gives a pseudo-terminal for CliOptions::terminal: a chroot without
// devpts mounted on /dev/pts gives none.
bool pseudoTerminalAvailable();

// Stream WAV samples (interleaved) and what the audio layer keeps of one of them.
std::vector<int16_t> noiseSamples(size_t frames, uint32_t seed);
float storedValue(int16_t sample);

#endif
