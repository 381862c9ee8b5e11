/*
 * Tests a Converter that turns item texts such as "s5c16:file" into StreamData entries, reads WAV
 * sources and writes one stream WAV. Checks go through three channels: the listener calls a
 * recording subclass keeps as text, the messages printed to stdout (captured by gtest), and the
 * files left in a temporary directory. Each fixture writes a four-frame mono WAV and a pattern
 * file before every test. Helpers pass argument vectors in and free the parsed items. The tests
 * cover parsing, rejection messages, the source reader, whole runs through commandProcess and
 * execute, cleanup after failures, refusal reasons, and a stop requested at every point the
 * converter checks.
 */
#include "converter/converter.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <deque>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Records the listener calls as text: "started", "progress i/n", "finished".
class RecordingConverter : public Converter
{
public:
    void convertStarted() override { calls.push_back("started"); }
    void convertProgress(int current, int total) override
    {
        calls.push_back("progress " + std::to_string(current) + "/" + std::to_string(total));
    }
    void convertFinished() override { calls.push_back("finished"); }

    // Calls in order; tests compare the whole vector, so any extra or missing call fails, and they
    // clear it between checks.
    std::vector<std::string> calls;
};

// Feeds a fixed text to execute(); the text is owned here, so the pointer from getCommandText
// stays valid as long as the object lives.
class TextCommand : public Command
{
public:
    explicit TextCommand(std::string text) : text_(std::move(text)) {}
    const char *getCommandText() override { return text_.c_str(); }

private:
    std::string text_;
};

// items is sized to ConverterMaxItems and zero-filled; output is what the parse printed.
struct Parsed {
    int count = 0;
    StreamData items[Converter::ConverterMaxItems] = {};
    std::string output;
};

// The strings in texts must outlive the call, since only their c_str pointers are passed. The item
// data is freed before returning, so callers read only fields such as type, number and
// compressionBits.
Parsed parse(RecordingConverter &converter, const std::vector<std::string> &texts)
{
    std::vector<const char *> pointers;
    for (const std::string &t : texts)
        pointers.push_back(t.c_str());
    Parsed parsed;
    testing::internal::CaptureStdout();
    // The returned count is the number of texts accepted; rejected texts add no entry.
    parsed.count = converter.analayze_commandline(static_cast<int>(pointers.size()), pointers.data(), parsed.items);
    parsed.output = testing::internal::GetCapturedStdout();
    Converter::free_streamdata(parsed.items, parsed.count);
    return parsed;
}

class ConverterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Four frames of mono 16-bit PCM at 44100 Hz, enough for any text that needs a readable
        // sample.
        wav = dir.file("a.wav");
        writeBytes(wav, pcm16Wav(1, 44100, {1, 2, 3, 4}));
        pattern = dir.file("pattern.bin");
        // Exactly PatternFileSize bytes; PatternMustBeExactlyItsSize shows that one byte more is
        // refused.
        writeBytes(pattern, std::vector<uint8_t>(Converter::PatternFileSize, 7));
    }

    Parsed parseOne(const std::string &text) { return parse(converter, {text}); }

    TempDir dir;
    RecordingConverter converter;
    std::string wav;
    std::string pattern;
};

// The table shows these rules: letters match in either case; a bare "c" means 16 bits; pattern
// numbers 1..10 are stored as 0..9 (p10 gives 9); a leading zero is allowed (s099 gives 99); erase
// ignores text after the colon; "a" and "ac" carry number 0.
TEST_F(ConverterTest, ParsesEveryItemForm)
{
    struct Case {
        std::string text;
        ItemType type;
        uint32_t number;
        uint32_t bits; // 0: not set
    };
    const std::vector<Case> cases = {
        {"s5c16:" + wav, SampleCompressed, 5, 16},
        {"S5C:" + wav, SampleCompressed, 5, 16},
        {"s5c8:" + wav, SampleCompressed, 5, 8},
        {"s0:" + wav, SamplePlain, 0, 0},
        {"s099:" + wav, SamplePlain, 99, 0},
        {"e3:", SampleErase, 3, 0},
        {"E3:anything", SampleErase, 3, 0},
        {"p10:" + pattern, Pattern, 9, 0},
        {"P1:" + pattern, Pattern, 0, 0},
        {"a:" + pattern, AllPlain, 0, 0},
        {"ac:" + pattern, AllCompressed, 0, 16},
        {"Ac12:" + pattern, AllCompressed, 0, 12},
    };
    for (const Case &c : cases) {
        const Parsed parsed = parseOne(c.text);
        ASSERT_EQ(parsed.count, 1) << c.text << "\n" << parsed.output;
        EXPECT_EQ(parsed.items[0].type, c.type) << c.text;
        EXPECT_EQ(parsed.items[0].number, c.number) << c.text;
        EXPECT_EQ(parsed.items[0].compressionBits, c.bits) << c.text;
    }
}

