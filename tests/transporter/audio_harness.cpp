/*
 * Gives tests real audio devices by writing ALSA configurations into a temporary HOME, so a
 * process started with that HOME plays into FIFOs read here. PacedFifo drains one FIFO on its own
 * thread at a sound card's byte rate scaled by a speed, and on finish decodes what it kept into
 * samples. RealtimeSink pairs such a FIFO with an .asoundrc that routes the default output into
 * it. LoopbackChain links a default output to a default input through FIFOs, with a thread that
 * paces the output, optionally passes it through a sox child, and writes it to the input. runCli
 * spawns the command-line program and collects its stdout and stderr until it exits.
 */
#include "audio_harness.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

// Handed to the sox child and scanned by runCli to copy this process's environment.
extern char **environ;

// Only read by a ThreadSanitizer build: the third-party suppressions for this program.
// Children started by runCli are given the same file.
extern "C" const char *__tsan_default_options()
{
    // The suppressions path is a string literal joined at compile time, so the returned pointer is
    // valid for the whole program.
    return "suppressions=" VORLANE_TSAN_SUPPRESSIONS;
}

namespace {

// 44100 frames per second, times two channels, times two bytes: 176400 bytes per second of real
// time.
constexpr int kBytesPerSecond = 44100 * 2 * 2;

void writeText(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "w");
    fputs(text.c_str(), file);
    fclose(file);
}

// The default PCM converts to what a plain 16-bit stereo card takes and hands it to
// `slave`.
std::string defaultThrough(const std::string &slave)
{
    // The plug type converts whatever the player opens with to S16_LE, 44100 Hz and 2 channels.
    // The slave therefore always receives 4-byte frames at the rate the pacing assumes.
    return "pcm.!default {\n"
           "    type plug\n"
           "    slave {\n"
           "        pcm \"" + slave + "\"\n"
           "        format S16_LE\n"
           "        rate 44100\n"
           "        channels 2\n"
           "    }\n"
           "}\n";
}

void appendAvailable(int fd, std::string *text)
{
    // Callers set fd non-blocking, so the loop ends as soon as read returns 0 at end of input or
    // -1 when nothing is waiting. It never waits for more.
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text->append(buffer, static_cast<size_t>(n));
}

} // namespace

namespace {

// Whether this process's default output has been chosen: PortAudio reads the
// configuration once.
bool outputChosen = false;

} // namespace

void useFastOutputInThisProcess()
{
    // Both output choosers share this flag. Only the first call in a process changes HOME.
    if (outputChosen)
        return;
    outputChosen = true;
    // A function-local static, so its directory and drain thread live until the process exits. The
    // false keep flag stores nothing of what plays.
    static RealtimeSink sink(kFastOutputSpeed, false);
    setenv("HOME", sink.home().c_str(), 1);
}

bool useRealtimeOutputInThisProcess(const RealtimeSink &sink)
{
    // Returns false without touching HOME when either chooser has already run. The caller's sink
    // must outlive all audio played through it.
    if (outputChosen)
        return false;
    outputChosen = true;
    setenv("HOME", sink.home().c_str(), 1);
    return true;
}

std::string alsaCapture(const std::string &name, const std::string &file, int rate)
{
    // Same shape as filePcm, but with a chosen rate and no input file: the plug layer resamples to
    // `rate` before writing raw 16-bit stereo into `file`.
    return "pcm." + name + " {\n    type plug\n    slave {\n        pcm {\n            type file\n"
           "            slave.pcm \"null\"\n            file \"" + file + "\"\n"
           "            format \"raw\"\n        }\n        format S16_LE\n        rate " + std::to_string(rate) +
           "\n        channels 2\n    }\n}\n";
}

