// Broken and unusual files: each must give its result code, and every reading loop must
// end, however the sizes inside the file lie.
#include "wavfile/wavfile.h"

#include "temp_dir.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Malformed {
    const char *name;
    std::vector<uint8_t> bytes;
    int infoResult;
    // When the format was read: the frames read before the reading stops, and the result
    // it stops with.
    int frames;
    int dataResult;
};

std::ostream &operator<<(std::ostream &os, const Malformed &m)
{
    return os << m.name;
}

WavBytes riffWave()
{
    WavBytes w;
    w.tag("RIFF").u32(0).tag("WAVE");
    return w;
}

// A format chunk cut after `keep` of its 16 bytes.
std::vector<uint8_t> cutFormat(size_t keep, uint32_t format = 1)
{
    WavBytes w = wavHeader(1, 8000, 16, format);
    w.bytes.resize(20 + keep);
    return w.bytes;
}

std::vector<uint8_t> withData(WavBytes w, uint32_t declared, size_t present)
{
    w.tag("data").u32(declared);
    for (size_t i = 0; i < present; ++i)
        w.bytes.push_back(static_cast<uint8_t>(i));
    return w.bytes;
}

std::vector<uint8_t> formatChannels(uint32_t channels)
{
    WavBytes w = riffWave();
    w.tag("fmt ").u32(16).u16(1).u16(channels).u32(8000).u32(8000 * 2 * channels).u16(2 * channels).u16(16);
    return withData(w, 2 * channels, 2 * channels);
}

// An extensible format chunk whose extension the file cuts short.
std::vector<uint8_t> cutExtension()
{
    std::vector<uint8_t> bytes = extensibleHeader(1, 8000, 16).bytes;
    bytes.resize(bytes.size() - 5);
    return bytes;
}

std::vector<uint8_t> chunkPastTheEnd()
{
    WavBytes w = wavHeader(1, 8000, 16);
    w.tag("LIST").u32(100).raw({1, 2, 3});
    return w.bytes;
}

std::vector<uint8_t> chunkSizeNear4GiB()
{
    WavBytes w = wavHeader(1, 8000, 16);
    w.tag("junk").u32(0xFFFFFFF0u).raw({1, 2, 3});
    return withData(w, 2, 2);
}

std::vector<uint8_t> oddChunkWithPad()
{
    WavBytes w = wavHeader(1, 8000, 16);
    w.tag("LIST").u32(3).raw({'a', 'b', 'c', 0});
    return withData(w, 4, 4);
}

