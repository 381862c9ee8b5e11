// vorlane-cli verify, run as its own process on streams that vorlane-cli convert wrote,
// and on one that vorlane-cli play sent through ALSA.
#include "audio_harness.h"
#include "receiver/receiver.h"
#include "stream_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

namespace {

// Each test gets a fresh temporary directory holding a three-item stream written by vorlane-cli
// convert: a 3000-sample tone in slot 5, compressed; a 2624-byte pattern 3; and an erase of slot
// 7. The fields texts and stream keep those commands and the stream's path, so tests can replay
// the same commands through --against.
class VerifyCli : public testing::Test
{
protected:
    void SetUp() override
    {
        writeBytes(dir.file("tone.wav"), pcm16Wav(1, 44100, toneSamples(3000, 1)));
        // This file differs from tone.wav only in toneSamples' second argument, which gives a
        // sample of the same size whose data differs; the "another sample" case relies on this to
        // hit a difference at byte 0.
        writeBytes(dir.file("other.wav"), pcm16Wav(1, 44100, toneSamples(3000, 2)));
        writeBytes(dir.file("pattern.bin"), randomBytes(2624, 3));
        texts = {"s5c:" + dir.file("tone.wav"), "p3:" + dir.file("pattern.bin"), "e7:"};
        stream = dir.file("stream.wav");
        std::vector<std::string> args = {"convert", stream};
        args.insert(args.end(), texts.begin(), texts.end());
        // The ASSERT in SetUp stops the test when convert fails, so no test runs against a stream
        // that was never written.
        ASSERT_EQ(runCli(args, {}).exitCode, 0);
    }

    // The argument list includes "verify" itself, so RefusesWhatItCannotVerify can pass a bare or
    // malformed command line unchanged.
    CliRun verify(std::vector<std::string> args) { return runCli(args, {}); }

    CliRun verifyAgainst(const std::string &file, const std::vector<std::string> &commands)
    {
        // The commands after --against use the same syntax convert was given.
        std::vector<std::string> args = {"verify", file, "--against"};
        args.insert(args.end(), commands.begin(), commands.end());
        return runCli(args, {});
    }

    TempDir dir;
    std::vector<std::string> texts;
    std::string stream;
};

TEST_F(VerifyCli, AnIntactStreamListsEveryItemAndExitsWithZero)
{
    const CliRun run = verify({"verify", stream});

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The pattern is anchored at the start, so the signal line must be the report's first line. A
    // file straight from convert shows no clock offset and full level on both channels.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^signal: 44100 Hz, [0-9]+ frames, carrier 5512.5 Hz \\(\\+0 ppm\\), "
                                                      "level 1.00 left 1.00 right")))
        << run.out;
    // The backreference \1 requires the received block count to equal the expected count without
    // fixing the number. JsonCarriesTheSameReport pins it at 16.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nitem 1: slot 5, sample, 6000 bytes, 44100 Hz, "
                                                      "compressed 16 bits, ([0-9]+)/\\1 blocks, 0 errors\n")))
        << run.out;
    EXPECT_NE(run.out.find("\nitem 2: pattern 3, pattern, 2624 bytes, -, plain, 11/11 blocks, 0 errors\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nitem 3: slot 7, erase, 0 bytes, -, -, 0/0 blocks, 0 errors\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("problem:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("cause:"), std::string::npos) << run.out;
    // The $ makes the verdict the report's last line.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nverdict: intact\n$"))) << run.out;
}

TEST_F(VerifyCli, AgainstTheSameCommandsMatches)
{
    const CliRun run = verifyAgainst(stream, texts);

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nagainst: the stream is what the commands send\n"), std::string::npos) << run.out;
    // The converter's messages stay off the report.
    EXPECT_EQ(run.out.find("filename("), std::string::npos) << run.out;
}

