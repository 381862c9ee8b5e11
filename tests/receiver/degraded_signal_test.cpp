// The receiver on real streams made worse the ways a transfer makes them worse: each row
// takes the converter's stream WAV, changes it, writes it as a WAV file and decodes the
// file. The table says which rows pass and which causes the receiver names.
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <math.h>
#include <random>

namespace {

// The sample rate of the tone source and of every degraded file unless a row writes another;
// highPass also uses it to turn hertz into a per-sample angle.
constexpr uint32_t kRate = 44100;

class DegradedSignal : public testing::Test
{
protected:
    // Builds the source files once for the whole suite, then converts the four item texts into
    // stream.wav and keeps its frames in stream_. The files must be written before convertToFrames
    // reads them. Every change below treats the frames as interleaved left/right pairs: even
    // indexes are left and odd indexes are right.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        writeBytes(dir_->file("tone.wav"), pcm16Wav(1, kRate, toneSamples(3000, 1)));
        writeBytes(dir_->file("short.wav"), pcm16Wav(1, 22050, toneSamples(600, 2)));
        writeBytes(dir_->file("pattern.bin"), randomBytes(2624, 3));
        texts_ = {"s5c:" + dir_->file("tone.wav"), "p3:" + dir_->file("pattern.bin"), "e7:",
                  "s9:" + dir_->file("short.wav")};
        stream_ = new Frames(convertToFrames(dir_->file("stream.wav"), texts_));
    }
    // Deletes stream_ before dir_, the reverse of the order in which SetUpTestSuite made them.
    static void TearDownTestSuite()
    {
        delete stream_;
        delete dir_;
    }

    // What the stream sends, decoded from the stream as written.
    StreamReceiver *decodeClean()
    {
        // The check uses EXPECT, not ASSERT, so a failed decode still returns and the caller gets
        // a null handle. The caller owns the handle and must pass it to receiver_end.
        StreamReceiver *receiver = nullptr;
        EXPECT_EQ(receiver_decode_file(&receiver, dir_->file("stream.wav").c_str()), ReceiveOk);
        return receiver;
    }

    // Each call overwrites the same degraded.wav. This works because each file is fully decoded
    // before the next row writes it again.
    StreamReceiver *decodeWav(const std::vector<uint8_t> &wav)
    {
        const std::string path = dir_->file("degraded.wav");
        writeBytes(path, wav);
        StreamReceiver *receiver = nullptr;
        EXPECT_EQ(receiver_decode_file(&receiver, path.c_str()), ReceiveOk);
        return receiver;
    }

    // Suite-wide state shared by every test in the fixture. It is set in SetUpTestSuite and freed
    // in TearDownTestSuite.
    static TempDir *dir_;
    static std::vector<std::string> texts_;
    static Frames *stream_;
};

TempDir *DegradedSignal::dir_ = nullptr;
std::vector<std::string> DegradedSignal::texts_;
Frames *DegradedSignal::stream_ = nullptr;

// Takes frames by value and returns the changed copy, so *stream_ itself is never altered by a
// row.
typedef std::function<Frames(Frames)> Change;

// Scales every sample. For example, 3.0 drives peaks past full scale, which is the clipped row,
// and 0.03 leaves a very quiet stream.
Change gain(float g)
{
    return [g](Frames f) {
        for (float &x : f)
            x *= g;
        return f;
    };
}

Change gainAndNoise(float g, float sigma, uint32_t seed)
{
    // Each call reseeds its own generator, so a row adds the same noise on every run. Sigma is in
    // full-scale units, so 0.01 is the "1 %" row.
    return [=](Frames f) {
        std::mt19937 random(seed);
        std::normal_distribution<float> noise(0, sigma);
        for (float &x : f)
            x = g * x + noise(random);
        return f;
    };
}

Change gainAndDc(float g, float dc)
{
    return [=](Frames f) {
        for (float &x : f)
            x = g * x + dc;
        return f;
    };
}

// What the audio layer hands the sound card: the WAV library's [0, 1] value minus 0.5.
Frames floatPath(Frames f)
{
    // Rounds to a 16-bit sample, maps it to [0, 1] by (s + 32768) / 65535, then recentres. For
    // example, 0.5 gives 16384, then 49152 / 65535 ≈ 0.75001, then ≈ 0.25001. The amplitude
    // roughly halves and gains a tiny offset.
    for (float &x : f) {
        const int16_t sample = static_cast<int16_t>(lrintf(x * 32768));
        x = static_cast<float>((sample + 32768) / 65535.0) - 0.5f;
    }
    return f;
}