// Each bad text gives a count of 0 and exactly one message. "e-1" fails with "number is not found"
// because the minus sign is not a digit, not with a range error.
TEST_F(ConverterTest, RejectsMalformedTextsWithTheirMessage)
{
    const std::string range099 = " number is out of range(legal : 0~99). \n";
    const std::string bitsRange = " number of compression bit is out of range(legal : 8~16).\n";
    const std::string noColon = " syntax error (':' is not found).\n";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"x1:y", "Unknown data type 'x' \n"},
        {"", std::string("Unknown data type '") + '\0' + "' \n"},
        {"s:" + wav, " number is not found.\n"},
        {"s100:x", range099},
        {"s1000:x", range099},
        {"e-1:", " number is not found.\n"},
        {"p0:x", " number is out of range(legal : 1~10). \n"},
        {"p11:x", " number is out of range(legal : 1~10). \n"},
        {"s5c17:x", bitsRange},
        {"s5c7:x", bitsRange},
        {"s5cx:x", " number of compression bit is not found.\n"},
        {"e3", noColon},
        {"a5:x", noColon},
        {"s5x:x", noColon},
        {"ac8x:x", noColon},
    };
    for (const Case &c : cases) {
        const Parsed parsed = parseOne(c.text);
        EXPECT_EQ(parsed.count, 0) << c.text;
        EXPECT_EQ(parsed.output, c.message) << c.text;
    }
    // Rejections happen before any listener call, even after the whole table.
    EXPECT_TRUE(converter.calls.empty()) << "a rejected text makes no listener call";
}

// An unknown type and a missing file are dropped while the two erase items are kept in order, so
// the count is 2 with numbers 4 and 5.
TEST_F(ConverterTest, RejectedTextsDoNotStopTheOthers)
{
    const Parsed parsed = parse(converter, {"x1:y", "e4:", "s1:/no/such/file.wav", "e5:"});
    ASSERT_EQ(parsed.count, 2);
    EXPECT_EQ(parsed.items[0].number, 4u);
    EXPECT_EQ(parsed.items[1].number, 5u);
    EXPECT_NE(parsed.output.find("filename(/no/such/file.wav)\n File open error.\n"), std::string::npos);
}

// The parser stops accepting at 100 items; the other 50 texts are left out without changing the
// result.
TEST_F(ConverterTest, AtMostOneHundredItems)
{
    const Parsed parsed = parse(converter, std::vector<std::string>(150, "e1:"));
    EXPECT_EQ(parsed.count, 100);
}