TEST_F(VerifyCli, AgainstOtherCommandsNamesTheFirstDifference)
{
    // Each case alters one of the original commands. The stream still decodes intact, yet the run
    // must exit with 1 and name the first difference it finds.
    const struct {
        const char *what;
        std::vector<std::string> commands;
        const char *difference;
    } cases[] = {
        {"another pattern number", {texts[0], "p4:" + dir.file("pattern.bin"), "e7:"},
         "against: item 2 goes to pattern 3, the commands send it to pattern 4"},
        {"another sample", {"s5c:" + dir.file("other.wav"), texts[1], texts[2]},
         "against: item 1 differs from sample 0 (byte 0 of its data) on"},
        {"fewer compression bits", {"s5c12:" + dir.file("tone.wav"), texts[1], texts[2]},
         "against: item 1 is compressed to 16 bits, the commands use 12 (0: plain)"},
        {"the sample plain", {"s5:" + dir.file("tone.wav"), texts[1], texts[2]},
         "against: item 1: a compressed sample in the stream, a plain sample in the commands"},
        {"one more item", {texts[0], texts[1], texts[2], "e8:"}, "against: the stream holds 3 items, the commands send 4"},
        {"another kind", {texts[0], "e3:", texts[2]},
         "against: item 2: a pattern in the stream, a slot erase in the commands"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = verifyAgainst(stream, c.commands);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("\n") + c.difference + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nverdict: intact, but not what the commands send\n"), std::string::npos) << run.out;
    }
}

TEST_F(VerifyCli, ACorruptedBlockIsNamedWithItsItemAndOffset)
{
    // Where the pattern's fourth data block starts.
    StreamReceiver *clean = nullptr;
    // Decoding the clean stream first gives the frame where the block starts, so the damage lands
    // at a known place whatever layout convert chose. The receiver is ended before the file is
    // altered.
    ASSERT_EQ(receiver_decode_file(&clean, stream.c_str()), ReceiveOk);
    ReceivedItem pattern;
    receiver_get_item(clean, 1, &pattern);
    ReceivedBlock block;
    receiver_get_block(clean, pattern.firstBlock + 4, &block);
    receiver_end(clean);
    // Eight frames across its 200th and 201st data cycles: more than one bit, which the
    // ECC would mend.
    std::vector<uint8_t> wav = readBytes(stream);
    // Cycles are 8 frames long. Skipping 2 cycles plus 200 data cycles, then 4 frames more, gives
    // at = block.frame + 1620. The eight frames from there straddle the 200th and 201st data
    // cycles.
    const size_t at = block.frame + 8 * (2 + 200) + 4;
    for (size_t i = at; i < at + 8; ++i) {
        for (size_t byte = 0; byte < 4; byte += 2) {
            // The data start after the 44-byte header, and each stereo 16-bit frame takes 4 bytes.
            // Both channels get high byte 0x70 or 0x90 with low byte 0, so the sample swings
            // between +28672 and -28672 from frame to frame.
            wav[44 + 4 * i + byte] = 0x00;
            wav[44 + 4 * i + byte + 1] = i % 2 ? 0x70 : 0x90;
        }
    }
    const std::string broken = dir.file("broken.wav");
    writeBytes(broken, wav);

    const CliRun run = verify({"verify", broken});
    const CliRun json = verify({"verify", broken, "--json"});

    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(json.exitCode, 1) << json.out;
    // The item is numbered from 1 and the data block within the item, while the frame is the one
    // the receiver reported. The same text must appear in the text report and in the JSON.
    const std::string problem =
        "item 2, data block 4 (offset 768, frame " + std::to_string(block.frame) + "): damaged";
    EXPECT_NE(run.out.find("\nitem 2: pattern 3, pattern, 2624 bytes, -, plain, 11/11 blocks, 1 errors\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nproblem: " + problem + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nverdict: damaged: 1 of "), std::string::npos) << run.out;
    // The JSON's block field is the receiver's absolute index, pattern.firstBlock + 4, while the
    // text names the block by its place within the item.
    const nlohmann::json expected = {
        {"problem", "block damaged"}, {"item", 2},   {"block", pattern.firstBlock + 4}, {"header", false},
        {"offset", 768},              {"frame", block.frame}, {"text", problem}};
    // Only the first problem is compared, since one damaged block is the only problem expected.
    EXPECT_EQ(nlohmann::json::parse(json.out)["problems"][0], expected) << json.out;
}

TEST_F(VerifyCli, JsonCarriesTheSameReport)
{
    const CliRun run = verify({"verify", stream, "--json", "--against", texts[0], texts[1], texts[2]});

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    // The fields in the order of the text report.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto &field : ordered.items())
        keys.push_back(field.key());
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "signal", "items", "problems", "causes", "against", "verdict",
                                              "intact"}));
    // A file that was never resampled must report exactly 0 ppm, not merely a value near it.
    EXPECT_EQ(report["signal"]["clockPpm"], 0);
    // The item's line field must equal the text report's line for that item.
    EXPECT_EQ(report["items"][0], nlohmann::json::parse(R"({"item": 1, "known": true, "kind": "sample",
        "slot": 5, "size": 6000, "sampleRate": 44100, "compression": 16, "blocks": 16, "expectedBlocks": 16,
        "damagedBlocks": 0, "correctedBlocks": 0, "chunks": 2, "badChunks": 0, "errors": 0,
        "line": "item 1: slot 5, sample, 6000 bytes, 44100 Hz, compressed 16 bits, 16/16 blocks, 0 errors"})"));
    EXPECT_EQ(report["items"][1].value("kind", ""), "pattern");
    EXPECT_EQ(report["items"][1].value("pattern", 0), 3);
    EXPECT_EQ(report["items"][2].value("line", ""), "item 3: slot 7, erase, 0 bytes, -, -, 0/0 blocks, 0 errors");
    EXPECT_EQ(report["problems"], nlohmann::json::array());
    // When the stream matches the commands, difference is present but null, not left out.
    EXPECT_EQ(report["against"], nlohmann::json::parse(R"({"matches": true, "difference": null})"));
    EXPECT_EQ(report["verdict"], "intact");
    EXPECT_EQ(report["intact"], true);
}