Frames leadingOffset(Frames f)
{
    // A fixed seed keeps the padding the same on every run. The padding is between 1000 and 40999
    // frames of hiss on both channels, pushed in before the stream.
    std::mt19937 random(4);
    const size_t frames = 1000 + random() % 40000;
    std::normal_distribution<float> hiss(0, 0.001f);
    Frames out;
    for (size_t i = 0; i < 2 * frames; ++i)
        out.push_back(hiss(random));
    out.insert(out.end(), f.begin(), f.end());
    return out;
}

Change muted(int channel)
{
    // Channel 0 zeroes every left sample and channel 1 every right sample, because the loop steps
    // by two from that index.
    return [channel](Frames f) {
        for (size_t i = static_cast<size_t>(channel); i < f.size(); i += 2)
            f[i] = 0;
        return f;
    };
}

Frames swapped(Frames f)
{
    // Swaps the two samples inside each frame. A trailing odd sample, if any, is left as it is.
    for (size_t i = 0; i + 1 < f.size(); i += 2)
        std::swap(f[i], f[i + 1]);
    return f;
}

Frames monoMix(Frames f)
{
    // Both channels of a frame become their average, so the two channels carry identical audio.
    for (size_t i = 0; i + 1 < f.size(); i += 2)
        f[i] = f[i + 1] = (f[i] + f[i + 1]) / 2;
    return f;
}

// A plain linear resampler, as cheap sound servers have.
Change resampled(double ratio)
{
    // A ratio above 1 makes more frames from the same audio. Written at the same rate, these play
    // back longer, which is why the table calls them a slow clock.
    return [ratio](Frames f) {
        const size_t frames = f.size() / 2;
        // Using frames - 1 keeps t below the last frame, so i + 1 never runs past the end. For
        // example, with ratio 48000 / 44100 ≈ 1.0884, 1001 frames give 1088 output frames.
        const size_t count = static_cast<size_t>(static_cast<double>(frames - 1) * ratio);
        Frames out(2 * count);
        for (size_t m = 0; m < count; ++m) {
            // Output frame m samples the input at position m / ratio. Each channel is blended
            // linearly between input frames i and i + 1 by the fraction u.
            const double t = static_cast<double>(m) / ratio;
            const size_t i = static_cast<size_t>(t);
            const float u = static_cast<float>(t - static_cast<double>(i));
            for (int c = 0; c < 2; ++c)
                out[2 * m + c] = f[2 * i + c] * (1 - u) + f[2 * (i + 1) + c] * u;
        }
        return out;
    };
}

Change lowPass(double hz, int order)
{
    // Passes the cutoff and filter order on to lowPassed from stream_files.h, applied to the whole
    // interleaved buffer.
    return [=](Frames f) { return lowPassed(f, hz, order); };
}

// A second-order Butterworth high-pass at `hz`, as a sound card's coupling capacitor.
Change highPass(double hz)
{
    return [=](Frames f) {
        // These are biquad high-pass coefficients with Q = 1/√2, since 2·M_SQRT1_2 = √2 = 2Q.
        // Every coefficient is divided by a0 so the recursion needs no leading factor. For
        // example, 40 Hz gives w ≈ 0.0057 rad.
        const double w = 2 * M_PI * hz / kRate;
        const double alpha = sin(w) / (2 * M_SQRT1_2);
        const double a0 = 1 + alpha;
        const double b0 = (1 + cos(w)) / 2 / a0, b1 = -(1 + cos(w)) / a0, b2 = b0;
        const double a1 = -2 * cos(w) / a0, a2 = (1 - alpha) / a0;
        // Each channel is filtered on its own with fresh state, stepping by two, so left history
        // never leaks into right.
        for (size_t c = 0; c < 2; ++c) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t i = c; i < f.size(); i += 2) {
                const double x = f[i];
                // The direct-form difference equation, using the two previous inputs and outputs
                // of this channel.
                const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                f[i] = static_cast<float>(y);
            }
        }
        return f;
    };
}

