/*
 * Tests the audio stream interface against WAV files built in memory and written to a temporary
 * directory. The fixture loads one file into a stream, reads frames into float arrays prefilled
 * with 9.0, and compares each frame with storedValue of the sample written; TearDown finalises any
 * stream that was loaded. Table-driven tests cover seeks and jumps from a fixed position, files
 * that fail to load and must leave a null handle, and null handles refused by each operation.
 */
#include "transporter/audio.h"

#include "audio_harness.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Per-channel buffers filled by audio_stream_read, one float per frame.
struct Frames {
    std::vector<float> left;
    std::vector<float> right;
};

class AudioStreamTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // stream stays null when no load ran or when loading failed, so only a real stream is
        // finalised.
        if (stream) {
            EXPECT_EQ(audio_stream_fini(stream), AUDIO_OK);
        }
    }

    void load(const std::vector<uint8_t> &bytes)
    {
        const std::string path = dir.file("stream.wav");
        writeBytes(path, bytes);
        ASSERT_EQ(audio_stream_init(&stream, path.c_str()), AUDIO_OK);
        ASSERT_NE(stream, nullptr);
    }

    Frames read(uint64_t count)
    {
        // Filled with a value no read produces, so an unwritten place shows.
        Frames frames = {std::vector<float>(count, 9.0f), std::vector<float>(count, 9.0f)};
        EXPECT_EQ(audio_stream_read(stream, frames.left.data(), frames.right.data(), count), AUDIO_OK);
        return frames;
    }

    bool ended()
    {
        bool result = false;
        EXPECT_EQ(audio_stream_end_of_stream(stream, &result), AUDIO_OK);
        return result;
    }

    // The position, with a zero offset: the location inside the stream, the length past it.
    uint64_t position(uint64_t length)
    {
        uint64_t current = 0;
        uint64_t last = 0;
        EXPECT_EQ(audio_stream_location(stream, &current, &last), AUDIO_OK);
        // At the end, the location reads 0 and 0, as the first test shows, so the end is mapped to
        // `length`. After a jump past the end of a 1000-frame stream, this therefore gives 1000.
        return ended() ? length : current;
    }

    void expectFrame(const Frames &frames, size_t at, const std::vector<int16_t> &samples, size_t frame)
    {
        // `at` indexes the frames read; `frame` indexes the file, whose sample 2·frame is left and
        // 2·frame+1 is right.
        EXPECT_EQ(frames.left[at], storedValue(samples[2 * frame])) << "at " << at;
        EXPECT_EQ(frames.right[at], storedValue(samples[2 * frame + 1])) << "at " << at;
    }

    void expectSilence(const Frames &frames, size_t from, size_t to)
    {
        for (size_t i = from; i < to; i++) {
            EXPECT_EQ(frames.left[i], 0.0f) << "at " << i;
            EXPECT_EQ(frames.right[i], 0.0f) << "at " << i;
        }
    }

    TempDir dir;
    AUDIO_STREAM *stream = nullptr;
};

TEST_F(AudioStreamTest, ReadsBuffersUpToTheEndThenSilence)
{
    // 70 frames: one read of 64 leaves 6.
    const std::vector<int16_t> samples = noiseSamples(70, 1);
    load(pcm16Wav(2, 44100, samples));

    const Frames first = read(64);
    for (size_t i = 0; i < 64; i++)
        expectFrame(first, i, samples, i);
    uint64_t current = 0;
    uint64_t last = 0;
    audio_stream_location(stream, &current, &last);
    EXPECT_EQ(current, 64u);
    // current is the next frame to read and last is the index of the final frame, 69 for 70
    // frames.
    EXPECT_EQ(last, 69u);
    EXPECT_FALSE(ended());

    const Frames second = read(64);
    for (size_t i = 0; i < 6; i++)
        expectFrame(second, i, samples, 64 + i);
    // A read of 64 frames with 6 left gives 6 frames of audio and 58 of silence. After that, the
    // location reads 0 and 0.
    expectSilence(second, 6, 64);
    EXPECT_TRUE(ended());
    audio_stream_location(stream, &current, &last);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(last, 0u);
}

TEST_F(AudioStreamTest, PauseGivesSilenceWhileThePositionRunsOn)
{
    const std::vector<int16_t> samples = noiseSamples(200, 2);
    load(pcm16Wav(2, 44100, samples));

    ASSERT_EQ(audio_stream_pause(stream), AUDIO_OK);
    expectSilence(read(64), 0, 64);
    // A paused read still moves the position by the 64 frames asked for.
    EXPECT_EQ(position(200), 64u);

    ASSERT_EQ(audio_stream_play(stream), AUDIO_OK);
    expectFrame(read(1), 0, samples, 64);
    // Play resumes at frame 64, and head then returns to frame 0.
    ASSERT_EQ(audio_stream_head(stream), AUDIO_OK);
    expectFrame(read(1), 0, samples, 0);
}

