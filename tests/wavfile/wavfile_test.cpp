/*
 * Tests the WAV reader and writer through their public calls. A handle is opened to read or to
 * write, and its format must be read with wavfile_read_info or set with wavfile_write_info before
 * any frame passes. Frames travel as WAVFILE_DATA whose channel values lie in [0, 1]: reading maps
 * each stored integer linearly onto that range, for example a 16-bit s becomes (s + 32768) /
 * 65535, and writing maps back, truncating and clamping. A written file reaches the disk only at
 * wavfile_close, which also fills in the RIFF and data sizes; wavfile_discard drops the handle
 * without storing. Input files are built with the helpers from wav_files.h.
 */
#include "wavfile/wavfile.h"

#include "temp_dir.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Derives the byte rate and block align from the bits; for example 2 channels, 44100 Hz and 16
// bits give 176400 and 4. With 12 bits, bits / 8 is 1. The fields follow the record's order:
// format, channels, rate, byte rate, block align, bits.
WAVFILE_INFO pcmInfo(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t format = WAVFILE_AUDIO_FORMAT_PCM)
{
    return WAVFILE_INFO{format, channels, rate, rate * channels * (bits / 8u), static_cast<uint16_t>(channels * (bits / 8u)), bits};
}

// Zero-initialised, so every channel but the first is 0.
WAVFILE_DATA monoFrame(double value)
{
    WAVFILE_DATA frame = {};
    frame.num_channels = 1;
    frame.channel_data[0] = value;
    return frame;
}

class WavFileTest : public testing::Test
{
protected:
    // Opens a file holding `bytes` and reads its format; the handle is closed by TearDown.
    WAVFILE *openBytes(const std::vector<uint8_t> &bytes, int expectedInfo = WAVFILE_OK)
    {
        writeBytes(dir.file("in.wav"), bytes);
        int result = -1;
        // The handle is kept in reader so TearDown closes it even when a failed assertion ends the
        // test early.
        reader = wavfile_open(dir.file("in.wav").c_str(), WAVFILE_MODE_READ, &result);
        EXPECT_EQ(result, WAVFILE_OK);
        EXPECT_EQ(wavfile_read_info(reader, &info), expectedInfo);
        return reader;
    }

    // Reads every frame's channels until the end of the data.
    std::vector<std::vector<double>> readAll(WAVFILE *wf)
    {
        std::vector<std::vector<double>> frames;
        WAVFILE_DATA frame;
        int result;
        // Each frame keeps only its first num_channels values; the loop ends on the first result
        // other than OK.
        while ((result = wavfile_read_data(wf, &frame)) == WAVFILE_OK)
            frames.emplace_back(frame.channel_data, frame.channel_data + frame.num_channels);
        EXPECT_EQ(result, WAVFILE_END_OF_DATA);
        // At the end of the data the frame reports zero channels.
        EXPECT_EQ(frame.num_channels, 0);
        return frames;
    }

    // Writes mono frames of one bit depth and returns the file.
    std::vector<uint8_t> writeMono(uint16_t bits, const std::vector<double> &values,
                                   uint16_t format = WAVFILE_AUDIO_FORMAT_PCM)
    {
        const std::string path = dir.file("out.wav");
        int result = -1;
        // Every written file is mono at 44100 Hz; it is read back from the disk only after the
        // close has stored it.
        WAVFILE *wf = wavfile_open(path.c_str(), WAVFILE_MODE_WRITE, &result);
        EXPECT_EQ(result, WAVFILE_OK);
        const WAVFILE_INFO out = pcmInfo(1, 44100, bits, format);
        EXPECT_EQ(wavfile_write_info(wf, &out), WAVFILE_OK);
        for (double v : values) {
            const WAVFILE_DATA frame = monoFrame(v);
            EXPECT_EQ(wavfile_write_data(wf, &frame), WAVFILE_OK);
        }
        EXPECT_EQ(wavfile_close(wf), WAVFILE_OK);
        return readBytes(path);
    }