Frames rightOneFrameLate(Frames f)
{
    // Walks backward so each right sample is copied from the previous frame before that frame's
    // right sample is overwritten. The first right sample has no predecessor and becomes silence.
    for (size_t i = f.size() - 1; i >= 3; i -= 2)
        f[i] = f[i - 2];
    f[1] = 0;
    return f;
}

Frames quantised8Bit(Frames f)
{
    // Snaps each sample to steps of 1/128, roughly 256 levels across [-1, 1], as an 8-bit
    // recording would.
    for (float &x : f)
        x = roundf(x * 128) / 128;
    return f;
}

Frames softLimited(Frames f)
{
    // Dividing by tanh(1.5) keeps ±1 at ±1 while pushing middle levels up. For example, 0.5
    // becomes tanh(0.75)/tanh(1.5) ≈ 0.702.
    for (float &x : f)
        x = tanhf(1.5f * x) / tanhf(1.5f);
    return f;
}

Change then(Change first, Change second)
{
    // Applies first, then second, to the result. The table uses this to go to 48 kHz and back
    // again.
    return [=](Frames f) { return second(first(f)); };
}

Change inverted(bool left, bool right)
{
    // The index parity chooses the channel: odd indexes follow right, even indexes follow left.
    return [=](Frames f) {
        for (size_t i = 0; i < f.size(); ++i)
            if (i % 2 ? right : left)
                f[i] = -f[i];
        return f;
    };
}

// One table case. The expected intact flag and causes mask are compared exactly with what the
// receiver reports for the changed file.
struct Row {
    const char *name;
    Change change;
    // Only the header rate changes, not the samples. The "played at 48000 Hz" row keeps 44100-rate
    // frames but labels them 48000.
    uint32_t rate;      // written into the file
    bool asFloat;       // 32-bit float file, else 16-bit
    bool intact;
    uint32_t causes;
};

