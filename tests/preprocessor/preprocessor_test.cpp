/*
 * Tests the WAV pre-processor in its default and time-stretch forms. Each test writes an input
 * file into a temporary directory, runs convert with standard output captured, and compares the
 * output file byte for byte with one built by the WAV helpers. The fixture uses fixed input and
 * output names, so each convert call overwrites the files of the call before it. The cases cover
 * the sample conversions (left channel only, widening or narrowing to 16 bits, pair and quad
 * averaging), a long input, header fields, the printed format records, and failures that must
 * leave an existing output untouched.
 */
#include "preprocessor/preprocessor.h"

#include "temp_dir.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

enum Mode { Default, X2, X4 };

const char *modeName(Mode mode)
{
    return mode == Default ? "default" : mode == X2 ? "x2" : "x4";
}

std::unique_ptr<PreProcessor> makePreProcessor(Mode mode, const std::string &in, const std::string &out)
{
    // The default mode has its own class; x2 and x4 share the time-stretch class, chosen by the
    // mode passed.
    if (mode == Default)
        return std::make_unique<PreProcessorDefault>(in.c_str(), out.c_str());
    return std::make_unique<PreProcessorTimeStretch>(
        in.c_str(), out.c_str(), mode == X2 ? PreProcessorTimeStretch::ModeX2 : PreProcessorTimeStretch::ModeX4);
}

