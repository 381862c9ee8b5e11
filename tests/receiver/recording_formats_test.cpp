// Recordings as people make them, from a real stream: the converter's stream WAV,
// resampled with libsoxr and written with libsndfile at other depths and rates, some with
// a channel's polarity turned or noise or a low-pass on them. Each row says whether the
// recording still decodes to what was sent and which causes the receiver names.
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <soxr.h>

#include <functional>
#include <math.h>
#include <memory>
#include <random>

namespace {

constexpr uint32_t kRate = 44100;

// Owns a StreamReceiver and passes it to receiver_end when it goes out of scope, so each row's
// decode is released before the next one. A null pointer is never passed to the deleter.
typedef std::unique_ptr<StreamReceiver, ReceiveStatus (*)(StreamReceiver *)> Receiver;

class RecordingFormats : public testing::Test
{
protected:
    // Runs once for every test in the suite. It writes a tone WAV and a 2624-byte pattern, builds
    // the converter's stream.wav from three command texts, and keeps the frames read back from it
    // in stream_.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        writeBytes(dir_->file("tone.wav"), pcm16Wav(1, kRate, toneSamples(3000, 1)));
        writeBytes(dir_->file("pattern.bin"), randomBytes(2624, 3));
        stream_ = new Frames(convertToFrames(dir_->file("stream.wav"),
                                             {"s5c:" + dir_->file("tone.wav"), "p3:" + dir_->file("pattern.bin"), "e7:"}));
    }
    // Frees both objects that SetUpTestSuite allocated with new.
    static void TearDownTestSuite()
    {
        delete stream_;
        delete dir_;
    }

    // A failed decode is recorded as a non-fatal failure that names the path, and the handle may
    // then hold null. Callers check it with ASSERT_TRUE before they use it.
    static Receiver decode(const std::string &path)
    {
        StreamReceiver *receiver = nullptr;
        EXPECT_EQ(receiver_decode_file(&receiver, path.c_str()), ReceiveOk) << path;
        return Receiver(receiver, receiver_end);
    }

    static TempDir *dir_;
    static Frames *stream_;
};

TempDir *RecordingFormats::dir_ = nullptr;
Frames *RecordingFormats::stream_ = nullptr;

// The stream at another rate, as a recording at that rate would hold it.
Frames atRate(const Frames &frames, uint32_t rate)
{
    // At kRate the frames are returned as they are, so the 44100 Hz rows never pass through the
    // resampler's filter.
    if (rate == kRate)
        return frames;
    // `in` counts stereo frames. `out` is the scaled count plus one frame for truncation: 10
    // frames taken to 48000 Hz gives 10 * 48000 / 44100 = 10.88, truncated to 10, plus 1, so 11
    // frames or 22 floats.
    const size_t in = frames.size() / 2;
    const size_t out = static_cast<size_t>(static_cast<double>(in) * rate / kRate) + 1;
    Frames resampled(2 * out);
    size_t made = 0;
    // With null I/O specs, soxr takes and gives interleaved 32-bit floats. `made` reports the
    // frames it actually wrote.
    const soxr_error_t error =
        soxr_oneshot(kRate, rate, 2, frames.data(), in, nullptr, resampled.data(), out, &made, nullptr, nullptr, nullptr);
    EXPECT_EQ(error, nullptr);
    // Trims the buffer to the frames soxr produced, at two floats per frame.
    resampled.resize(2 * made);
    return resampled;
}

// Writes interleaved stereo (or its left channel alone) as a WAV of that subtype.
void writeRecording(const std::string &path, const Frames &frames, uint32_t rate, int subtype, int channels)
{
    SF_INFO info = {};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // On failure the ASSERT returns from this function, so nothing is written to a null handle.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The frame count is the same for both branches, since the mono buffer keeps one float per
    // stereo frame.
    const sf_count_t count = static_cast<sf_count_t>(frames.size() / 2);
    if (channels == 2) {
        EXPECT_EQ(sf_writef_float(file, frames.data(), count), count);
    } else {
        // Keeps the even indexes, which are the left channel. The table's mono row therefore
        // expects CauseSameOnBoth and no intact decode.
        Frames left;
        for (size_t i = 0; i < frames.size(); i += 2)
            left.push_back(frames[i]);
        EXPECT_EQ(sf_writef_float(file, left.data(), count), count);
    }
    sf_close(file);
}

// A change takes the frames by value and returns the altered copy, so stream_ stays as built for
// every row.
typedef std::function<Frames(Frames)> Change;

Frames unchanged(Frames f) { return f; }

// Even indexes are left samples and odd ones are right. Negating a channel's samples turns its
// polarity.
Change inverted(bool left, bool right)
{
    return [=](Frames f) {
        for (size_t i = 0; i < f.size(); ++i)
            if (i % 2 ? right : left)
                f[i] = -f[i];
        return f;
    };
}

Change noise(float sigma)
{
    return [=](Frames f) {
        // The engine is seeded inside the lambda, so each call adds the same hiss. Sigma is in
        // full-scale units: 0.12 is 12 %.
        std::mt19937 random(11);
        std::normal_distribution<float> hiss(0, sigma);
        for (float &x : f)
            x += hiss(random);
        return f;
    };
}

Change lowPass(double hz)
{
    // Order 2 means one pass of lowPassed's biquad. That biquad is designed for 44100 Hz, which is
    // why changes run before atRate.
    return [=](Frames f) { return lowPassed(f, hz, 2); };
}