// A name that is no UTF-8 is replaced in the JSON, never passed through.
TEST_F(VerifyCli, JsonReplacesANameThatIsNoUtf8)
{
    // The bytes 0xff and 0xfe can never occur in UTF-8, yet Linux accepts them in a file name.
    const std::string odd = dir.file("odd-\xff\xfe.wav");
    writeBytes(odd, readBytes(stream));

    const CliRun run = verify({"verify", odd, "--json"});

    // The odd name changes only how the JSON spells the path; decoding is unaffected and still
    // exits with 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    // Each invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, so two bad bytes give two
    // replacement characters.
    EXPECT_EQ(nlohmann::json::parse(run.out)["file"], dir.file("odd-\xef\xbf\xbd\xef\xbf\xbd.wav"));
}

TEST_F(VerifyCli, NamesTheCauseOfAMonoRecording)
{
    // Left channel only, as a mono file: both channels then carry the same signal.
    const std::vector<uint8_t> wav = readBytes(stream);
    // Starting after the 44-byte header and stepping 4 bytes per frame, the loop keeps only the
    // first 16-bit sample of each frame, the left channel.
    std::vector<int16_t> left;
    for (size_t i = 44; i + 3 < wav.size(); i += 4)
        left.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
    const std::string mono = dir.file("mono.wav");
    writeBytes(mono, pcm16Wav(1, 44100, left));

    const CliRun run = verify({"verify", mono});

    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("\ncause: both channels carry the same signal: a mono cable or a mono output\n"),
              std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nverdict: damaged: [0-9]+ of [0-9]+ blocks damaged")))
        << run.out;
}