TEST_F(DegradedSignal, TableOfDegradedStreams)
{
    const Row rows[] = {
        {"gain 1.0", gain(1.0f), kRate, false, true, 0},
        {"gain 0.5", gain(0.5f), kRate, false, true, 0},
        {"gain 0.25", gain(0.25f), kRate, false, true, 0},
        {"gain 0.1", gain(0.1f), kRate, false, true, CauseLevelLow},
        {"float path of playback", floatPath, kRate, true, true, 0},
        {"random leading offset", leadingOffset, kRate, false, true, 0},
        {"DC offset +3 % at gain 0.5", gainAndDc(0.5f, 0.03f), kRate, false, true, 0},
        {"DC offset -5 % at gain 1.0", gainAndDc(1.0f, -0.05f), kRate, true, true, 0},
        {"noise 0.3 % of full scale", gainAndNoise(1, 0.003f, 5), kRate, false, true, 0},
        {"noise 1 %", gainAndNoise(1, 0.01f, 6), kRate, false, true, 0},
        {"noise 3 %", gainAndNoise(1, 0.03f, 7), kRate, false, true, 0},
        {"noise 10 %", gainAndNoise(1, 0.1f, 8), kRate, true, false, CauseNoise},
        {"gain 0.25, noise 0.5 %", gainAndNoise(0.25f, 0.005f, 9), kRate, false, true, 0},
        {"gain 0.25, noise 2 %", gainAndNoise(0.25f, 0.02f, 10), kRate, false, false, CauseNoise},
        {"left channel muted", muted(0), kRate, false, false, CauseLeftMissing},
        {"right channel muted", muted(1), kRate, false, false, CauseRightMissing},
        {"channels swapped", swapped, kRate, false, true, CauseChannelsSwapped},
        {"mono mix on both channels", monoMix, kRate, false, false, CauseSameOnBoth},
        {"clipped at three times the gain", gain(3.0f), kRate, false, true, CauseClipped},
        {"resampled to 48000 Hz", resampled(48000.0 / kRate), 48000, false, true, CauseResampled},
        {"played at 48000 Hz", gain(1.0f), 48000, false, false, CauseRateMismatch | CauseResampled},
        {"played at 48000 Hz, recorded at 44100 Hz", resampled(kRate / 48000.0), kRate, false, false,
         CauseRateMismatch},
        {"clock 200 ppm slow", resampled(1.0002), kRate, false, true, 0},
        {"clock 1000 ppm slow", resampled(1.001), kRate, false, true, 0},
        {"clock 1000 ppm fast", resampled(1 / 1.001), kRate, false, true, 0},
        {"clock 1300 ppm fast: an output that resamples", resampled(1 / 1.0013), kRate, false, false, CauseClockOff},
        {"clock 1300 ppm slow", resampled(1.0013), kRate, false, false, CauseClockOff},
        {"gain 0.03", gain(0.03f), kRate, false, true, CauseLevelLow},
        {"high-pass 10 Hz", highPass(10), kRate, false, true, 0},
        {"high-pass 40 Hz", highPass(40), kRate, false, true, 0},
        {"48 kHz and back", then(resampled(48000.0 / kRate), resampled(kRate / 48000.0)), kRate, false, true, 0},
        {"right channel one frame late", rightOneFrameLate, kRate, false, false, CauseChannelDelay},
        {"8-bit quantisation", quantised8Bit, kRate, false, true, 0},
        {"soft limiter", softLimited, kRate, false, true, 0},
        {"low-pass 12 kHz", lowPass(12000, 2), kRate, false, true, 0},
        {"low-pass 8 kHz", lowPass(8000, 2), kRate, false, true, 0},
        {"low-pass 8 kHz, 4th order", lowPass(8000, 4), kRate, false, false, CauseHighsLost},
        {"low-pass 6 kHz", lowPass(6000, 2), kRate, false, false, CauseHighsLost},
        {"low-pass 4 kHz", lowPass(4000, 2), kRate, false, false, CauseHighsLost},
        {"low-pass 4 kHz, 4th order", lowPass(4000, 4), kRate, false, false, CauseHighsLost},
        {"left channel inverted", inverted(true, false), kRate, false, true, CauseLeftInverted},
        {"right channel inverted", inverted(false, true), kRate, false, true, CauseRightInverted},
        {"both channels inverted", inverted(true, true), kRate, false, true, CauseLeftInverted | CauseRightInverted},
    };
    // Decoded once as the reference that receiver_compare measures every row against.
    StreamReceiver *clean = decodeClean();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the unchanged stream because change receives a copy.
        const Frames frames = row.change(*stream_);
        StreamReceiver *receiver =
            decodeWav(row.asFloat ? floatFrames(frames, row.rate) : pcm16Frames(frames, row.rate));
        // An ASSERT here ends the whole loop at the first row that cannot be decoded at all.
        ASSERT_NE(receiver, nullptr);
        ReceivedSignal signal;
        receiver_get_signal(receiver, &signal);
        ReceiverDifference difference;
        receiver_compare(receiver, clean, &difference);

        EXPECT_EQ(signal.intact != 0, row.intact);
        EXPECT_EQ(signal.causes, row.causes);
        // A rate or a timing the sampler does not follow spoils no block here.
        if (row.intact || (row.causes & (CauseRateMismatch | CauseClockOff | CauseChannelDelay))) {
            EXPECT_EQ(difference.kind, DifferenceNone);
            EXPECT_EQ(signal.itemCount, texts_.size());
        } else {
            EXPECT_GT(signal.damagedBlocks, 0u);
        }
        receiver_end(receiver);
    }
    receiver_end(clean);
}