// Erase and all-data items report a fixed 0/1 and 1/1 pair, even when the read fails. Pattern
// items report nothing. Samples report against a total of frames - 1.
TEST_F(ConverterTest, ListenerCallsPerItemKind)
{
    parseOne("e1:");
    EXPECT_EQ(converter.calls, (std::vector<std::string>{"started", "progress 0/1", "progress 1/1", "finished"}));
    converter.calls.clear();

    parseOne("a:/no/such/image");
    EXPECT_EQ(converter.calls, (std::vector<std::string>{"started", "progress 0/1", "progress 1/1", "finished"}))
        << "also when the read failed";
    converter.calls.clear();

    parseOne("p1:" + pattern);
    EXPECT_TRUE(converter.calls.empty());

    // A sample reports whenever the whole percentage changes: 0..200 frames, 1% steps.
    std::vector<int16_t> samples(201, 0);
    writeBytes(wav, pcm16Wav(1, 44100, samples));
    parseOne("s1:" + wav);
    // With 201 frames the span is 200. At frame 1, 1*100/200 is 0, unchanged, so the first report
    // comes at frame 2. Reports then come at every even frame up to 200: 100 progress calls, plus
    // started and finished, make 102.
    ASSERT_EQ(converter.calls.size(), 102u);
    EXPECT_EQ(converter.calls[0], "started");
    EXPECT_EQ(converter.calls[1], "progress 2/200");
    EXPECT_EQ(converter.calls[100], "progress 200/200");
    EXPECT_EQ(converter.calls[101], "finished");

    // Spans below, between and above whole hundreds: each frame where the whole
    // percentage of frame / (frames - 1) changes reports, and no other.
    for (int frames : {2, 3, 38, 101, 150, 1237}) {
        SCOPED_TRACE(frames);
        const int span = frames - 1;
        std::vector<std::string> expected = {"started"};
        // The loop follows the same rule: frame i reports when i*100/span differs from the last
        // whole percentage, starting from 0. For 3 frames (span 2): i=1 gives 50 and i=2 gives
        // 100, so it expects "1/2" and "2/2". For 2 frames only "1/1" is expected.
        for (int i = 1, last = 0; i < frames; ++i) {
            if (i * 100 / span != last) {
                last = i * 100 / span;
                expected.push_back("progress " + std::to_string(i) + "/" + std::to_string(span));
            }
        }
        expected.push_back("finished");
        // The WAV is rewritten with silent frames each round, so only the frame count changes.
        writeBytes(wav, pcm16Wav(1, 44100, std::vector<int16_t>(static_cast<size_t>(frames), 0)));
        converter.calls.clear();
        parseOne("s1:" + wav);
        EXPECT_EQ(converter.calls, expected);
    }
}

// One byte over PatternFileSize drops the item and prints a size message.
TEST_F(ConverterTest, PatternMustBeExactlyItsSize)
{
    writeBytes(pattern, std::vector<uint8_t>(Converter::PatternFileSize + 1, 7));
    const Parsed parsed = parseOne("p1:" + pattern);
    EXPECT_EQ(parsed.count, 0);
    EXPECT_NE(parsed.output.find(" size error\n"), std::string::npos);
}

// The source reader: what it takes from a WAV file and what it refuses.
class SourceReaderTest : public ConverterTest
{
protected:
    // Loads one file as a sample; returns the samples, or the printed reason.
    bool load(const std::vector<uint8_t> &file, std::vector<int16_t> *samples, std::string *output,
              uint32_t *rate = nullptr)
    {
        // Writes to the fixture's wav path and calls setup_file_sample directly, without the
        // parser, so only the reader's own checks apply.
        writeBytes(wav, file);
        StreamData item = {};
        testing::internal::CaptureStdout();
        const bool ok = converter.setup_file_sample(wav.c_str(), &item);
        *output = testing::internal::GetCapturedStdout();
        if (ok) {
            const int16_t *data = reinterpret_cast<const int16_t *>(item.data);
            // size counts bytes, two per 16-bit output sample.
            samples->assign(data, data + item.size / 2);
            if (rate)
                *rate = item.sampleRate;
            // Freed only when the read succeeded; a refused read is not freed here.
            Converter::free_streamdata(&item, 1);
        }
        return ok;
    }
};

// Stereo frames are averaged with truncation toward zero: (1000 + -3001)/2 = -1000.5 gives -1000,
// and (-7 + 8)/2 = 0.5 gives 0. (32767 + 32767)/2 stays 32767 with no overflow, and the rate is
// passed through.
TEST_F(SourceReaderTest, AveragesChannelsTowardZero)
{
    std::vector<int16_t> samples;
    std::string output;
    uint32_t rate = 0;
    ASSERT_TRUE(load(pcm16Wav(2, 22050, {1000, -3001, -7, 8, 32767, 32767}), &samples, &output, &rate));
    EXPECT_EQ(samples, (std::vector<int16_t>{-1000, 0, 32767}));
    EXPECT_EQ(rate, 22050u);
}

TEST_F(SourceReaderTest, TwentyFourBitKeepsTheHighSixteenBits)
{
    WavBytes w = wavHeader(2, 48000, 24);
    // 18 data bytes: three stereo frames of two 3-byte samples.
    w.tag("data").u32(3 * 6);
    w.s24(0x123456).s24(0x123456).s24(-1).s24(-1).s24(0x7FFFFF).s24(-0x800000);
    std::vector<int16_t> samples;
    std::string output;
    ASSERT_TRUE(load(w.done(), &samples, &output)) << output;
    // Each 24-bit sample keeps its high 16 bits: 0x123456 becomes 0x1234, and -1 stays -1. The
    // last frame averages 0x7FFF and -0x8000 to -0.5, which truncates to 0.
    EXPECT_EQ(samples, (std::vector<int16_t>{0x1234, -1, 0}));
}