TEST_F(VerifyCli, RefusesWhatItCannotVerify)
{
    // Ten bytes of plain text: no RIFF header at all.
    writeBytes(dir.file("text.wav"), {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'});
    WavBytes three = wavHeader(3, 44100, 16);
    // The header declares three channels and a 6-byte data chunk, which holds exactly one frame of
    // three 16-bit samples.
    three.tag("data").u32(6).u16(1).u16(2).u16(3);
    writeBytes(dir.file("three.wav"), three.done());
    // Usage errors exit with 2 and input that can't be read exits with 3. In every case the
    // message goes to standard error.
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    } cases[] = {
        {"no file", {"verify"}, 2, "usage: vorlane-cli verify FILE.wav [--against TEXT... | --send "},
        {"two files", {"verify", stream, stream}, 2, "usage:"},
        {"an unknown option", {"verify", stream, "--fast"}, 2, "unknown option --fast"},
        {"--against without texts", {"verify", stream, "--against"}, 2, "usage:"},
        {"a text that can't be loaded", {"verify", stream, "--against", "s5:" + dir.file("missing.wav")}, 2,
         "can't be used"},
        {"a missing file", {"verify", dir.file("missing.wav")}, 3, "can't be read"},
        {"no WAV file", {"verify", dir.file("text.wav")}, 3, "is no sound file that can be read"},
        {"three channels", {"verify", dir.file("three.wav")}, 3, "has neither 1 nor 2 channels"},
        {"--send without files", {"verify", stream, "--send"}, 2, "usage:"},
        {"--send with a file that is not there", {"verify", stream, "--send", dir.file("tone.wav"), dir.file("gone.wav")},
         2, "gone.wav: No such file or directory"},
        {"--send past slot 99", {"verify", stream, "--send", "--slot", "99", dir.file("tone.wav"), dir.file("other.wav")},
         2, "past slot 99"},
        {"--send with an unknown mode", {"verify", stream, "--send", "--mode", "x3", dir.file("tone.wav")}, 2,
         "--mode needs default, x2 or x4"},
        {"--against and --send", {"verify", stream, "--against", "e1:", "--send", dir.file("tone.wav")}, 2,
         "unknown option --send"},
        {"a fitting step without --send", {"verify", stream, "--rate", "22050"}, 2, "unknown option --rate"},
        {"a fitting step out of range", {"verify", stream, "--send", "--rate", "5", dir.file("tone.wav")}, 2,
         "--rate needs a rate in Hz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = verify(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A refused run prints no verdict to standard output at all.
        EXPECT_EQ(run.out.find("verdict"), std::string::npos) << run.out;
    }
}

// The last row of the degraded-signal table: vorlane-cli play through PortAudio and ALSA
// into a capture of what the sound card would get, in real time.
TEST_F(VerifyCli, AStreamPlayedThroughAlsaDecodesIntact)
{
    // play runs with HOME set to the sink's directory. The capture is collected with finish() only
    // after play has exited.
    RealtimeSink sink;
    CliOptions options;
    options.env.push_back("HOME=" + sink.home());
    const CliRun play = runCli({"play", stream}, options);
    const std::vector<int16_t> captured = sink.finish();
    ASSERT_EQ(play.exitCode, 0) << play.err;
    const std::string recording = dir.file("recording.wav");
    // The samples are collected as interleaved stereo, so they are written as a 2-channel 44100 Hz
    // file.
    writeBytes(recording, pcm16Wav(2, 44100, captured));

    // Checking the recording with --against proves it carries the same items as the commands, not
    // merely that it decodes.
    const CliRun run = verifyAgainst(recording, texts);

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The audio layer plays the stream at half its 16-bit scale.
    EXPECT_NE(run.out.find("level 0.50 left 0.50 right"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nagainst: the stream is what the commands send\n"), std::string::npos) << run.out;
}

} // namespace