TEST_F(AudioStreamTest, AnEmptyDataChunkIsAStreamAlreadyAtItsEnd)
{
    load(pcm16Wav(2, 44100, {}));

    EXPECT_TRUE(ended());
    // Starting at 1 shows that the call overwrote both values.
    uint64_t current = 1;
    uint64_t last = 1;
    audio_stream_location(stream, &current, &last);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(last, 0u);
    expectSilence(read(3), 0, 3);
}

TEST_F(AudioStreamTest, MonoIsHeardOnBothChannels)
{
    // Each mono sample is expected on both channels.
    load(pcm16Wav(1, 44100, {1000, -2000, 32767}));

    const Frames frames = read(3);
    EXPECT_EQ(frames.left, (std::vector<float>{storedValue(1000), storedValue(-2000), storedValue(32767)}));
    EXPECT_EQ(frames.right, frames.left);
}

TEST_F(AudioStreamTest, LipSyncOffsetShiftsTheFramesButNotTheEnd)
{
    const std::vector<int16_t> samples = noiseSamples(10, 3);
    load(pcm16Wav(2, 44100, samples));

    // With an offset of 3, output frame i is file frame i + 3, so a read of 10 gives 7 frames of
    // audio and then 3 of silence.
    ASSERT_EQ(audio_stream_set_lip_sync_samples(stream, 3), AUDIO_OK);
    Frames frames = read(10);
    for (size_t i = 0; i < 7; i++)
        expectFrame(frames, i, samples, i + 3);
    expectSilence(frames, 7, 10);
    EXPECT_TRUE(ended());

    // A negative offset leaves frames for the index at the end; they are not played
    // again and again.
    ASSERT_EQ(audio_stream_head(stream), AUDIO_OK);
    ASSERT_EQ(audio_stream_set_lip_sync_samples(stream, -2), AUDIO_OK);
    // With an offset of -2, a read of 10 gives 2 silent frames and then file frames 0 to 7. After
    // the end, the next read is silent.
    frames = read(10);
    expectSilence(frames, 0, 2);
    for (size_t i = 2; i < 10; i++)
        expectFrame(frames, i, samples, i - 2);
    EXPECT_TRUE(ended());
    expectSilence(read(4), 0, 4);
}

TEST_F(AudioStreamTest, ReportsTheFileSampleRate)
{
    load(pcm16Wav(2, 22050, noiseSamples(4, 4)));

    int rate = 0;
    EXPECT_EQ(audio_stream_info(stream, &rate), AUDIO_OK);
    EXPECT_EQ(rate, 22050);
}

// One row of the table: a named call, the value it must return, and the position afterward.
struct Move {
    const char *what;
    std::function<int(AUDIO_STREAM *)> apply;
    int result;
    uint64_t position;
};

TEST_F(AudioStreamTest, JumpAndSeekStayWithinTheStream)
{
    // A 1000-frame stream whose file says 1000 frames per second, at position 500.
    const std::vector<uint8_t> file = pcm16Wav(2, 1000, noiseSamples(1000, 5));
    // With 1000 frames at 1000 per second, n/d maps to n·1000/d frames. From 500, jump 1/4 gives
    // 750, jump 1/-8 gives 375, and results are clamped to 0 and 1000.
    const Move moves[] = {
        {"jump back past the start", [](AUDIO_STREAM *s) { return audio_stream_jump(s, -10, 1); }, AUDIO_OK, 0},
        {"jump past the end", [](AUDIO_STREAM *s) { return audio_stream_jump(s, 10, 1); }, AUDIO_OK, 1000},
        {"jump back", [](AUDIO_STREAM *s) { return audio_stream_jump(s, -1, 4); }, AUDIO_OK, 250},
        {"jump forward", [](AUDIO_STREAM *s) { return audio_stream_jump(s, 1, 4); }, AUDIO_OK, 750},
        {"jump by a negative denominator", [](AUDIO_STREAM *s) { return audio_stream_jump(s, 1, -8); }, AUDIO_OK, 375},
        {"jump by a zero denominator", [](AUDIO_STREAM *s) { return audio_stream_jump(s, 1, 0); }, AUDIO_ERR_ARGUMENT, 500},
        {"seek past the end", [](AUDIO_STREAM *s) { return audio_stream_seek(s, 10, 1); }, AUDIO_OK, 1000},
        {"seek", [](AUDIO_STREAM *s) { return audio_stream_seek(s, 1, 8); }, AUDIO_OK, 125},
        {"seek before the start", [](AUDIO_STREAM *s) { return audio_stream_seek(s, 1, -4); }, AUDIO_OK, 0},
        {"seek by a zero denominator", [](AUDIO_STREAM *s) { return audio_stream_seek(s, 1, 0); }, AUDIO_ERR_ARGUMENT, 500},
    };
    load(file);
    for (const Move &move : moves) {
        SCOPED_TRACE(move.what);
        // Each move starts from 500. The zero-denominator rows expect the call to fail and leave
        // 500 unchanged.
        audio_stream_seek(stream, 1, 2);
        ASSERT_EQ(position(1000), 500u);

        EXPECT_EQ(move.apply(stream), move.result);
        EXPECT_EQ(position(1000), move.position);
    }
}