const Malformed kCases[] = {
    {"EmptyFile", {}, WAVFILE_ERROR_NO_DATA_CHUNK, 0, 0},
    {"CutChunkId", {'R', 'I', 'F'}, WAVFILE_ERROR_NO_DATA_CHUNK, 0, 0},
    {"CutChunkSize", {'R', 'I', 'F', 'F', 1, 2}, WAVFILE_ERROR_BROKEN_CHUNK_SIZE, 0, 0},
    {"CutFormType", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'}, WAVFILE_ERROR_BROKEN_FORMAT_ID, 0, 0},
    {"NotWave", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, WAVFILE_ERROR_INVALID_FORMAT_ID, 0, 0},
    {"NoChunkAfterRiff", riffWave().bytes, WAVFILE_ERROR_NO_DATA_CHUNK, 0, 0},
    {"NoDataChunk", wavHeader(1, 8000, 16).bytes, WAVFILE_ERROR_NO_DATA_CHUNK, 0, 0},
    // A format tag that cannot be read leaves 0, which is reported as invalid first.
    {"CutInFormatTag", cutFormat(1), WAVFILE_ERROR_INVALID_AUDIO_FORMAT, 0, 0},
    {"CutInChannels", cutFormat(3), WAVFILE_ERROR_BROKEN_NUM_CHANNELS, 0, 0},
    {"CutInSampleRate", cutFormat(6), WAVFILE_ERROR_BROKEN_SAMPLE_RATE, 0, 0},
    {"CutInByteRate", cutFormat(10), WAVFILE_ERROR_BROKEN_BYTE_RATE, 0, 0},
    {"CutInBlockAlign", cutFormat(13), WAVFILE_ERROR_BROKEN_BLOCK_ALIGN, 0, 0},
    {"CutInBitsPerSample", cutFormat(15), WAVFILE_ERROR_BROKEN_BITS_PER_SAMPLE, 0, 0},
    {"CutFloatFormat", cutFormat(3, 3), WAVFILE_ERROR_INVALID_AUDIO_FORMAT, 0, 0},
    {"CutExtension", cutExtension(), WAVFILE_ERROR_BROKEN_CHUNK_DATA, 0, 0},
    {"FloatingPoint", withData(wavHeader(1, 8000, 32, 3), 8, 8), WAVFILE_ERROR_INVALID_AUDIO_FORMAT, 0, 0},
    {"ALaw", withData(wavHeader(1, 8000, 8, 6), 8, 8), WAVFILE_ERROR_INVALID_AUDIO_FORMAT, 0, 0},
    {"ZeroChannels", formatChannels(0), WAVFILE_ERROR_INVALID_NUM_CHANNELS, 0, 0},
    {"ThirtyThreeChannels", formatChannels(33), WAVFILE_ERROR_INVALID_NUM_CHANNELS, 0, 0},
    {"MaxChannels", formatChannels(65535), WAVFILE_ERROR_INVALID_NUM_CHANNELS, 0, 0},
    {"ThirtyTwoChannels", formatChannels(32), WAVFILE_OK, 1, WAVFILE_END_OF_DATA},
    {"ThirtyTwoBitPcm", withData(wavHeader(1, 8000, 32), 8, 8), WAVFILE_OK, 0, WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE},
    {"TwelveBitPcm", withData(wavHeader(1, 8000, 12), 4, 4), WAVFILE_OK, 0, WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE},
    {"ZeroBitPcm", withData(wavHeader(1, 8000, 0), 4, 4), WAVFILE_OK, 0, WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE},
    {"ChunkPastTheEnd", chunkPastTheEnd(), WAVFILE_ERROR_BROKEN_CHUNK_DATA, 0, 0},
    {"ChunkSizeNear4GiB", chunkSizeNear4GiB(), WAVFILE_ERROR_BROKEN_CHUNK_DATA, 0, 0},
    {"DataPastTheEnd", withData(wavHeader(1, 8000, 16), 100, 7), WAVFILE_OK, 3, WAVFILE_ERROR_BROKEN_CHUNK_DATA},
    {"DataSizeNear4GiB", withData(wavHeader(2, 8000, 24), 0xFFFFFFFEu, 12), WAVFILE_OK, 2, WAVFILE_ERROR_BROKEN_CHUNK_DATA},
    // The size a writer gives while it streams: the data runs to the end of the file.
    {"DataSizeWhileStreaming", withData(wavHeader(2, 8000, 24), 0xFFFFFFFFu, 12), WAVFILE_OK, 2, WAVFILE_END_OF_DATA},
    {"DataSizeWhileStreamingCutInAFrame", withData(wavHeader(2, 8000, 24), 0xFFFFFFFFu, 13), WAVFILE_OK, 2,
     WAVFILE_END_OF_DATA},
    {"DataCutInsideAFrame", withData(wavHeader(2, 8000, 16), 8, 6), WAVFILE_OK, 1, WAVFILE_ERROR_BROKEN_CHUNK_DATA},
    {"DataNotWholeFrames", withData(wavHeader(2, 8000, 24), 9, 12), WAVFILE_OK, 1, WAVFILE_END_OF_DATA},
    {"EmptyData", withData(wavHeader(1, 8000, 16), 0, 0), WAVFILE_OK, 0, WAVFILE_END_OF_DATA},
    // Sizes are taken as stored: the pad byte after an odd chunk is read as the start of
    // the next chunk ID, and the misread size then runs past the end.
    {"OddChunkWithPadByte", oddChunkWithPad(), WAVFILE_ERROR_BROKEN_CHUNK_DATA, 0, 0},
};

class WavFileMalformedTest : public testing::TestWithParam<Malformed>
{
protected:
    TempDir dir;
};

TEST_P(WavFileMalformedTest, GivesItsResultCode)
{
    const Malformed &m = GetParam();
    writeBytes(dir.file("in.wav"), m.bytes);
    int result = -1;
    WAVFILE *wf = wavfile_open(dir.file("in.wav").c_str(), WAVFILE_MODE_READ, &result);
    ASSERT_EQ(result, WAVFILE_OK);
    WAVFILE_INFO info = {};
    EXPECT_EQ(wavfile_read_info(wf, &info), m.infoResult);
    if (m.infoResult == WAVFILE_OK) {
        WAVFILE_DATA frame;
        int frames = 0;
        while ((result = wavfile_read_data(wf, &frame)) == WAVFILE_OK && frames < 100)
            ++frames;
        EXPECT_EQ(frames, m.frames);
        EXPECT_EQ(result, m.dataResult);
        EXPECT_LE(frame.num_channels, WAVFILE_MAX_CHANNELS);
    } else {
        WAVFILE_DATA frame;
        EXPECT_EQ(wavfile_read_data(wf, &frame), WAVFILE_ERROR_NEED_CHECK_INFO);
    }
    EXPECT_EQ(wavfile_close(wf), WAVFILE_OK);
}

INSTANTIATE_TEST_SUITE_P(Files, WavFileMalformedTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Malformed> &info) { return std::string(info.param.name); });

// A caller that ignores a refused channel count and walks on to the data chunk still
// gets no frame wider than the record.
TEST(WavFileMalformed, ReadingOnAfterTooManyChannelsStaysRefused)
{
    TempDir dir;
    writeBytes(dir.file("in.wav"), formatChannels(40));
    WAVFILE *wf = wavfile_open(dir.file("in.wav").c_str(), WAVFILE_MODE_READ, nullptr);
    WAVFILE_INFO info;
    ASSERT_EQ(wavfile_read_info(wf, &info), WAVFILE_ERROR_INVALID_NUM_CHANNELS);
    ASSERT_EQ(wavfile_read_info(wf, &info), WAVFILE_OK);
    WAVFILE_DATA frame;
    EXPECT_EQ(wavfile_read_data(wf, &frame), WAVFILE_ERROR_INVALID_NUM_CHANNELS);
    EXPECT_EQ(frame.num_channels, 0);
    uint8_t raw[256];
    uint32_t frames;
    wavfile_read_raw(wf, raw, 1, &frames);
    wavfile_close(wf);
}

} // namespace
