// vorlane-cli convert, prepare and send --no-play, built with AddressSanitizer, on
// inputs that take every way out of the calls: what is written, what is refused, what
// cannot be read or written. LeakSanitizer checks each run at its exit; a leak fails the
// run with its report on standard error.
#include "fresh_tmp.h"
#include "run_process.h"
#include "wav_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// One run of the CLI: a label for the failure trace, the arguments that follow the program path,
// and the exit status the run must end with.
struct CliRun {
    const char *what;
    std::vector<std::string> args; // "@name" is the file name in the test's directory
    // The tables expect 0 when everything goes through and 5 when some inputs are refused beside a
    // good one. They expect 1 when nothing can be written, and 2 for a usage error, the mode x3 or
    // a slot past the last.
    int status;
};

// Each test gets a fresh directory with every input written again. The sanitizer settings are put
// into the environment before any run starts.
class LeakTest : public FreshTmpTest
{
protected:
    void SetUp() override
    {
        FreshTmpTest::SetUp();
        if (IsSkipped())
            return;
        const char *options = getenv("ASAN_OPTIONS");
        // Appends to any options already set instead of replacing them, so leak detection is added
        // and the caller's settings are kept; with nothing set, the value starts with the
        // separator.
        setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=1").c_str(), 1);
        // What a codec library leaves that no caller can free (the file says what and why).
        const char *leaks = getenv("LSAN_OPTIONS");
        // The suppression file's path is joined at compile time from the source-directory macro
        // and the string literal.
        setenv("LSAN_OPTIONS",
               (std::string(leaks ? leaks : "") + ":suppressions=" VORLANE_SOURCE_DIR "/tests/leaks/codec_leaks.supp")
                   .c_str(),
               1);

        writeBytes(dir->file("stereo16.wav"), pcmWav(2, 22050, 16, {100, -1, 300, 2, -500, 3, 700, 4, 900, 5}));
        writeBytes(dir->file("mono24.wav"), pcmWav(1, 44100, 24, {-8000000, 1, 8000000, -2, 3, 70000}));
        writeBytes(dir->file("mono8.wav"), pcmWav(1, 8000, 8, {0, 128, 255, 7}));
        // The data chunk claims 4000 bytes but holds only three samples, six bytes, so a reader
        // meets the end of the file inside the data.
        WavBytes cut = wavHeader(2, 22050, 16);
        cut.tag("data").u32(4000).u16(1).u16(2).u16(3);
        writeBytes(dir->file("cut.wav"), cut.bytes);
        // No RIFF header at all, only 100 bytes of one value.
        writeBytes(dir->file("garbage.wav"), std::vector<uint8_t>(100, 0x5A));
        writeBytes(dir->file("pattern"), std::vector<uint8_t>(2624, 0x11));
        // Each byte is i·7 cut to eight bits. Because 7 is odd, every 256-byte stretch holds every
        // byte value; for example, i = 37 gives 259, which is stored as 3.
        std::vector<uint8_t> all(16384 + 1000);
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<uint8_t>(i * 7);
        writeBytes(dir->file("all"), all);
        // Only 100 bytes long; the Convert table expects status 1 when this file is the all-data
        // input.
        writeBytes(dir->file("short-all"), std::vector<uint8_t>(100, 0x22));
        writeOggCutShort(dir->file("cut.ogg"));
    }

    // An Ogg Vorbis file of a second, cut inside its headers.
    static void writeOggCutShort(const std::string &path)
    {
        SF_INFO info = {};
        info.samplerate = 22050;
        info.channels = 1;
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
        // With a null handle, sf_strerror reports the error of the open that failed.
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<short> tone(22050);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<short>((i % 50) * 400 - 10000);
        sf_write_short(file, tone.data(), static_cast<sf_count_t>(tone.size()));
        sf_close(file);
        std::vector<uint8_t> bytes = readBytes(path);
        // The encoded second must be longer than 1000 bytes, or the resize below would lengthen
        // the file instead of cutting it.
        ASSERT_GT(bytes.size(), 1000u);
        bytes.resize(1000);
        writeBytes(path, bytes);
    }