    void TearDown() override
    {
        // Tests that close the reader themselves reset it to nullptr so it is not closed twice.
        if (reader)
            wavfile_close(reader);
    }

    TempDir dir;
    WAVFILE *reader = nullptr;
    WAVFILE_INFO info = {};
};

TEST_F(WavFileTest, OpenRefusesBadNamesAndModes)
{
    writeBytes(dir.file("in.wav"), pcmWav(1, 8000, 16, {1}));
    struct Case {
        std::string label;
        const char *name;
        int mode;
        int expected;
    };
    // WAVFILE_PATH_SIZE - 1 characters plus the terminating null fit the field exactly; one more
    // does not.
    const std::string longest(WAVFILE_PATH_SIZE - 1, 'x');
    const std::string tooLong(WAVFILE_PATH_SIZE, 'x');
    const std::string existing = dir.file("in.wav");
    const std::string missing = dir.file("missing.wav");
    // An unknown mode is refused with the file-open error, not with a code of its own; in write
    // mode even the longest name opens, since nothing touches the disk before the close.
    const Case cases[] = {
        {"null", nullptr, WAVFILE_MODE_READ, WAVFILE_ERROR_INVALID_FILE_NAME},
        {"empty", "", WAVFILE_MODE_WRITE, WAVFILE_ERROR_INVALID_FILE_NAME},
        {"longer than the field", tooLong.c_str(), WAVFILE_MODE_WRITE, WAVFILE_ERROR_INVALID_FILE_NAME},
        {"longest that fits", longest.c_str(), WAVFILE_MODE_WRITE, WAVFILE_OK},
        {"unknown mode", existing.c_str(), 3, WAVFILE_ERROR_FILE_OPEN},
        {"missing", missing.c_str(), WAVFILE_MODE_READ, WAVFILE_ERROR_FILE_OPEN},
        {"directory", dir.path().c_str(), WAVFILE_MODE_READ, WAVFILE_ERROR_FILE_OPEN},
        {"existing", existing.c_str(), WAVFILE_MODE_READ, WAVFILE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int result = -1;
        WAVFILE *wf = wavfile_open(c.name, c.mode, &result);
        EXPECT_EQ(result, c.expected);
        // A handle comes back exactly when the result is OK.
        EXPECT_EQ(wf != nullptr, c.expected == WAVFILE_OK);
        if (wf)
            wavfile_discard(wf);
    }
}

TEST_F(WavFileTest, EverySixteenBitValueRoundTrips)
{
    std::vector<int32_t> all;
    for (int32_t s = -32768; s <= 32767; ++s)
        all.push_back(s);
    const std::vector<uint8_t> source = pcmWav(1, 44100, 16, all);
    WAVFILE *in = openBytes(source);
    const std::vector<std::vector<double>> frames = readAll(in);
    ASSERT_EQ(frames.size(), all.size());
    std::vector<double> values;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The mapping is exact: -32768 gives 0.0, 32767 gives 1.0, and 0 gives 32768 / 65535.
        ASSERT_EQ(frames[i][0], (all[i] + 32768) / 65535.0) << all[i];
        values.push_back(frames[i][0]);
    }
    // Writing the values back reproduces the source byte for byte, so the two mappings invert each
    // other on every 16-bit value.
    EXPECT_EQ(writeMono(16, values), source);
}

