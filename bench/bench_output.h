// An audio output for the benchmarks that takes the audio as a sound card does: a folder
// whose .asoundrc makes ALSA's default output a file PCM into a FIFO, which a thread here
// drains at 176400 bytes per second. It notes when the first sound of a player arrives
// (the output opens with silence, the stream starts at once with its carrier); until
// then it drains as fast as it is fed, so the silence costs no time.
#ifndef VORLANE_BENCH_OUTPUT_H
#define VORLANE_BENCH_OUTPUT_H

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

class BenchOutput
{
public:
    using Clock = std::chrono::steady_clock;

    BenchOutput()
    {
        char pattern[] = "/tmp/vorlane-bench-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string fifo = dir + "/output.fifo";
        mkfifo(fifo.c_str(), 0600);
        FILE *config = fopen((dir + "/.asoundrc").c_str(), "w");
        fprintf(config,
                "pcm.!default {\n"
                "    type plug\n"
                "    slave { pcm \"capture\" format S16_LE rate 44100 channels 2 }\n"
                "}\n"
                "pcm.capture { type file slave.pcm \"null\" file \"%s\" format \"raw\" }\n",
                fifo.c_str());
        fclose(config);
        // Opened for writing too, so that a read waits for the next player rather than
        // finding no writer; the smallest pipe keeps a player no more than a page ahead.
        input = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        fcntl(input, F_SETPIPE_SZ, 4096);
        reader = std::thread(&BenchOutput::drain, this);
    }
    ~BenchOutput()
    {
        quit = true;
        // A read waiting on the empty pipe returns with these bytes; a full pipe does not
        // make the write wait.
        const char wake[4] = {};
        fcntl(input, F_SETFL, O_NONBLOCK);
        write(input, wake, sizeof wake);
        reader.join();
        close(input);
        std::filesystem::remove_all(dir);
    }
    BenchOutput(const BenchOutput &) = delete;
    BenchOutput &operator=(const BenchOutput &) = delete;

    // The HOME for a player: this process's own before its first audio call, or a child's.
    const std::string &directory() const { return dir; }
    // Waits for the next player's first sound, once what an earlier player left in the
    // FIFO has been taken.
    void arm()
    {
        for (int left = 1; ioctl(input, FIONREAD, &left) == 0 && left > 0;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heard = false;
    }
    bool hasHeard() const { return heard; }
    Clock::time_point heardAt() const { return when; }

private:
    void drain()
    {
        constexpr double kBytesPerSecond = 44100 * 4;
        std::vector<int16_t> buffer(1024);
        Clock::time_point paceStart = Clock::now();
        uint64_t taken = 0;
        while (!quit) {
            if (heard) {
                const double seconds = std::chrono::duration<double>(Clock::now() - paceStart).count();
                if (taken > seconds * kBytesPerSecond + 4096) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
            }
            const ssize_t n = read(input, buffer.data(), buffer.size() * 2);
            if (n <= 0)
                continue;
            if (!heard) {
                for (ssize_t i = 0; i < n / 2 && !heard; i++) {
                    if (buffer[i] != 0) {
                        when = Clock::now();
                        paceStart = when;
                        taken = 0;
                        heard = true;
                    }
                }
            }
            taken += static_cast<uint64_t>(n);
        }
    }

    std::string dir;
    int input = -1;
    std::atomic<bool> quit{false};
    std::atomic<bool> heard{true};
    std::atomic<Clock::time_point> when{};
    std::thread reader;
};

#endif