TEST_F(SourceReaderTest, FindsDataBehindOtherChunksAndIgnoresPartialFrames)
{
    WavBytes w = wavHeader(2, 44100, 16);
    w.tag("LIST").u32(5).raw({1, 2, 3, 4, 5}); // odd length, no pad byte expected
    // 14 bytes hold three 4-byte stereo frames plus 2 bytes that make no full frame. The frames
    // average to 15, 35 and 55, and the trailing 99 is dropped.
    w.tag("data").u32(4 * 3 + 2).u16(10).u16(20).u16(30).u16(40).u16(50).u16(60).u16(99);
    std::vector<int16_t> samples;
    std::string output;
    ASSERT_TRUE(load(w.done(), &samples, &output)) << output;
    EXPECT_EQ(samples, (std::vector<int16_t>{15, 35, 55}));
}

TEST_F(SourceReaderTest, RefusesMalformedSources)
{
    // A PCM header at 44100 Hz; format defaults to 1, and the float (3) and extensible (0xFFFE)
    // cases override it.
    auto header = [](uint32_t channels, uint32_t bits, uint32_t format = 1) {
        return wavHeader(channels, 44100, bits, format);
    };
    // The stated data length and the bytes actually written can differ, which builds the "past the
    // end" and "near 4 GiB" cases.
    auto withData = [](WavBytes w, uint32_t length, size_t actual) {
        w.tag("data").u32(length).raw(std::vector<uint8_t>(actual, 0));
        return w.done();
    };
    // Overwrites bytes in place: offset 0 is the RIFF tag, 8 the WAVE tag and 12 the fmt tag.
    auto corrupt = [](std::vector<uint8_t> bytes, size_t at, const char *with) {
        memcpy(bytes.data() + at, with, strlen(with));
        return bytes;
    };
    // The reference file: mono, 16-bit, with 8 data bytes that match their stated length.
    const std::vector<uint8_t> good = withData(header(1, 16), 8, 8);
    WavBytes farChunk = header(1, 16);
    // A chunk length that reaches far beyond the file's end.
    farChunk.tag("JUNK").u32(0xFFFFFFF0).raw(std::vector<uint8_t>(16, 0));
    WavBytes wrapChunk = header(1, 16);
    // A chunk length that, added to its offset, goes past 32 bits.
    wrapChunk.tag("JUNK").u32(0xFFFFFFF8).raw(std::vector<uint8_t>(16, 0));
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        std::string message;
    };
    // "no frame" has 3 bytes, less than one 4-byte stereo frame. "one frame" has exactly one
    // 6-byte stereo 24-bit frame; two are required.
    const std::vector<Case> cases = {
        {"44 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 44), "wav file error, too small.\n"},
        {"no RIFF", corrupt(good, 0, "RIFX"), "wav file error, 'RIFF' is not found.\n"},
        {"no WAVE", corrupt(good, 8, "AVI "), "wav file error, 'WAVE' or 'fmt ' is not found.\n"},
        {"no fmt", corrupt(good, 12, "LIST"), "wav file error, 'WAVE' or 'fmt ' is not found.\n"},
        {"float", withData(header(1, 32, 3), 8, 8), "wav file error, encode must be '1'.\n"},
        {"extensible", withData(header(1, 16, 0xFFFE), 8, 8), "wav file error, encode must be '1'.\n"},
        {"no channels", withData(header(0, 16), 8, 8), "wav file error, channel must be 1 or 2.\n"},
        {"3 channels", withData(header(3, 16), 12, 12), "wav file error, channel must be 1 or 2.\n"},
        {"8 bits", withData(header(1, 8), 8, 8), "wav file error, bit must be 16 or 24.\n"},
        {"32 bits", withData(header(1, 32), 8, 8), "wav file error, bit must be 16 or 24.\n"},
        {"no data chunk", header(1, 16).tag("LIST").u32(4).u32(0).done(), "wav file error, 'data' chunk not found.\n"},
        {"chunk past the end", farChunk.done(), "wav file error, 'data' chunk not found.\n"},
        {"chunk wrapping 32 bits", wrapChunk.done(), "wav file error, 'data' chunk not found.\n"},
        {"data past the end", withData(header(1, 16), 10, 8), "wav file error, illegal 'data' chunk size.\n"},
        {"data near 4 GiB", withData(header(1, 16), 0xFFFFFFFC, 8), "wav file error, illegal 'data' chunk size.\n"},
        {"no frame", withData(header(2, 16), 3, 3), "wav file error, at least 2 sample frames are needed.\n"},
        {"one frame", withData(header(2, 24), 6, 6), "wav file error, at least 2 sample frames are needed.\n"},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> samples;
        std::string output;
        EXPECT_FALSE(load(c.file, &samples, &output)) << c.what;
        // Every refusal is printed after a "filename(path)" line that names the source.
        EXPECT_EQ(output, "filename(" + wav + ")\n" + c.message) << c.what;
    }
    EXPECT_TRUE(converter.calls.empty()) << "a refused source makes no listener call";
}