// Reading converts each stored form into [0, 1]; writing it as 16 bits gives these.
TEST_F(WavFileTest, EightAndTwentyFourBitSamplesBecomeSixteenBits)
{
    struct Case {
        uint16_t bits;
        int32_t stored;
        int32_t sixteen;
    };
    // Trace for 8-bit 127: it reads as 127 / 255; times 65535 that is 32639, minus 32768 gives
    // -129. 24-bit -1 lands just below 16-bit 0 and is truncated to 0.
    const Case cases[] = {
        {8, 0, -32768}, {8, 127, -129}, {8, 128, 128}, {8, 255, 32767},
        {24, -256, -1}, {24, -1, 0},    {24, 255, 0},  {24, 256, 0},    {24, 8388607, 32767}, {24, -8388608, -32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit " + std::to_string(c.stored));
        WAVFILE *in = openBytes(pcmWav(1, 8000, c.bits, {c.stored}));
        const std::vector<std::vector<double>> frames = readAll(in);
        wavfile_close(in);
        reader = nullptr;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(samples16(writeMono(16, {frames[0][0]}), 44), std::vector<int32_t>{c.sixteen});
    }
}

TEST_F(WavFileTest, WrittenValuesAreTruncatedAndClamped)
{
    struct Case {
        double value;
        int32_t eight;
        int32_t sixteen;
        int32_t twentyFour;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Trace for 0.5 at 16 bits: 0.5 * 65535 - 32768 is -0.5, which truncates to 0. Values outside
    // [0, 1] clamp to the extremes, and NaN gives the lowest value.
    const Case cases[] = {
        {0.5, 127, 0, 0},
        {0.0, 0, -32768, -8388608},
        {1.0, 255, 32767, 8388607},
        {1.5, 255, 32767, 8388607},
        {-0.5, 0, -32768, -8388608},
        {1e300, 255, 32767, 8388607},
        {-1e300, 0, -32768, -8388608},
        {nan, 0, -32768, -8388608},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<uint8_t> eight = writeMono(8, {c.value});
        // A mono file is a 44-byte header plus one sample: 45 bytes at 8 bits and 47 at 24.
        ASSERT_EQ(eight.size(), 45u);
        EXPECT_EQ(eight[44], c.eight);
        EXPECT_EQ(samples16(writeMono(16, {c.value}), 44), std::vector<int32_t>{c.sixteen});
        const std::vector<uint8_t> t = writeMono(24, {c.value});
        ASSERT_EQ(t.size(), 47u);
        // Shifting the three little-endian bytes left by 8 and arithmetically right by 8
        // sign-extends the 24-bit sample.
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(t[44] | t[45] << 8 | t[46] << 16) << 8) >> 8, c.twentyFour);
    }
}

TEST_F(WavFileTest, PcmHeaderIsPatchedWithTheSizesAtTheClose)
{
    const std::vector<uint8_t> file = writeMono(16, std::vector<double>(1000, 0.5));
    // 1000 frames of two bytes make 2000 data bytes, after a 44-byte header.
    ASSERT_EQ(file.size(), 2044u);
    WavBytes expected = wavHeader(1, 44100, 16);
    expected.tag("data").u32(2000);
    // Bytes 8 to 43 are compared with the expected header; the RIFF size at offset 4 is checked on
    // its own, as the file length less 8: 2036.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 44),
              std::vector<uint8_t>(expected.bytes.begin() + 8, expected.bytes.end()));
    EXPECT_EQ(le32(file, 4), 2036u);
    EXPECT_EQ(le32(file, 40), 2000u);
}

TEST_F(WavFileTest, ExtensibleHeaderIsPatchedWithTheSizesAtTheClose)
{
    const std::vector<uint8_t> file = writeMono(24, {0.5, 0.5, 0.5}, WAVFILE_AUDIO_FORMAT_EXTENSIBLE);
    // The extensible header takes 68 bytes: 12 for RIFF, 48 for the format chunk and 8 for the
    // data header; three 24-bit frames add 9.
    ASSERT_EQ(file.size(), 68u + 9);
    WavBytes expected = extensibleHeader(1, 44100, 24);
    expected.tag("data").u32(9);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 68),
              std::vector<uint8_t>(expected.bytes.begin() + 8, expected.bytes.end()));
    // The RIFF size is 77 - 8 = 69, that is 9 data bytes plus 60 header bytes.
    EXPECT_EQ(le32(file, 4), 9u + 60);
}

TEST_F(WavFileTest, HeaderOnlyFileKeepsZeroSizes)
{
    for (uint16_t format : {WAVFILE_AUDIO_FORMAT_PCM, WAVFILE_AUDIO_FORMAT_EXTENSIBLE}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> file = writeMono(16, {}, format);
        const size_t header = format == WAVFILE_AUDIO_FORMAT_PCM ? 44 : 68;
        ASSERT_EQ(file.size(), header);
        // With no frame written, both the RIFF size and the data size stay 0.
        EXPECT_EQ(le32(file, 4), 0u);
        EXPECT_EQ(le32(file, header - 4), 0u);
    }
}