PacedFifo::PacedFifo(std::string path, double speed, bool keep) : path_(std::move(path)), speed_(speed), keep_(keep)
{
    // A FIFO of an earlier drain may lie there: this one is new.
    unlink(path_.c_str());
    // unlink first, because mkfifo fails on an existing node.
    mkfifo(path_.c_str(), 0600);
    // Opened before any writer: ALSA's open of the FIFO blocks until a reader is there.
    fifo_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The smallest pipe keeps the writer no more than a page ahead of the pace.
    fcntl(fifo_, F_SETPIPE_SZ, 4096);
    // Started last, after fifo_ is open, because drain reads fifo_ from its first iteration.
    reader_ = std::thread(&PacedFifo::drain, this);
}

PacedFifo::~PacedFifo()
{
    // Only reached without a finish call: finish joins the thread and leaves it unjoinable, so the
    // thread is never joined twice.
    if (reader_.joinable()) {
        writerGone_ = true;
        reader_.join();
    }
    close(fifo_);
}

std::vector<int16_t> PacedFifo::finish()
{
    // The flag makes drain leave its loop at its next empty read. The join then guarantees
    // samples_ is fully written before it is copied out. A second call would join an unjoinable
    // thread, which std::thread reports by throwing.
    writerGone_ = true;
    reader_.join();
    return samples_;
}