TEST_F(DegradedSignal, ACorruptedBlockIsReportedAtThatBlock)
{
    StreamReceiver *clean = decodeClean();
    // The third data block of the first item (a compressed sample).
    ReceivedItem item;
    receiver_get_item(clean, 0, &item);
    // The block is looked up in the clean decode, so its frame and offset are those of the
    // undamaged stream.
    const uint32_t index = item.firstBlock + 3;
    ReceivedBlock block;
    ASSERT_EQ(receiver_get_block(clean, index, &block), ReceiveOk);
    // Pins the chosen block to offset 512 within its item, so the finding's offset below can be
    // checked exactly.
    ASSERT_EQ(block.offset, 512u);
    receiver_end(clean);

    // Five frames in its 120th data cycle.
    Frames frames = *stream_;
    // The position is counted from the block's first frame, so the five left samples set to 0.9
    // fall in that one block, as the damagedBlocks == 1 check requires.
    const size_t at = block.frame + 8 * (2 + 120) + 3;
    for (size_t i = at; i < at + 5; ++i)
        frames[2 * i] = 0.9f;
    StreamReceiver *receiver = decodeWav(pcm16Frames(frames, kRate));

    ReceivedSignal signal;
    receiver_get_signal(receiver, &signal);
    EXPECT_FALSE(signal.intact);
    EXPECT_EQ(signal.damagedBlocks, 1u);
    ASSERT_GE(signal.findingCount, 1u);
    ReceiverFinding finding;
    // The first finding must name the block itself, with the item, index, offset and start frame
    // taken from the clean decode.
    receiver_get_finding(receiver, 0, &finding);
    EXPECT_EQ(finding.fault, FaultBlockDamaged);
    EXPECT_EQ(finding.item, 0);
    EXPECT_EQ(finding.block, static_cast<int32_t>(index));
    EXPECT_EQ(finding.offset, 512u);
    EXPECT_EQ(finding.frame, block.frame);
    // The chunk that the block carries does not add up any more.
    for (uint32_t i = 1; i < signal.findingCount; ++i) {
        receiver_get_finding(receiver, i, &finding);
        EXPECT_EQ(finding.item, 0);
        EXPECT_TRUE(finding.fault == FaultChunkChecksum || finding.fault == FaultChunkMalformed);
    }
    // The other items are untouched.
    for (uint32_t i = 1; i < signal.itemCount; ++i) {
        receiver_get_item(receiver, i, &item);
        EXPECT_EQ(item.damagedBlocks + item.badChunks, 0u);
    }
    receiver_end(receiver);
}

TEST_F(DegradedSignal, ARecordingCutShortNamesWhatIsMissing)
{
    // The clean decode supplies the frames where the cuts are made: the first item's header, its
    // sixth block, and the fourth item's third block.
    StreamReceiver *clean = decodeClean();
    ReceivedItem compressed;
    ReceivedItem plain;
    receiver_get_item(clean, 0, &compressed);
    receiver_get_item(clean, 3, &plain);
    ReceivedBlock header;
    ReceivedBlock compressedSixth;
    ReceivedBlock plainThird;
    receiver_get_block(clean, compressed.firstBlock, &header);
    receiver_get_block(clean, compressed.firstBlock + 6, &compressedSixth);
    receiver_get_block(clean, plain.firstBlock + 3, &plainThird);
    receiver_end(clean);

    const struct {
        const char *what;
        // The kept range is frames from to to - 1. The faults listed must match the findings one
        // for one, in order.
        size_t from; // frames kept
        size_t to;
        int32_t item;
        std::vector<ReceiverFault> faults;
        uint32_t missing; // blocks named missing: exact for a plain item, at least one for
                          // a compressed one, whose chunks beyond the cut are unknown
    } cases[] = {
        {"cut after two data blocks of a plain sample", 0, plainThird.frame, 3, {FaultBlocksMissing},
         plain.blocks - 2},
        {"cut after five data blocks of a compressed sample", 0, compressedSixth.frame, 0,
         {FaultBlocksMissing, FaultItemsMissing}, 0},
        {"started after the first header", header.frame + 8 * 100, stream_->size() / 2, 0, {FaultNoHeader}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The copy runs from sample 2·from up to but not including 2·to, so whole frames are kept.
        const Frames cut(stream_->begin() + 2 * c.from, stream_->begin() + 2 * c.to);
        StreamReceiver *receiver = decodeWav(pcm16Frames(cut, kRate));
        ReceivedSignal signal;
        receiver_get_signal(receiver, &signal);
        EXPECT_FALSE(signal.intact);
        ASSERT_EQ(signal.findingCount, c.faults.size());
        for (uint32_t i = 0; i < signal.findingCount; ++i) {
            ReceiverFinding finding;
            receiver_get_finding(receiver, i, &finding);
            EXPECT_EQ(finding.fault, c.faults[i]);
            EXPECT_EQ(finding.item, c.item);
            if (finding.fault == FaultBlocksMissing) {
                EXPECT_GE(finding.count, 1u);
                if (c.missing) {
                    EXPECT_EQ(finding.count, c.missing);
                }
            }
        }
        ReceivedItem item;
        receiver_get_item(receiver, 0, &item);
        // The first item can only be known when its header was kept. The case that starts 800
        // frames past the header must leave it unknown.
        EXPECT_EQ(item.known, c.faults[0] != FaultNoHeader);
        receiver_end(receiver);
    }
}

} // namespace