TEST_F(RecordingFormats, TableOfRecordings)
{
    const struct {
        const char *name;
        Change change; // on the 44100 Hz stream, before it goes to `rate`
        uint32_t rate;
        int subtype;
        int channels;
        bool intact;
        uint32_t causes; // besides CauseResampled, which every rate but 44100 Hz names
    } rows[] = {
        {"16-bit PCM", unchanged, 44100, SF_FORMAT_PCM_16, 2, true, 0},
        {"24-bit PCM", unchanged, 44100, SF_FORMAT_PCM_24, 2, true, 0},
        {"32-bit PCM", unchanged, 44100, SF_FORMAT_PCM_32, 2, true, 0},
        {"32-bit float", unchanged, 44100, SF_FORMAT_FLOAT, 2, true, 0},
        {"64-bit float", unchanged, 44100, SF_FORMAT_DOUBLE, 2, true, 0},
        {"32 kHz, 24-bit", unchanged, 32000, SF_FORMAT_PCM_24, 2, true, 0},
        {"48 kHz, 16-bit", unchanged, 48000, SF_FORMAT_PCM_16, 2, true, 0},
        {"88.2 kHz, 24-bit", unchanged, 88200, SF_FORMAT_PCM_24, 2, true, 0},
        {"96 kHz, 24-bit", unchanged, 96000, SF_FORMAT_PCM_24, 2, true, 0},
        {"176.4 kHz, float", unchanged, 176400, SF_FORMAT_FLOAT, 2, true, 0},
        {"192 kHz, 32-bit", unchanged, 192000, SF_FORMAT_PCM_32, 2, true, 0},
        {"mono, 24-bit", unchanged, 44100, SF_FORMAT_PCM_24, 1, false, CauseSameOnBoth},
        {"left inverted, 96 kHz", inverted(true, false), 96000, SF_FORMAT_PCM_24, 2, true, CauseLeftInverted},
        {"right inverted, 48 kHz float", inverted(false, true), 48000, SF_FORMAT_FLOAT, 2, true, CauseRightInverted},
        {"both inverted, 24-bit", inverted(true, true), 44100, SF_FORMAT_PCM_24, 2, true,
         CauseLeftInverted | CauseRightInverted},
        {"noise 2 %, 48 kHz", noise(0.02f), 48000, SF_FORMAT_PCM_24, 2, true, 0},
        {"noise 12 %, 48 kHz", noise(0.12f), 48000, SF_FORMAT_PCM_24, 2, false, CauseNoise},
        {"low-pass 12 kHz, 96 kHz", lowPass(12000), 96000, SF_FORMAT_PCM_24, 2, true, 0},
        {"low-pass 4 kHz, 96 kHz", lowPass(4000), 96000, SF_FORMAT_PCM_24, 2, false, CauseHighsLost},
    };
    // The converter's own stream.wav, decoded once, is the reference that each recording is
    // compared against.
    const Receiver clean = decode(dir_->file("stream.wav"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same path and overwrites the previous recording.
        const std::string path = dir_->file("recording.wav");
        writeRecording(path, atRate(row.change(*stream_), row.rate), row.rate, row.subtype, row.channels);
        const Receiver got = decode(path);
        // A null handle stops the whole test here rather than dereferencing it below.
        ASSERT_TRUE(got);
        ReceivedSignal signal;
        receiver_get_signal(got.get(), &signal);
        ReceiverDifference difference;
        receiver_compare(got.get(), clean.get(), &difference);

        EXPECT_EQ(signal.sampleRate, row.rate);
        EXPECT_EQ(signal.intact != 0, row.intact);
        // CauseResampled is masked out here and checked on its own in the next line. It must be
        // present exactly when the row's rate differs from kRate.
        EXPECT_EQ(signal.causes & ~CauseResampled, row.causes);
        EXPECT_EQ((signal.causes & CauseResampled) != 0, row.rate != kRate);
        // Only intact rows must match the clean decode and report a carrier within 0.5 Hz of
        // 5512.5. The same tolerance applies at every rate in the table.
        if (row.intact) {
            EXPECT_EQ(difference.kind, DifferenceNone);
            EXPECT_NEAR(signal.carrierHz, 5512.5, 0.5);
        }
    }
}

// Float samples far beyond full scale, infinities and NaN are clipped or silenced: the
// figures stay numbers.
TEST_F(RecordingFormats, FloatsOfAnyValueGiveFiniteFigures)
{
    Frames frames = *stream_;
    // Index 0 and multiples of 7 become +inf, and other multiples of 11 become NaN. Since 7 is
    // tested first, index 77 is inf. Every other sample is scaled by 1e30, far beyond full scale.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = i % 7 == 0 ? INFINITY : i % 11 == 0 ? NAN : frames[i] * 1e30f;
    const std::string path = dir_->file("wild.wav");
    // floatFrames copies each float's bits into the WAV directly, so the infinities and NaNs reach
    // the file as they are.
    writeBytes(path, floatFrames(frames, kRate));
    const Receiver got = decode(path);
    ASSERT_TRUE(got);
    ReceivedSignal signal;
    receiver_get_signal(got.get(), &signal);
    EXPECT_FALSE(signal.intact);
    // All seven reported figures must be finite, including both channels' level and peak.
    for (double figure : {signal.carrierHz, signal.level[0], signal.level[1], signal.peak[0], signal.peak[1],
                          signal.noise, signal.distortion})
        EXPECT_TRUE(isfinite(figure)) << figure;
}

} // namespace