// Reads the FIFO against a byte credit that grows with elapsed time and is capped at one buffer.
// After the loop, it decodes the kept bytes as little-endian 16-bit samples.
void PacedFifo::drain()
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    bool started = false;
    // Bytes the pace allows now. A sound card that was kept from taking audio for a while
    // plays on at its rate afterwards: what it missed is not made up in a burst.
    double credit = sizeof(buffer);
    Clock::time_point last;
    for (;;) {
        size_t want = sizeof(buffer);
        // Pacing begins with the first byte read and stops once writerGone_ is set. After finish,
        // the remainder is read as fast as the FIFO gives it.
        const bool paced = started && !writerGone_;
        if (paced) {
            const Clock::time_point now = Clock::now();
            // At speed 8, a 2 ms gap adds 0.002 × 176400 × 8 = 2822.4 bytes. The cap of 4096 keeps
            // a long gap from becoming a burst.
            credit = std::min<double>(credit + std::chrono::duration<double>(now - last).count() * kBytesPerSecond *
                                                   speed_,
                                      sizeof(buffer));
            last = now;
            // Less than one 4-byte frame is allowed, so it waits 2 ms instead of reading a partial
            // frame.
            if (credit < 4) {
                usleep(2000);
                continue;
            }
            // Rounded down to whole frames: a credit of 2822.4 allows 2820 bytes.
            want = std::min(want, static_cast<size_t>(credit) & ~size_t(3));
        }
        const ssize_t n = read(fifo_, buffer, want);
        if (n > 0) {
            // The clock starts at the first read, so time spent before the player wrote anything
            // adds no credit.
            if (!started)
                last = Clock::now();
            started = true;
            credit -= static_cast<double>(n);
            if (keep_)
                bytes.insert(bytes.end(), buffer, buffer + n);
            continue;
        }
        // Before the player opens the FIFO a read finds no writer either: only the
        // end of the player makes that the end of the audio.
        if (writerGone_ && (n == 0 || errno != EINTR))
            break;
        // read gave 0 (no writer yet, or one that closed) or failed with EAGAIN or EINTR. Another
        // player may open the FIFO later, so it retries.
        usleep(2000);
    }
    // The division drops an odd trailing byte.
    samples_.resize(bytes.size() / 2);
    // Low byte first: bytes 0x34 and 0x12 give 0x1234.
    for (size_t i = 0; i < samples_.size(); i++)
        samples_[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// fifo_ is initialised after dir_, in declaration order, so dir_ already exists when the FIFO's
// path is taken from it.
RealtimeSink::RealtimeSink(double speed, bool keep) : fifo_(dir_.file("capture.fifo"), speed, keep)
{
    // The default output goes through plug into vorlane_capture, a file PCM whose slave is null
    // and which writes raw bytes into the FIFO.
    writeText(dir_.file(".asoundrc"), defaultThrough("vorlane_capture") +
                                          "pcm.vorlane_capture {\n"
                                          "    type file\n"
                                          "    slave.pcm \"null\"\n"
                                          "    file \"" + fifo_.path() + "\"\n"
                                          "    format \"raw\"\n"
                                          "}\n");
}

namespace {

// One frame of 16-bit stereo.
constexpr size_t kFrameBytes = 4;

std::string filePcm(const std::string &name, const std::string &file, const std::string &infile)
{
    // With infile set, the file PCM's capture reads from that file. An empty infile leaves the
    // line out, giving a PCM used only for output.
    return "pcm." + name + " {\n    type plug\n    slave {\n        pcm {\n            type file\n"
           "            slave.pcm \"null\"\n            file \"" + file + "\"\n" +
           (infile.empty() ? "" : "            infile \"" + infile + "\"\n") +
           "            format \"raw\"\n        }\n        format S16_LE\n        rate 44100\n"
           "        channels 2\n    }\n}\n";
}

// Replaces any old node and opens the FIFO non-blocking, so the open does not wait for the other
// end. It then sets the pipe's buffer size.
int makeFifo(const std::string &path, int flags, int size)
{
    unlink(path.c_str());
    mkfifo(path.c_str(), 0600);
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    fcntl(fd, F_SETPIPE_SZ, size);
    return fd;
}

// Writes what `pending` holds in whole frames to fd (which does not block), as far as it
// takes them now; returns the bytes written and keeps the rest.
size_t writeFrames(int fd, std::vector<uint8_t> *pending)
{
    // Rounded down to whole frames: 10 pending bytes give 8 to write, and the other 2 wait for the
    // rest of their frame.
    const size_t whole = pending->size() / kFrameBytes * kFrameBytes;
    size_t done = 0;
    while (done < whole) {
        const ssize_t n = write(fd, pending->data() + done, whole - done);
        // A full non-blocking pipe makes write fail with EAGAIN, which ends the loop with the
        // remainder kept. EINTR tries again.
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // A frame cut by a full pipe goes on with its next write: the reader sees whole frames
    // once both are in.
    pending->erase(pending->begin(), pending->begin() + static_cast<long>(done));
    return done;
}

} // namespace

LoopbackChain::LoopbackChain(const std::vector<std::string> &effects, double speed) : speed_(speed)
{
    // The readers first: an output's open of a FIFO waits for one.
    played_ = makeFifo(dir_.file("played.fifo"), O_RDONLY, 4096);
    recorded_ = makeFifo(dir_.file("recorded.fifo"), O_RDONLY, 65536);
    // Opened for both reading and writing, so the input's reads always find a writer and writes
    // here always find a reader.
    input_ = makeFifo(dir_.file("input.fifo"), O_RDWR, 65536);
    // An asym default: playback goes to loop_out, which writes played.fifo, and capture comes from
    // loop_in, which reads input.fifo and writes recorded.fifo.
    writeText(dir_.file(".asoundrc"),
              "pcm.!default {\n    type asym\n    playback.pcm \"loop_out\"\n    capture.pcm \"loop_in\"\n}\n" +
                  filePcm("loop_out", dir_.file("played.fifo"), "") +
                  filePcm("loop_in", dir_.file("recorded.fifo"), dir_.file("input.fifo")));
    if (!effects.empty()) {
        int in[2];
        int out[2];
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        std::vector<std::string> args = {"sox", "-q", "--buffer", "4096"};
        // The same raw format is given twice: sox takes the first "-" as its input and the second
        // as its output, and the effects follow.
        for (const char *side : {"-", "-"})
            args.insert(args.end(), {"-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", side});
        args.insert(args.end(), effects.begin(), effects.end());
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 leaves the child's stdin and stdout without close-on-exec. The original pipe ends
        // were opened with O_CLOEXEC and close at exec.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawnp(&sox_, "sox", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends, so sox sees end of input once toSox_ is closed.
        close(in[0]);
        close(out[1]);
        toSox_ = in[1];
        fromSox_ = out[0];
        // Non-blocking, so run never waits on sox in either direction.
        fcntl(toSox_, F_SETFL, O_NONBLOCK);
        fcntl(fromSox_, F_SETFL, O_NONBLOCK);
    }
    // Started only after every descriptor is set, because run uses all of them.
    thread_ = std::thread(&LoopbackChain::run, this);
}

LoopbackChain::~LoopbackChain()
{
    // The thread is stopped before any descriptor it uses is closed.
    stop_ = true;
    thread_.join();
    // sox_ stays -1 when there are no effects, so only a spawned sox is closed, killed and reaped.
    if (sox_ > 0) {
        close(toSox_);
        kill(sox_, SIGKILL);
        waitpid(sox_, nullptr, 0);
        close(fromSox_);
    }
    close(played_);
    close(input_);
    close(recorded_);
}

// Each pass reads the paced output, feeds sox and collects its output, writes to the input FIFO,
// and drains the recording. It sleeps 1 ms only when no read got anything.
void LoopbackChain::run()
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> toFilter;
    std::vector<uint8_t> toInput;
    uint8_t buffer[4096];
    bool started = false;
    double credit = sizeof buffer;
    Clock::time_point last;
    while (!stop_) {
        // The output, taken at the pace of a sound card once it plays.
        if (started) {
            const Clock::time_point now = Clock::now();
            credit = std::min<double>(credit + std::chrono::duration<double>(now - last).count() * kBytesPerSecond * speed_,
                                      sizeof buffer);
            last = now;
        }
        // Unlike PacedFifo, pacing never stops. A credit below 4 gives want 0, and the read is
        // skipped. Before the first read, the credit stays at 4096.
        const size_t want = std::min(sizeof buffer, static_cast<size_t>(credit) & ~size_t(3));
        const ssize_t n = want > 0 ? read(played_, buffer, want) : -1;
        if (n > 0) {
            if (!started)
                last = Clock::now();
            started = true;
            credit -= static_cast<double>(n);
            // With sox, output is queued for the filter first; without it, output goes straight to
            // the input.
            std::vector<uint8_t> &next = sox_ > 0 ? toFilter : toInput;
            next.insert(next.end(), buffer, buffer + n);
        }
        ssize_t m = -1;
        if (sox_ > 0) {
            writeFrames(toSox_, &toFilter);
            m = read(fromSox_, buffer, sizeof buffer);
            if (m > 0)
                toInput.insert(toInput.end(), buffer, buffer + m);
        }
        writeFrames(input_, &toInput);
        // What the input records goes nowhere.
        const ssize_t r = read(recorded_, buffer, sizeof buffer);
        // Writes alone do not count as progress; only reads prevent the sleep.
        if (n <= 0 && m <= 0 && r <= 0)
            usleep(1000);
    }
}

namespace {

// A pseudo-terminal's master and its other end, opened; false when there is none.
bool openTerminal(int *master, int *slave)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0)
        return false;
    // grantpt and unlockpt must both succeed before ptsname gives the slave's path.
    const char *name = grantpt(*master) == 0 && unlockpt(*master) == 0 ? ptsname(*master) : nullptr;
    *slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    // On failure, only the master is open, so only the master is closed, and *slave is -1.
    if (*slave < 0) {
        close(*master);
        return false;
    }
    return true;
}

} // namespace