    void check(const std::vector<CliRun> &runs)
    {
        for (const CliRun &run : runs) {
            SCOPED_TRACE(run.what);
            // The CLI's path comes from the environment. Arguments starting with '@' become paths
            // in this test's directory, and all others pass as written.
            std::vector<std::string> args = {getenv("VORLANE_CLI")};
            for (const std::string &arg : run.args)
                args.push_back(arg[0] == '@' ? dir->file(arg.substr(1)) : arg);
            const ProcessResult result = runProcess(args);
            // Sanitizer reports name the sanitizer in their text, so any report on standard error
            // fails the run whatever its exit status.
            EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
            EXPECT_EQ(result.status, run.status) << result.err;
        }
    }
};

TEST_F(LeakTest, Convert)
{
    // Several rows reuse this good item, so the refusal of the other items still leaves something
    // to write.
    const std::string stereo = "s1:" + dir->file("stereo16.wav");
    check({
        {"plain sample", {"convert", "@out.wav", stereo}, 0},
        {"every kind of item",
         {"convert", "@out.wav", "s2c:" + dir->file("mono24.wav"), "s3c8:" + dir->file("stereo16.wav"), "e4:",
          "p1:" + dir->file("pattern"), "a:" + dir->file("all"), "ac12:" + dir->file("all")},
         0},
        {"refused texts beside a good one",
         {"convert", "@out.wav", "x1:", "s100:" + dir->file("stereo16.wav"), "s1c17:" + dir->file("stereo16.wav"),
          "s1:" + dir->file("cut.wav"), "s1:" + dir->file("garbage.wav"), "s1:" + dir->file("missing.wav"),
          "s1:" + dir->file("mono8.wav"), "p1:" + dir->file("all"), stereo},
         5},
        {"nothing left", {"convert", "@out.wav", "s1:" + dir->file("garbage.wav"), "p2:" + dir->file("stereo16.wav")}, 1},
        {"all-data too small for the encoder", {"convert", "@out.wav", stereo, "a:" + dir->file("short-all")}, 1},
        {"output cannot be written", {"convert", "@missing/out.wav", stereo}, 1},
        {"no texts", {"convert", "@out.wav"}, 1},
    });
}

TEST_F(LeakTest, Prepare)
{
    check({
        {"default", {"prepare", "default", "@stereo16.wav", "@out.wav"}, 0},
        {"x2", {"prepare", "x2", "@mono24.wav", "@out.wav"}, 0},
        {"x4", {"prepare", "x4", "@mono8.wav", "@out.wav"}, 0},
        {"data cut short", {"prepare", "x2", "@cut.wav", "@out.wav"}, 1},
        {"Ogg Vorbis cut short", {"prepare", "default", "@cut.ogg", "@out.wav"}, 1},
        {"not a WAV", {"prepare", "default", "@garbage.wav", "@out.wav"}, 1},
        {"missing input", {"prepare", "x4", "@missing.wav", "@out.wav"}, 1},
        {"output cannot be written", {"prepare", "default", "@stereo16.wav", "@missing/out.wav"}, 1},
        {"unknown mode", {"prepare", "x3", "@stereo16.wav", "@out.wav"}, 2},
    });
}

TEST_F(LeakTest, Send)
{
    // notes.txt is never written during setup, so it is missing, just as missing.wav is.
    check({
        {"one file", {"send", "--no-play", "@stereo16.wav"}, 0},
        {"good, bad and skipped files",
         {"send", "--no-play", "--mode", "x2", "--slot", "5", "@stereo16.wav", "@cut.wav", "@notes.txt", "@garbage.wav",
          "@missing.wav", "@mono24.wav"},
         5},
        {"past the last slot", {"send", "--no-play", "--mode", "x4", "--slot", "99", "@stereo16.wav", "@mono8.wav"}, 2},
        {"nothing to send", {"send", "--no-play", "@garbage.wav", "@notes.txt"}, 1},
        {"Ogg Vorbis cut short beside a good file", {"send", "--no-play", "@cut.ogg", "@stereo16.wav"}, 5},
        {"usage error", {"send", "--no-play", "--slot", "x", "@stereo16.wav"}, 2},
    });
}

} // namespace