class CommandProcessTest : public ConverterTest
{
protected:
    // Passes argv to commandProcess and captures what it prints; output is optional.
    int run(const std::vector<std::string> &args, std::string *output = nullptr)
    {
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        testing::internal::CaptureStdout();
        const int result = converter.commandProcess(static_cast<int>(argv.size()), argv.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        if (output)
            *output = printed;
        return result;
    }
    static uint32_t u32At(const std::vector<uint8_t> &b, size_t at)
    {
        // Little-endian read; the top byte is cast to uint32_t so the shift by 24 is not done on a
        // signed int.
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    }
};

// One erase item alone yields 104392 stereo 16-bit frames after a 44-byte header. The data size is
// 104392 * 4 = 417568, and the RIFF size adds 36 to give 417604. The header gives PCM, 2 channels,
// 44100 Hz (0xAC44), 176400 bytes per second (0x02B110), 4-byte frames and 16 bits.
TEST_F(CommandProcessTest, EraseStreamWav)
{
    const std::string out = dir.file("stream.wav");
    ASSERT_EQ(run({"prog", out, "e0:"}), 0);
    const std::vector<uint8_t> wav = readBytes(out);
    ASSERT_EQ(wav.size(), 44u + 104392u * 4u);
    EXPECT_EQ(u32At(wav, 4), 417604u);
    EXPECT_EQ(u32At(wav, 40), 417568u);
    const std::vector<uint8_t> header(wav.begin(), wav.begin() + 40);
    const std::vector<uint8_t> expected = {'R', 'I', 'F', 'F', 0x44, 0x5F, 0x06, 0x00, 'W', 'A', 'V', 'E',
                                           'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                           0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,
                                           'd', 'a', 't', 'a'};
    EXPECT_EQ(header, expected);
}

TEST_F(CommandProcessTest, MissingFramesRepeatTheLastFrame)
{
    // 4096 bytes of sample reserve a second long gap that is never placed.
    std::vector<int16_t> samples(2048, 100);
    writeBytes(wav, pcm16Wav(1, 44100, samples));
    const std::string out = dir.file("stream.wav");
    ASSERT_EQ(run({"prog", out, "s0:" + wav}), 0);
    const std::vector<uint8_t> stream = readBytes(out);
    ASSERT_EQ(stream.size(), 44u + 4u * (80392u + 3096u * 16 + 2 * 7720u + 24000u));
    // The last 7720 frames start here; each must equal the frame just before them.
    const size_t produced = stream.size() - 7720 * 4;
    for (size_t at = produced; at < stream.size(); at += 4)
        ASSERT_EQ(u32At(stream, at), u32At(stream, produced - 4)) << at;
}

// Three failure paths: no items gives a syntax line naming argv[0]; only unknown items add
// "Effective file is not found"; and an all-data item pointing at a pattern-sized file is refused
// at start. Each returns its code and leaves no output file.
TEST_F(CommandProcessTest, FailuresWriteNothing)
{
    const std::string out = dir.file("stream.wav");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int result;
    };
    const std::vector<Case> cases = {
        {{"prog", out}, " Syntax : >prog generate_file_name.wav src_file1 src_file2 .... \n",
         Converter::ConvertNothingAccepted},
        {{"prog", out, "x:"}, "Unknown data type 'x' \n Effective file is not found. \n",
         Converter::ConvertNothingAccepted},
        {{"prog", out, "a:" + pattern}, "filename(" + pattern + ")\n Start error, 2 \n", Converter::ConvertRefused},
    };
    for (const Case &c : cases) {
        std::string output;
        EXPECT_EQ(run(c.args, &output), c.result);
        EXPECT_EQ(output, c.message);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A missing directory gives ConvertNotWritten; storeError() keeps the errno, and the message names
// the path.
TEST_F(CommandProcessTest, UnwritableOutputFails)
{
    const std::string out = dir.file("no/such/dir/stream.wav");
    std::string output;
    EXPECT_EQ(run({"prog", out, "e0:"}, &output), Converter::ConvertNotWritten);
    EXPECT_EQ(converter.storeError(), ENOENT);
    EXPECT_EQ(output, " File not written, " + out + ": no such directory \n");
}

TEST_F(CommandProcessTest, ShortWriteLeavesNoFileUnderTheName)
{
    // A file size limit makes the write fail part way, as a full disk would.
    const std::string out = dir.file("stream.wav");
    // The limit is applied in a child so the test process keeps its own file size limit.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // 100000 bytes is well below the 417612-byte erase stream, so the write stops part way.
        const rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const char *argv[] = {"prog", out.c_str(), "e0:"};
        // _exit ends the child without running gtest or atexit handlers; the exit status carries
        // the result.
        _exit(converter.commandProcess(3, argv) == Converter::ConvertNotWritten ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ConvertNotWritten expected";
    // Only the fixture's two files may remain: no partial output and no temporary file.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path() == wav || entry.path() == pattern) << "left: " << entry.path();
}

TEST_F(CommandProcessTest, ExecuteBuildsTheArgumentVector)
{
    std::string output;
    testing::internal::CaptureStdout();
    // With no commands, execute builds an argument vector with "dummy.exe" as the program name, as
    // the syntax message shows.
    EXPECT_EQ(converter.execute(dir.file("s.wav").c_str(), {}), Converter::ConvertNothingAccepted);
    output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, " Syntax : >dummy.exe generate_file_name.wav src_file1 src_file2 .... \n");

    TextCommand erase("e7:");
    const std::string out = dir.file("s.wav");
    testing::internal::CaptureStdout();
    EXPECT_EQ(converter.execute(out.c_str(), {&erase}), 0);
    testing::internal::GetCapturedStdout();
    // One erase command gives the same size of stream as the erase run through commandProcess.
    EXPECT_EQ(readBytes(out).size(), 44u + 104392u * 4u);
}

TEST_F(CommandProcessTest, ExecuteRefusesWhatDoesNotFitItsBuffers)
{
    TextCommand erase("e7:");
    const std::string out = dir.file("s.wav");
    testing::internal::CaptureStdout();
    // 102 commands are refused before any work, with a message naming the limit of 101.
    EXPECT_EQ(converter.execute(out.c_str(), std::vector<Command *>(102, &erase)), Converter::ConvertNothingAccepted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Too many commands (102), at most 101.\n");

    const std::string longName = dir.file(std::string(600, 'n'));
    testing::internal::CaptureStdout();
    // A 600-character file name is refused as not written rather than as not accepted.
    EXPECT_EQ(converter.execute(longName.c_str(), {&erase}), Converter::ConvertNotWritten);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" Output file name too long"), std::string::npos);

    testing::internal::CaptureStdout();
    // Exactly 101 commands still run.
    EXPECT_EQ(converter.execute(out.c_str(), std::vector<Command *>(101, &erase)), 0);
    testing::internal::GetCapturedStdout();
}

} // namespace