struct BadFile {
    const char *what;
    std::vector<uint8_t> bytes; // empty: no file at all
    int result;
};

WavBytes cutInsideAFrame()
{
    // The data chunk promises 100 frames; the file ends inside the third.
    WavBytes w = wavHeader(2, 44100, 16);
    // 400 bytes announced means 100 frames of 4 bytes. The 10 bytes present are two whole frames
    // and half of the third.
    w.tag("data").u32(400).raw(std::vector<uint8_t>(10, 0x11));
    return w;
}

WavBytes thirtyTwoBitSamples()
{
    WavBytes w = wavHeader(2, 44100, 32);
    // Two frames of 8 bytes each. The loader is expected to reject 32-bit samples.
    w.tag("data").u32(16).raw(std::vector<uint8_t>(16, 0));
    return w;
}

TEST(AudioStreamLoadTest, AFailedLoadLeavesNoStream)
{
    // The "missing" row's empty bytes mean no file is written, so the open itself fails.
    const BadFile files[] = {
        {"missing", {}, AUDIO_ERR_WAV_OPEN},
        {"not a WAV file", {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'}, AUDIO_ERR_WAV_INFO},
        {"cut inside a frame", cutInsideAFrame().done(), AUDIO_ERR_WAV_DATA},
        {"32-bit samples", thirtyTwoBitSamples().done(), AUDIO_ERR_WAV_DATA},
    };
    for (const BadFile &file : files) {
        SCOPED_TRACE(file.what);
        TempDir dir;
        const std::string path = dir.file("stream.wav");
        if (!file.bytes.empty())
            writeBytes(path, file.bytes);
        // A non-null placeholder, so the check below shows that a failed init clears the handle.
        AUDIO_STREAM *stream = reinterpret_cast<AUDIO_STREAM *>(1);

        EXPECT_EQ(audio_stream_init(&stream, path.c_str()), file.result);
        EXPECT_EQ(stream, nullptr);
    }
}

TEST(AudioNullHandleTest, IsRefusedByEveryOperation)
{
    float left = 0;
    float right = 0;
    bool ended = false;
    uint64_t current = 0;
    uint64_t last = 0;
    int rate = 0;
    // Every call runs while the vector is built, each paired with its expected code. audio_* calls
    // expect AUDIO_ERR_NULL_AUDIO and audio_stream_* calls expect AUDIO_ERR_NULL_STREAM.
    const std::vector<std::pair<int, int>> results = {
        {audio_start(nullptr), AUDIO_ERR_NULL_AUDIO},
        {audio_stop(nullptr), AUDIO_ERR_NULL_AUDIO},
        {audio_fini(nullptr), AUDIO_ERR_NULL_AUDIO},
        {audio_stream_info(nullptr, &rate), AUDIO_ERR_NULL_STREAM},
        {audio_stream_set_lip_sync_samples(nullptr, 1), AUDIO_ERR_NULL_STREAM},
        {audio_stream_head(nullptr), AUDIO_ERR_NULL_STREAM},
        {audio_stream_play(nullptr), AUDIO_ERR_NULL_STREAM},
        {audio_stream_pause(nullptr), AUDIO_ERR_NULL_STREAM},
        {audio_stream_jump(nullptr, 1, 1), AUDIO_ERR_NULL_STREAM},
        {audio_stream_seek(nullptr, 1, 1), AUDIO_ERR_NULL_STREAM},
        {audio_stream_read(nullptr, &left, &right, 1), AUDIO_ERR_NULL_STREAM},
        {audio_stream_end_of_stream(nullptr, &ended), AUDIO_ERR_NULL_STREAM},
        {audio_stream_location(nullptr, &current, &last), AUDIO_ERR_NULL_STREAM},
        {audio_stream_fini(nullptr), AUDIO_ERR_NULL_STREAM},
    };
    // The index names the failing call in table order.
    for (size_t i = 0; i < results.size(); i++)
        EXPECT_EQ(results[i].first, results[i].second) << "operation " << i;
}

} // namespace
