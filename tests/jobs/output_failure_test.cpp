// Outputs that stop taking audio in the middle of a send, through the real audio stack:
// PortAudio's ALSA host plays into an ALSA file PCM whose writes fail from the start, or
// into a FIFO whose reader goes away or stops reading. The job ends as an output failure
// (exit 3), never hangs and never dies of SIGPIPE, and the account and the record say
// which items arrived.
#include "audio_harness.h"
#include "fresh_tmp.h"
#include "wav_files.h"

#include "receiver/receiver.h"
#include "record/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBytesPerFrame = 4;

// A FIFO for the output to write into, drained kFastOutputSpeed times as fast as a sound
// card takes audio until `limit` bytes have been read; then the reader closes its end (the writer's
// next write fails with EPIPE), or keeps it open and reads no more (the writer blocks).
class StoppingReader
{
public:
    StoppingReader(std::string path, size_t limit, bool close)
        : path_(std::move(path)), limit_(limit), close_(close)
    {
        mkfifo(path_.c_str(), 0600);
        // Opened before the writer comes: ALSA's open of the FIFO waits for a reader.
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        reader_ = std::thread(&StoppingReader::drain, this);
    }
    ~StoppingReader()
    {
        done_ = true;
        reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    const std::string &path() const { return path_; }

private:
    // Paced from the first byte on, as a sound card takes audio once it plays: a reader
    // that made up for the time before it would empty the player's ring at once.
    void drain()
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point start;
        size_t taken = 0;
        char buffer[4096];
        while (!done_ && taken < limit_) {
            const double allowed =
                taken == 0 ? sizeof buffer
                           : std::chrono::duration<double>(Clock::now() - start).count() * kFastOutputSpeed * 44100 *
                                 kBytesPerFrame;
            const ssize_t n = taken + sizeof buffer <= allowed
                                  ? ::read(fd_, buffer, std::min(sizeof buffer, limit_ - taken))
                                  : 0;
            if (n > 0 && taken == 0)
                start = Clock::now();
            if (n > 0)
                taken += static_cast<size_t>(n);
            else
                usleep(2000);
        }
        if (close_) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::string path_;
    size_t limit_;
    bool close_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

std::string lastLine(const std::string &text)
{
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);)
        last = line;
    return last;
}

// The frames where the item headers of a stream WAV begin.
std::vector<uint64_t> headerFrames(const std::string &stream)
{
    StreamReceiver *handle = nullptr;
    std::vector<uint64_t> frames;
    if (receiver_decode_file(&handle, stream.c_str()) != ReceiveOk)
        return frames;
    ReceivedBlock block;
    for (uint32_t i = 0; receiver_get_block(handle, i, &block) == ReceiveOk; ++i) {
        if (block.header)
            frames.push_back(block.frame);
    }
    receiver_end(handle);
    return frames;
}

struct Failure {
    const char *what;
    bool writesFail; // the output's file lies in a folder that does not exist
    bool closes;     // else the reader stops reading but keeps the FIFO open
};

std::ostream &operator<<(std::ostream &os, const Failure &failure)
{
    return os << failure.what;
}

class OutputFailureTest : public FreshTmpTest, public testing::WithParamInterface<Failure>
{
protected:
    std::string sample(const std::string &name, size_t frames, uint32_t seed)
    {
        std::vector<int32_t> samples;
        for (int16_t s : noiseSamples(frames / 2, seed))
            samples.push_back(s);
        writeBytes(dir->file(name), pcmWav(1, 44100, 16, samples));
        return dir->file(name);
    }
};

// Two items: a short one, then one of about 20 seconds of signal. An output that fails
// from the start takes neither; one that goes away in the middle of the second item's
// data has taken the first whole, and the second is cut off.
TEST_P(OutputFailureTest, TheJobEndsAsAnOutputFailureThatSaysWhatArrived)
{
    const Failure &failure = GetParam();
    const std::vector<std::string> files = {sample("a.wav", 4410, 31), sample("b.wav", 88200, 32)};
    const std::vector<std::string> send = {"send", "--slot", "4", files[0], files[1]};
    TempDir home;
    std::unique_ptr<StoppingReader> reader;
    std::string output = dir->file("missing/folder/output.raw");
    if (!failure.writesFail) {
        // The same files make the same stream: where its second item's header lies.
        std::vector<std::string> written = send;
        written.insert(written.end(), {"-o", dir->file("stream.wav")});
        const CliRun run = runCli(written, {});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint64_t> headers = headerFrames(dir->file("stream.wav"));
        ASSERT_EQ(headers.size(), 2u);
        reader = std::make_unique<StoppingReader>(dir->file("output.fifo"),
                                                  (headers[1] + 60000) * kBytesPerFrame, failure.closes);
        output = reader->path();
    }
    writeBytes(home.file(".asoundrc"), [&] {
        const std::string text = alsaCapture("!default", output);
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    CliOptions options;
    options.env = {"HOME=" + home.path()};

    const CliRun run = runCli(send, options);

    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.err.find("transport 100 %"), std::string::npos) << run.err;
    SamplerRecord record;
    ASSERT_EQ(record_read(record_path(), &record), RECORD_OK);
    if (failure.writesFail) {
        EXPECT_EQ(lastLine(run.err),
                  "vorlane-cli: the output stopped taking audio at 00:00: the samples from slot 4 on may be damaged; "
                  "send them again")
            << run.err;
        for (const std::string &file : files)
            EXPECT_NE(run.err.find(file + ": not sent: the output stopped taking audio\n"), std::string::npos)
                << run.err;
        EXPECT_EQ(record.slot[4].state, RECORD_UNKNOWN);
        EXPECT_EQ(record.slot[5].state, RECORD_UNKNOWN);
    } else {
        EXPECT_EQ(lastLine(run.err).rfind("vorlane-cli: the output stopped taking audio at 00:0", 0), 0u) << run.err;
        EXPECT_NE(lastLine(run.err).find(": the samples from slot 5 on may be damaged; send them again"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("slot 4 <- " + files[0] + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(files[1] + ": not sent: the output stopped taking audio during its transfer (slot 5 "
                                          "may hold a damaged sample)\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(record.slot[4].state, RECORD_SAMPLE);
        EXPECT_EQ(record.slot[4].sample.file, files[0]);
        EXPECT_EQ(record.slot[5].state, RECORD_INTERRUPTED);
    }
}

const Failure kFailures[] = {
    {"WritesFailFromTheStart", true, false},
    {"TheReaderOfAPipeGoesAway", false, true},
    {"ThePipeIsReadNoMore", false, false},
};

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure> &info) { return std::string(info.param.what); });

} // namespace