namespace {

// Every command learns why its item was left out; the others are sent.
TEST_F(CommandProcessTest, EachLeftOutCommandLearnsWhy)
{
    // A single frame, one fewer than the reader's minimum of two.
    const std::string oneFrame = dir.file("one.wav");
    writeBytes(oneFrame, pcm16Wav(1, 44100, {5}));
    const std::string eightBit = dir.file("eight.wav");
    std::vector<uint8_t> eightBitBytes = pcm16Wav(1, 44100, std::vector<int16_t>(100, 3));
    // Turns a valid 16-bit file into one that claims 8 bits, which the reader refuses.
    eightBitBytes[34] = 8; // bits per sample
    writeBytes(eightBit, eightBitBytes);
    const std::string highRate = dir.file("high.wav");
    // 192000 Hz is above the rate range given in that case's expected reason.
    writeBytes(highRate, pcm16Wav(1, 192000, std::vector<int16_t>(100, 3)));
    const struct {
        std::string text;
        const char *reason; // null: sent
    } cases[] = {
        {"s0:" + wav, nullptr},
        {"e1:", nullptr},
        {"s100:" + wav, "slot outside 0..99"},
        {"p11:" + pattern, "pattern number outside 1..10"},
        {"x:", "not a command the converter knows"},
        {"s2:" + dir.file("missing.wav"), "its prepared sound could not be read"},
        {"s3:" + eightBit, "not a plain 16- or 24-bit PCM WAV"},
        {"s4:" + oneFrame, "too short (at least 2 sample frames are needed)"},
        {"s5:" + highRate, "its rate is not one the sampler takes (1000 to 124998 Hz)"},
        {"p1:" + wav, "a pattern file holds exactly 2624 bytes"},
        {"ac:" + dir.file("missing.alldata"), "data file missing"},
    };
    // A deque builds each TextCommand in place and never moves existing ones, so the pointers
    // taken below stay valid.
    std::deque<TextCommand> commands;
    for (const auto &c : cases)
        commands.emplace_back(c.text);
    std::vector<Command *> pointers;
    for (TextCommand &command : commands)
        pointers.push_back(&command);

    testing::internal::CaptureStdout();
    // The run succeeds while some commands are left out; the refusals are read from each command
    // afterwards.
    EXPECT_EQ(converter.execute(dir.file("stream.wav").c_str(), pointers), Converter::ConvertOk);
    testing::internal::GetCapturedStdout();

    for (size_t i = 0; i < commands.size(); ++i) {
        // A null refusal means the item was sent.
        const char *refusal = commands[i].refusal();
        EXPECT_EQ(refusal ? std::string(refusal) : "sent", cases[i].reason ? cases[i].reason : "sent")
            << cases[i].text;
    }
    EXPECT_EQ(std::string(Converter::ReasonDataFileMissing), "data file missing");
}

// Asks to stop from its stopAt-th look at the request on (never when 0), counting every
// look. Like a button pressed, the request stays.
class CancellingConverter : public RecordingConverter
{
public:
    // Counts every call. Once looks reaches stopAt, every later call also returns true, so the
    // request is not lost when the converter checks again.
    bool convertCancelled() override { return ++looks >= stopAt && stopAt > 0; }