// Opens a pair as a probe and closes both ends.
bool pseudoTerminalAvailable()
{
    int master = -1;
    int slave = -1;
    if (!openTerminal(&master, &slave))
        return false;
    close(slave);
    close(master);
    return true;
}

// Starts the program named by VORLANE_CLI, with stdin from options.input, stdout into a pipe, and
// stderr into a pipe or a pseudo-terminal. It polls at most every 50 ms until the child is reaped.
// If the spawn fails, exitCode stays -1.
CliRun runCli(const std::vector<std::string> &args, const CliOptions &options)
{
    CliRun run;
    const char *cli = getenv("VORLANE_CLI");
    if (!cli) {
        ADD_FAILURE() << "VORLANE_CLI names no program; run the tests through ctest";
        return run;
    }
    // This environment, less what options.env sets, and ThreadSanitizer's options.
    std::vector<std::string> env = options.env;
    const char *tsanOptions = getenv("TSAN_OPTIONS");
    // The parent's TSAN_OPTIONS, a colon, then the suppressions. Because it is placed in env
    // first, the copied environment's TSAN_OPTIONS is skipped below.
    env.push_back(std::string("TSAN_OPTIONS=") + (tsanOptions ? tsanOptions + std::string(":") : "") +
                  __tsan_default_options());
    for (char **e = environ; *e; e++) {
        const std::string entry = *e;
        // The name keeps its '=', so "PATH=" does not match "PATHEXT=". An entry without '=' gives
        // an empty name, which matches any set entry; env always holds TSAN_OPTIONS, so such an
        // entry is left out.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &set : env)
            replaced = replaced || set.compare(0, name.size(), name) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    // envp and argv point into env and argvText, which must not change or be destroyed before the
    // spawn.
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // argv[0] is the program's path, which posix_spawn uses directly without a PATH search.
    std::vector<std::string> argvText = {cli};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int errRead = -1;
    int terminalSlave = -1;
    // Held open here too, so the terminal does not hang up before the child opens it.
    if (options.terminal && !openTerminal(&errRead, &terminalSlave)) {
        ADD_FAILURE() << "no pseudo-terminal to run on";
        return run;
    }
    int outPipe[2];
    int errPipe[2];
    pipe2(outPipe, O_CLOEXEC);
    pipe2(errPipe, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (options.terminal) {
        posix_spawn_file_actions_adddup2(&actions, terminalSlave, 2);
    } else {
        errRead = errPipe[0];
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    }

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write ends lets reads see end of file once the child's copies are gone.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
        fcntl(errRead, F_SETFL, O_NONBLOCK);
        bool interrupted = false;
        bool killed = false;
        int status = 0;
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
            int wait = 50;
            if (options.killAfterMilliseconds >= 0 && !killed) {
                const auto due = started + std::chrono::milliseconds(options.killAfterMilliseconds);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    // Set first, so the signal is sent only once.
                    killed = true;
                    kill(pid, options.killSignal);
                }
                // The wait is cut to the time left before the kill deadline and never goes below
                // 0: with 30 ms left it is 30.
                wait = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, left.count())));
            }
            poll(fds, 2, wait);
            appendAvailable(outPipe[0], &run.out);
            const size_t errBefore = run.err.size();
            appendAvailable(errRead, &run.err);
            // Asked only when stderr grew during this pass. SIGINT is sent at most once.
            if (!interrupted && options.interruptWhen && run.err.size() > errBefore &&
                options.interruptWhen(run.err)) {
                interrupted = true;
                kill(pid, SIGINT);
            }
            // A non-blocking reap. The final drain below takes what arrived after the last poll.
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
        }
        appendAvailable(outPipe[0], &run.out);
        appendAvailable(errRead, &run.err);
        // A death by signal is reported the way shells do: SIGKILL (9) gives 137 and SIGINT (2)
        // gives 130.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    // In terminal mode, errRead is the master and is closed here. errPipe[0] was closed above
    // either way.
    if (options.terminal) {
        close(terminalSlave);
        close(errRead);
    }
    return run;
}

std::vector<int16_t> noiseSamples(size_t frames, uint32_t seed)
{
    // Interleaved: two samples per frame.
    std::vector<int16_t> samples(frames * 2);
    uint32_t state = seed;
    for (int16_t &sample : samples) {
        // A linear congruential step whose upper 16 bits become the sample, so equal seeds give
        // equal samples.
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(state >> 16);
        // Every sample stays distinguishable from silence after the output's conversion.
        if (sample > -4 && sample < 4)
            sample = 4;
    }
    return samples;
}

// Maps -32768..32767 onto -0.5..0.5: -32768 gives -0.5, 32767 gives 0.5, and 0 gives about
// 0.0000076. The value is rounded to float before 0.5f is subtracted, and the tests compare with
// exact equality, so these exact steps matter.
float storedValue(int16_t sample)
{
    return static_cast<float>((sample + 32768) / 65535.0) - 0.5f;
}