bool exists(const std::string &path)
{
    // Tells a missing output from an empty one: convert reads back an empty vector only when no
    // file exists at the path.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class PreProcessorTest : public testing::Test
{
protected:
    // Converts `input` and returns convert's result; the output is in `output`.
    int convert(Mode mode, const std::vector<uint8_t> &input)
    {
        writeBytes(in, input);
        // The capture lets a test check the format records that convert prints.
        testing::internal::CaptureStdout();
        const int result = makePreProcessor(mode, in, out)->convert();
        printed = testing::internal::GetCapturedStdout();
        // A missing output reads as empty; an older file that convert left in place is read back
        // as it was.
        output = exists(out) ? readBytes(out) : std::vector<uint8_t>{};
        return result;
    }

    // dir must stay declared before in and out, whose initialisers call dir.file(); members are
    // built in declaration order.
    TempDir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.wav");
    std::vector<uint8_t> output;
    std::string printed;
};

// The output is a whole mono 16-bit PCM file at the input's rate, exactly these bytes.
struct Samples {
    const char *label;
    Mode mode;
    std::vector<uint8_t> input;
    std::vector<int32_t> expected;
};

TEST_F(PreProcessorTest, WritesTheseSamples)
{
    // The 8-bit rows fit (v − 128)·256 + v: 255 gives 32767 and 127 gives −129. For x2, (0 + 1)/2
    // gives 0 and (−1 − 2)/2 gives −1. For x4, (10 + 20 + 30 − 50)/4 = 2.5 gives 2, so each result
    // is cut toward zero.
    const Samples cases[] = {
        {"stereo keeps the left channel", Default, pcmWav(2, 44100, 16, {1, -1, 2, -2, -32768, 32767}), {1, 2, -32768}},
        {"mono passes unchanged", Default, pcmWav(1, 44100, 16, {-32768, -1, 0, 1, 12345, 32767}),
         {-32768, -1, 0, 1, 12345, 32767}},
        {"8 bits scale up", Default, pcmWav(1, 44100, 8, {128, 0, 255, 127}), {128, -32768, 32767, -129}},
        {"24 bits scale down, truncated toward zero", Default, pcmWav(2, 44100, 24, {256, 9, -256, 9, 8388607, 9, -8388608, 9}),
         {0, -1, 32767, -32768}},
        {"x2 takes the mean of normalised pairs", X2, pcmWav(1, 44100, 16, {100, 300, 0, 1, -1, -2}), {200, 0, -1}},
        {"x2 averages an odd last frame with the zero line", X2, pcmWav(1, 44100, 16, {0, 0, 0, 0, 1000}), {0, 0, 499}},
        {"x2 of stereo uses the left channel", X2, pcmWav(2, 44100, 16, {100, 7, 300, 7}), {200}},
        {"x4 sums in reading order", X4, pcmWav(1, 44100, 16, {10, 20, 30, -50}), {2}},
        {"x4 of 4k+1 frames gives k+1", X4, pcmWav(1, 44100, 16, {0, 0, 0, 0, 0, 0, 0, 0, 1000}), {0, 0, 249}},
        {"empty data", Default, pcmWav(1, 44100, 16, {}), {}},
        {"x4 of empty data", X4, pcmWav(2, 44100, 24, {}), {}},
    };
    for (const Samples &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(convert(c.mode, c.input), PreProcessor::ResultOk);
        const std::vector<int16_t> expected(c.expected.begin(), c.expected.end());
        // Every row's input is at 44100 Hz, which this expected header assumes; a row at another
        // rate would need its own header.
        std::vector<uint8_t> file = pcm16Wav(1, 44100, expected);
        if (expected.empty()) {
            // nothing was written after the header, so no size was patched in
            file[4] = 0;
        }
        EXPECT_EQ(output, file);
    }
}

// A long input crosses every buffer on the way (the pieces read and written, the output
// buffer's growth past its first mebibyte) and still arrives sample for sample: the left
// channel of 16-bit stereo is the output, and x2 halves its length.
TEST_F(PreProcessorTest, LongInputArrivesWhole)
{
    // 700001 stereo 16-bit frames make 1400002 output bytes, past the first mebibyte of 1048576;
    // the odd count also leaves x2 a lone last frame.
    const size_t frames = 700001;
    std::vector<int32_t> stereo(2 * frames);
    std::vector<int32_t> left(frames);
    for (size_t i = 0; i < frames; ++i) {
        // 7919 is odd, so (i·7919) mod 65536 takes every 16-bit value once in each 65536 frames;
        // subtracting 32768 moves them into the signed range.
        left[i] = static_cast<int32_t>((i * 7919) % 65536) - 32768;
        stereo[2 * i] = left[i];
        // The right channel differs from the left, so reading the wrong channel would fail the
        // comparison.
        stereo[2 * i + 1] = -left[i] / 2;
    }
    const std::vector<uint8_t> input = pcmWav(2, 44100, 16, stereo);
    ASSERT_EQ(convert(Default, input), PreProcessor::ResultOk);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long vectors.
    EXPECT_TRUE(samples16(output, 44) == left) << "the long output differs from the left channel";
    ASSERT_EQ(convert(X2, input), PreProcessor::ResultOk);
    // x2 keeps (700001 + 1) / 2 = 350001 two-byte samples after the 44-byte header.
    EXPECT_EQ(output.size(), 44 + 2 * ((frames + 1) / 2));
}

TEST_F(PreProcessorTest, TimeCompressionKeepsTheInputsRate)
{
    for (Mode mode : {X2, X4}) {
        SCOPED_TRACE(modeName(mode));
        ASSERT_EQ(convert(mode, pcmWav(1, 22050, 16, {1, 2, 3, 4, 5, 6, 7, 8})), PreProcessor::ResultOk);
        ASSERT_GE(output.size(), 44u);
        // Offsets 24 and 28 hold the sample rate and byte rate; mono 16-bit at 22050 Hz gives
        // 44100 bytes a second.
        EXPECT_EQ(le32(output, 24), 22050u);
        EXPECT_EQ(le32(output, 28), 44100u);
        // Eight frames become four samples for x2 and two for x4, so eight or four bytes of data.
        EXPECT_EQ(output.size(), 44u + (mode == X2 ? 8 : 4));
    }
}

// The converter reads plain PCM only: an extensible input must not give an extensible
// output, or it could never be sent.
TEST_F(PreProcessorTest, ExtensibleInputGivesAPlainPcmOutput)
{
    for (Mode mode : {Default, X2, X4}) {
        SCOPED_TRACE(modeName(mode));
        ASSERT_EQ(convert(mode, pcmWav(2, 48000, 16, {1000, 0, 1000, 0, 1000, 0, 1000, 0}, true)), PreProcessor::ResultOk);
        WavBytes expected = wavHeader(1, 48000, 16);
        // Four stereo frames with 1000 on the left: default keeps all four, x2 makes two pairs and
        // x4 one group, each with the value 1000.
        const size_t frames = mode == Default ? 4 : mode == X2 ? 2 : 1;
        expected.tag("data").u32(static_cast<uint32_t>(frames * 2));
        for (size_t i = 0; i < frames; ++i)
            expected.u16(1000);
        EXPECT_EQ(output, expected.done());
    }
}

TEST_F(PreProcessorTest, PrintsBothFormatRecords)
{
    // One stereo 24-bit frame; the input's byte rate is 44100·2·3 = 264600, and the output's is
    // 44100·2 = 88200.
    ASSERT_EQ(convert(Default, pcmWav(2, 44100, 24, {1, 2})), PreProcessor::ResultOk);
    EXPECT_EQ(printed,
              "[INPUT]\n"
              "\tWAVFILE_INFO_AUDIO_FORMAT(&info)    = 1\n"
              "\tWAVFILE_INFO_NUM_CHANNELS(&info)    = 2\n"
              "\tWAVFILE_INFO_SAMPLE_RATE(&info)     = 44100\n"
              "\tWAVFILE_INFO_BYTE_RATE(&info)       = 264600\n"
              "\tWAVFILE_INFO_BLOCK_ALIGN(&info)     = 6\n"
              "\tWAVFILE_INFO_BITS_PER_SAMPLE(&info) = 24\n"
              "[OUTPUT]\n"
              "\tWAVFILE_INFO_AUDIO_FORMAT(&info)    = 1\n"
              "\tWAVFILE_INFO_NUM_CHANNELS(&info)    = 1\n"
              "\tWAVFILE_INFO_SAMPLE_RATE(&info)     = 44100\n"
              "\tWAVFILE_INFO_BYTE_RATE(&info)       = 88200\n"
              "\tWAVFILE_INFO_BLOCK_ALIGN(&info)     = 2\n"
              "\tWAVFILE_INFO_BITS_PER_SAMPLE(&info) = 16\n");
}

// Every failure leaves a file already at the destination as it was, so a failed
// conversion can never be mistaken for a finished one.
struct Failure {
    const char *label;
    std::vector<uint8_t> input;
    int expected;
    // Says whether the captured output holds "[INPUT]". The table expects it for the missing
    // format chunk, 32-bit PCM and the cut data, but not for the other rows.
    bool printsFormats;
};

std::vector<uint8_t> dataBeforeFormat()
{
    WavBytes w;
    // A RIFF size of 0, and a data chunk with no fmt chunk before it.
    w.tag("RIFF").u32(0).tag("WAVE").tag("data").u32(4).u16(1).u16(2);
    return w.done();
}

std::vector<uint8_t> truncatedData(uint32_t channels, uint32_t bits)
{
    WavBytes w = wavHeader(channels, 44100, bits);
    // The data chunk claims 4000 bytes but only 999 follow. That is short of the claim and, at 16
    // and 24 bits, not a whole number of frames.
    w.tag("data").u32(4000);
    for (int i = 0; i < 999; ++i)
        w.bytes.push_back(0x40);
    return w.bytes;
}

std::vector<uint8_t> floatingPoint()
{
    // Format code 3 with 32-bit samples, which the row labels floating point.
    WavBytes w = wavHeader(1, 44100, 32, 3);
    w.tag("data").u32(8).u32(0).u32(0);
    return w.done();
}

std::vector<uint8_t> thirtyTwoBit()
{
    WavBytes w = wavHeader(2, 44100, 32);
    w.tag("data").u32(16).u32(1).u32(2).u32(3).u32(4);
    return w.done();
}

std::vector<uint8_t> channels(uint32_t count)
{
    WavBytes w = wavHeader(count, 44100, 16);
    // An empty data chunk, so only the channel count can cause a refusal.
    w.tag("data").u32(0);
    return w.done();
}

TEST_F(PreProcessorTest, FailuresLeaveTheDestinationAlone)
{
    const Failure cases[] = {
        {"not a WAV file", {'h', 'e', 'l', 'l', 'o'}, PreProcessor::ResultFormat, false},
        {"floating point", floatingPoint(), PreProcessor::ResultFormat, false},
        {"no channel", channels(0), PreProcessor::ResultFormat, false},
        {"33 channels", channels(33), PreProcessor::ResultFormat, false},
        {"data before any format", dataBeforeFormat(), PreProcessor::ResultFormat, true},
        {"32-bit PCM", thirtyTwoBit(), PreProcessor::ResultFormat, true},
        {"mono data cut short", truncatedData(1, 16), PreProcessor::ResultRead, true},
        {"stereo 24-bit data cut short", truncatedData(2, 24), PreProcessor::ResultRead, true},
        {"8-bit data cut short", truncatedData(1, 8), PreProcessor::ResultRead, true},
    };
    for (const Failure &c : cases) {
        for (Mode mode : {Default, X2, X4}) {
            SCOPED_TRACE(std::string(c.label) + ", " + modeName(mode));
            // Rewritten before each run, so the check below sees this run's effect and not the
            // previous row's.
            writeBytes(out, {'o', 'l', 'd'});
            EXPECT_EQ(convert(mode, c.input), c.expected);
            EXPECT_EQ(output, (std::vector<uint8_t>{'o', 'l', 'd'}));
            EXPECT_EQ(printed.find("[INPUT]") != std::string::npos, c.printsFormats) << printed;
        }
    }
}

TEST_F(PreProcessorTest, UnusablePathsFail)
{
    writeBytes(in, pcmWav(1, 44100, 16, {1}));
    // Longer than PathSize by the length of the directory prefix.
    const std::string tooLong = dir.path() + "/" + std::string(PreProcessor::PathSize, 'x');
    struct Case {
        const char *label;
        std::string source;
        std::string destination;
        int expected;
    } cases[] = {
        {"missing input", dir.file("missing.wav"), out, PreProcessor::ResultInputOpen},
        {"input name too long", tooLong, out, PreProcessor::ResultInputOpen},
        {"output name too long", in, tooLong, PreProcessor::ResultFormat},
        {"output directory missing", in, dir.file("missing/out.wav"), PreProcessor::ResultWrite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        EXPECT_EQ(PreProcessorDefault(c.source.c_str(), c.destination.c_str()).convert(), c.expected);
        // Ends the capture begun above; the printed text is not checked here.
        testing::internal::GetCapturedStdout();
    }
    // The failed write must not have created the missing directory.
    EXPECT_FALSE(exists(dir.file("missing")));
}

} // namespace