    int looks = 0;
    int stopAt = 0;
};

// Stopped at any of its looks (between items, in the frames of a sample, in the
// encoding, in the writing), the conversion ends cancelled and writes nothing.
TEST_F(CommandProcessTest, AStopAtAnyPointWritesNothing)
{
    const std::string longSample = dir.file("long.wav");
    // 200000 frames is long enough that loading, encoding and writing each check for a stop
    // several times.
    writeBytes(longSample, pcm16Wav(1, 44100, std::vector<int16_t>(200000, 1000)));
    const std::string out = dir.file("stream.wav");
    // Two compressed samples around an erase item, so checks happen between items as well as
    // inside samples.
    const std::vector<std::string> texts = {"prog", out, "s0c16:" + longSample, "e1:", "s2c16:" + longSample};
    std::vector<const char *> argv;
    for (const std::string &text : texts)
        argv.push_back(text.c_str());

    CancellingConverter counting;
    testing::internal::CaptureStdout();
    // A first run with no stop counts every check, which sets the range of stop points tried
    // below.
    ASSERT_EQ(counting.commandProcess(static_cast<int>(argv.size()), argv.data()), Converter::ConvertOk);
    testing::internal::GetCapturedStdout();
    const int looks = counting.looks;
    ASSERT_GT(looks, 10) << "the loading, encoding and writing each look more than once";
    // Removed so the existence checks below only see what a cancelled run leaves.
    std::filesystem::remove(out);

    for (int stopAt = 1; stopAt <= looks; ++stopAt) {
        CancellingConverter stopping;
        stopping.stopAt = stopAt;
        testing::internal::CaptureStdout();
        EXPECT_EQ(stopping.commandProcess(static_cast<int>(argv.size()), argv.data()), Converter::ConvertCancelled)
            << "stopped at look " << stopAt;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(std::filesystem::exists(out)) << stopAt;
        // Neither the final name nor its ".part" file may exist, whichever check the stop lands
        // on.
        EXPECT_FALSE(std::filesystem::exists(out + ".part")) << stopAt;
    }
}

} // namespace