TEST_F(WavFileTest, WriteInfoValidatesTheFormat)
{
    struct Case {
        const char *label;
        WAVFILE_INFO info;
        int expected;
    };
    WAVFILE_INFO oddAlign = pcmInfo(2, 44100, 16);
    // The block align is not checked against the channels and bits, while a byte rate one too high
    // is refused.
    oddAlign.block_align = 7;
    WAVFILE_INFO rateOff = pcmInfo(1, 44100, 16);
    rateOff.byte_rate += 1;
    const Case cases[] = {
        {"16-bit stereo", pcmInfo(2, 44100, 16), WAVFILE_OK},
        {"block align is not questioned", oddAlign, WAVFILE_OK},
        {"byte rate one more", rateOff, WAVFILE_ERROR_INVALID_BYTE_RATE},
        {"floating point", pcmInfo(1, 44100, 16, 3), WAVFILE_ERROR_INVALID_AUDIO_FORMAT},
        {"32 bits", pcmInfo(1, 44100, 32), WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE},
        {"12 bits", pcmInfo(1, 44100, 12), WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE},
        {"no channel", pcmInfo(0, 44100, 16), WAVFILE_ERROR_INVALID_NUM_CHANNELS},
        {"33 channels", pcmInfo(33, 44100, 16), WAVFILE_ERROR_INVALID_NUM_CHANNELS},
        {"32 channels", pcmInfo(32, 44100, 16), WAVFILE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WAVFILE *wf = wavfile_open(dir.file("out.wav").c_str(), WAVFILE_MODE_WRITE, nullptr);
        ASSERT_NE(wf, nullptr);
        EXPECT_EQ(wavfile_write_info(wf, &c.info), c.expected);
        if (c.expected == WAVFILE_OK) {
            // The format can be set only once; a second call gets ALREADY_CHECKED_INFO.
            EXPECT_EQ(wavfile_write_info(wf, &c.info), WAVFILE_ERROR_ALREADY_CHECKED_INFO);
        }
        wavfile_discard(wf);
    }
}

TEST_F(WavFileTest, OperationsCheckHandleModeAndOrder)
{
    WAVFILE_DATA frame = monoFrame(0.5);
    const WAVFILE_INFO mono = pcmInfo(1, 8000, 16);
    uint8_t raw[4];
    uint32_t frames = 99;

    WAVFILE *out = wavfile_open(dir.file("out.wav").c_str(), WAVFILE_MODE_WRITE, nullptr);
    // Frames are refused until the format is set, and calls of the other mode are refused in both
    // orders.
    EXPECT_EQ(wavfile_write_data(out, &frame), WAVFILE_ERROR_NEED_CHECK_INFO);
    EXPECT_EQ(wavfile_read_info(out, &info), WAVFILE_ERROR_INVALID_MODE);
    ASSERT_EQ(wavfile_write_info(out, &mono), WAVFILE_OK);
    EXPECT_EQ(wavfile_read_data(out, &frame), WAVFILE_ERROR_INVALID_MODE);
    EXPECT_EQ(wavfile_read_raw(out, raw, 1, &frames), WAVFILE_ERROR_INVALID_MODE);
    // A two-channel frame does not fit the mono format just set.
    frame.num_channels = 2;
    EXPECT_EQ(wavfile_write_data(out, &frame), WAVFILE_ERROR_INVALID_NUM_CHANNELS);
    wavfile_discard(out);

    writeBytes(dir.file("in.wav"), pcmWav(1, 8000, 16, {1, 2}));
    WAVFILE *in = wavfile_open(dir.file("in.wav").c_str(), WAVFILE_MODE_READ, nullptr);
    EXPECT_EQ(wavfile_read_data(in, &frame), WAVFILE_ERROR_NEED_CHECK_INFO);
    EXPECT_EQ(wavfile_read_raw(in, raw, 1, &frames), WAVFILE_ERROR_NEED_CHECK_INFO);
    EXPECT_EQ(wavfile_write_info(in, &mono), WAVFILE_ERROR_INVALID_MODE);
    ASSERT_EQ(wavfile_read_info(in, &info), WAVFILE_OK);
    EXPECT_EQ(wavfile_read_info(in, &info), WAVFILE_ERROR_ALREADY_CHECKED_INFO);
    EXPECT_EQ(wavfile_write_data(in, &frame), WAVFILE_ERROR_INVALID_MODE);
    EXPECT_EQ(wavfile_close(in), WAVFILE_OK);

    EXPECT_EQ(wavfile_read_info(nullptr, &info), WAVFILE_ERROR_INVALID_HANDLER);
    EXPECT_EQ(wavfile_read_data(nullptr, &frame), WAVFILE_ERROR_INVALID_HANDLER);
    EXPECT_EQ(wavfile_read_raw(nullptr, raw, 1, &frames), WAVFILE_ERROR_INVALID_HANDLER);
    // Even with a null handle the frame count is reset from 99 to 0.
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(wavfile_write_info(nullptr, &mono), WAVFILE_ERROR_INVALID_HANDLER);
    EXPECT_EQ(wavfile_write_data(nullptr, &frame), WAVFILE_ERROR_INVALID_HANDLER);
    EXPECT_EQ(wavfile_close(nullptr), WAVFILE_ERROR_INVALID_HANDLER);
    wavfile_discard(nullptr);
}

TEST_F(WavFileTest, NothingReachesTheDiskBeforeTheClose)
{
    const std::string path = dir.file("out.wav");
    writeBytes(path, {'o', 'l', 'd'});
    WAVFILE *wf = wavfile_open(path.c_str(), WAVFILE_MODE_WRITE, nullptr);
    const WAVFILE_INFO mono = pcmInfo(1, 8000, 16);
    const WAVFILE_DATA frame = monoFrame(0.5);
    wavfile_write_info(wf, &mono);
    wavfile_write_data(wf, &frame);
    // After a format and a frame the old three bytes are still on disk, and the discard leaves
    // them there.
    EXPECT_EQ(readBytes(path).size(), 3u);
    wavfile_discard(wf);
    EXPECT_EQ(readBytes(path).size(), 3u);
}

TEST_F(WavFileTest, CloseReportsAFileThatCannotBeStored)
{
    WAVFILE *wf = wavfile_open(dir.file("missing-dir/out.wav").c_str(), WAVFILE_MODE_WRITE, nullptr);
    ASSERT_NE(wf, nullptr);
    const WAVFILE_INFO mono = pcmInfo(1, 8000, 16);
    wavfile_write_info(wf, &mono);
    // The missing directory shows only at the close, as a write error.
    EXPECT_EQ(wavfile_close(wf), WAVFILE_ERROR_FILE_WRITE);
}

TEST_F(WavFileTest, ChunksAreFoundWhereverTheyLie)
{
    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
        std::vector<double> firstChannel;
    };
    WavBytes withList = wavHeader(2, 8000, 16);
    withList.tag("LIST").u32(6).raw({'a', 'b', 'c', 'd', 'e', 'f'}).tag("data").u32(4).u16(100).u16(200);
    WavBytes noRiff;
    // A bare format chunk with no RIFF header is still read; 0x7FFF, the top 16-bit value, reads
    // as 1.0.
    noRiff.tag("fmt ").u32(16).u16(1).u16(1).u32(8000).u32(16000).u16(2).u16(16).tag("data").u32(2).u16(0x7FFF);
    const Case cases[] = {
        {"a LIST chunk before the data", withList.done(), {(100 + 32768) / 65535.0}},
        {"no RIFF header", noRiff.bytes, {1.0}},
        {"extensible 16-bit", pcmWav(1, 8000, 16, {-32768, 0}, true), {0.0, 32768 / 65535.0}},
        {"8-bit with an odd data size", pcmWav(1, 8000, 8, {0, 51, 255}), {0.0, 0.2, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WAVFILE *in = openBytes(c.bytes);
        std::vector<double> first;
        for (const std::vector<double> &frame : readAll(in))
            first.push_back(frame[0]);
        EXPECT_EQ(first, c.firstChannel);
        wavfile_close(in);
        reader = nullptr;
    }
}

TEST_F(WavFileTest, ReadInfoFillsTheRecordFromTheFormatChunk)
{
    WavBytes w = wavHeader(2, 22050, 24);
    w.tag("data").u32(0);
    openBytes(w.done());
    EXPECT_EQ(WAVFILE_INFO_AUDIO_FORMAT(&info), 1);
    EXPECT_EQ(WAVFILE_INFO_NUM_CHANNELS(&info), 2);
    EXPECT_EQ(WAVFILE_INFO_SAMPLE_RATE(&info), 22050u);
    EXPECT_EQ(WAVFILE_INFO_BYTE_RATE(&info), 22050u * 6);
    EXPECT_EQ(WAVFILE_INFO_BLOCK_ALIGN(&info), 6);
    EXPECT_EQ(WAVFILE_INFO_BITS_PER_SAMPLE(&info), 24);
    // 2 + 2 + 4 + 4 + 2 + 2 bytes add up to 16, so the record has no padding.
    static_assert(sizeof(WAVFILE_INFO) == 16, "the format record has no gaps");
}

TEST_F(WavFileTest, EndOfDataGivesZeroChannelsAndTheZeroLineEveryTime)
{
    WavBytes w = wavHeader(3, 8000, 16);
    w.tag("data").u32(0);
    WAVFILE *in = openBytes(w.done());
    // Every call at the end sets the first num_channels values, three here, to the middle value
    // 0.5 and leaves the fourth untouched.
    for (int call = 0; call < 3; ++call) {
        WAVFILE_DATA frame;
        for (double &v : frame.channel_data)
            v = -1.0;
        EXPECT_EQ(wavfile_read_data(in, &frame), WAVFILE_END_OF_DATA);
        EXPECT_EQ(frame.num_channels, 0);
        EXPECT_EQ(frame.channel_data[0], 0.5);
        EXPECT_EQ(frame.channel_data[2], 0.5);
        EXPECT_EQ(frame.channel_data[3], -1.0);
    }
}

// The bytes after the last whole frame belong to no frame: reading them would run into
// the chunk that follows.
TEST_F(WavFileTest, TrailingPartialFrameEndsTheData)
{
    WavBytes w = wavHeader(2, 8000, 16);
    // With 2 channels of 16 bits a frame is 4 bytes, so the declared 7 bytes hold one whole frame
    // and 3 bytes that belong to no frame.
    w.tag("data").u32(7).u16(1000).u16(2000).u16(3000).raw({0x11});
    w.tag("LIST").u32(4).tag("INFO");
    WAVFILE *in = openBytes(w.done());
    const std::vector<std::vector<double>> frames = readAll(in);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (std::vector<double>{(1000 + 32768) / 65535.0, (2000 + 32768) / 65535.0}));
}

TEST_F(WavFileTest, DataBeforeAnyFormatReadsAsNoChannels)
{
    WavBytes w;
    w.tag("RIFF").u32(0).tag("WAVE").tag("data").u32(4).u16(1).u16(2);
    // A marker value shows whether read_info wrote to the record.
    info.sample_rate = 12345;
    WAVFILE *in = openBytes(w.done());
    EXPECT_EQ(info.sample_rate, 12345u) << "the caller's record is not filled";
    WAVFILE_DATA frame;
    wavfile_read_data(in, &frame);
    // With no format read, a frame read reports zero channels.
    EXPECT_EQ(frame.num_channels, 0);
}

TEST_F(WavFileTest, RawReadingCopiesWholeFramesOfTheDataChunk)
{
    // A 32-bit stereo frame is 8 bytes, so the 26 data bytes hold three whole frames and 2 bytes
    // more.
    WavBytes w = wavHeader(2, 8000, 32);
    w.tag("data").u32(26);
    for (uint32_t i = 0; i < 26; ++i)
        w.bytes.push_back(static_cast<uint8_t>(i));
    w.tag("LIST").u32(4).tag("INFO");
    WAVFILE *in = openBytes(w.done());
    uint8_t buffer[32] = {};
    uint32_t frames = 0;
    EXPECT_EQ(wavfile_read_raw(in, buffer, 2, &frames), WAVFILE_OK);
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(buffer[15], 15);
    memset(buffer, 0xEE, sizeof buffer);
    // Four frames are asked for but only one whole frame, bytes 16 to 23, remains.
    EXPECT_EQ(wavfile_read_raw(in, buffer, 4, &frames), WAVFILE_OK);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(buffer[0], 16);
    EXPECT_EQ(buffer[7], 23);
    EXPECT_EQ(buffer[8], 0xEE) << "the partial frame and the LIST chunk are not copied";
    // Once the whole frames are used up, a raw read returns END_OF_DATA and a count of 0.
    EXPECT_EQ(wavfile_read_raw(in, buffer, 4, &frames), WAVFILE_END_OF_DATA);
    EXPECT_EQ(frames, 0u);
}

TEST_F(WavFileTest, RawReadingStopsWhereTheFileEnds)
{
    WavBytes w = wavHeader(1, 8000, 16);
    w.tag("data").u32(100).u16(1).u16(2).u16(3);
    WAVFILE *in = openBytes(w.done());
    uint8_t buffer[200];
    uint32_t frames = 0;
    // 100 bytes are declared but only 6 exist: three mono 16-bit frames are copied before the file
    // ends, which gives BROKEN_CHUNK_DATA.
    EXPECT_EQ(wavfile_read_raw(in, buffer, 100, &frames), WAVFILE_ERROR_BROKEN_CHUNK_DATA);
    EXPECT_EQ(frames, 3u);
}

TEST_F(WavFileTest, RawReadingRefusesUnsupportedWidths)
{
    WavBytes w = wavHeader(1, 8000, 12);
    w.tag("data").u32(2).u16(0);
    WAVFILE *in = openBytes(w.done());
    uint8_t buffer[4];
    uint32_t frames = 0;
    // The format is accepted, but raw reading refuses 12-bit frames.
    EXPECT_EQ(wavfile_read_raw(in, buffer, 1, &frames), WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE);
}

TEST(WavFileResultString, GivesEachCodesMessage)
{
    // The expected text for each code, indexed by the code itself, 0 to 26.
    const char *const messages[] = {
        "OK.",
        "Invalid file name found.",
        "Memory allocation error.",
        "File open error found.",
        "File write error found.",
        "Broken chunk ID found.",
        "Borken chunk size found.",
        "Borken chunk data found.",
        "Broken format ID found.",
        "Invalid format ID found.",
        "Broken audio format found.",
        "Invalid audio format found.",
        "Invalid number of channels found.",
        "Broken number of channels found.",
        "Broken sample rate found.",
        "Broken byte rate found.",
        "Invalid byte rate found.",
        "Broken block alignment found.",
        "Broken bits per sample found.",
        "Unsupported bits per sample found.",
        "Already checked info.",
        "Already checked data.",
        "No data chunk.",
        "Invalid mode.",
        "Need check info.",
        "Need check data.",
        "Invalid handler.",
    };
    char buffer[35];
    for (int code = 0; code < 27; ++code) {
        wavfile_result_string(code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, messages[code]) << code;
    }
    // Codes outside that range, above or negative, all get the same text.
    for (int code : {27, 99, -1}) {
        wavfile_result_string(code, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "Unkonwn error found.") << code;
    }
    // A five-byte buffer keeps the first four characters and the terminating null.
    char small[5];
    wavfile_result_string(6, small, sizeof small);
    EXPECT_STREQ(small, "Bork");
}

} // namespace
