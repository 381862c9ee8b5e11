// The importer's core calls: what importer_prepare reports of the file and the sample it
// made (what a plan of a send shows), and the reader over memory.
#include "importer_files.h"

#include "diagnostics/diagnostics.h"
#include "importer/importer.h"
#include "signal/format.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

class ImporterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout(); // the pre-processor prints the formats
        std::vector<int32_t> stereo;
        for (int i = 0; i < 2000; ++i) {
            stereo.push_back(i * 10);
            stereo.push_back(-i);
        }
        writeBytes(dir.file("stereo.wav"), pcmWav(2, 44100, 16, stereo));
        makeWithSox({"-b", "24"}, dir.file("stereo.flac"), 0, {}, dir.file("stereo.wav"));
    }
    void TearDown() override { testing::internal::GetCapturedStdout(); }

    TempDir dir;
};

TEST_F(ImporterTest, ReportSaysWhatWasPrepared)
{
    struct Case {
        const char *file;
        int mode;
        ImporterFit fit;
        uint32_t rate;
        uint64_t frames;
    };
    const Case cases[] = {
        {"stereo.wav", IMPORTER_MODE_DEFAULT, {}, 44100, 2000},
        {"stereo.wav", IMPORTER_MODE_X4, {}, 44100, 500},
        {"stereo.flac", IMPORTER_MODE_X2, {}, 44100, 1000},
        {"stereo.wav", IMPORTER_MODE_DEFAULT, {IMPORTER_CHANNEL_MIX, 0, 0, 0, 0, 22050}, 22050, 1000},
        {"stereo.flac", IMPORTER_MODE_X2, {IMPORTER_CHANNEL_FIRST, 0, 0, 0, 0, 11025}, 11025, 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", mode " + std::to_string(c.mode) + ", rate " + std::to_string(c.fit.rate));
        ImporterReport report;
        const std::string out = dir.file("out.wav");
        ASSERT_EQ(importer_prepare(dir.file(c.file).c_str(), out.c_str(), c.mode, &c.fit, &report), IMPORTER_OK)
            << report.text;
        EXPECT_EQ(report.result, IMPORTER_OK);
        EXPECT_EQ(report.channels, 2u);
        EXPECT_EQ(report.source_rate, 44100u);
        EXPECT_EQ(report.source_frames, 2000u);
        EXPECT_EQ(report.rate, c.rate);
        EXPECT_EQ(report.frames, c.frames);
        const std::vector<uint8_t> written = readBytes(out);
        EXPECT_EQ(written.size(), 44 + 2 * c.frames);
        EXPECT_EQ(le32(written, 24), c.rate);
    }
}

TEST_F(ImporterTest, RefusalsLeaveNoSampleAndSayWhy)
{
    writeBytes(dir.file("out.wav"), {'o', 'l', 'd'});
    const ImporterFit tooHigh = {IMPORTER_CHANNEL_FIRST, 0, 0, 0, 0, IMPORTER_RATE_MAX + 1};
    const ImporterFit tooLoud = {IMPORTER_CHANNEL_FIRST, 1, 3.0, 0, 0, 0};
    struct Case {
        const char *what;
        int mode;
        const ImporterFit *fit;
        int result;
    } cases[] = {
        {"a rate past the range", IMPORTER_MODE_DEFAULT, &tooHigh, IMPORTER_ERROR_FIT},
        {"a level above full scale", IMPORTER_MODE_DEFAULT, &tooLoud, IMPORTER_ERROR_FIT},
        {"no such mode", 3, nullptr, IMPORTER_ERROR_MODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImporterReport report;
        EXPECT_EQ(importer_prepare(dir.file("stereo.flac").c_str(), dir.file("out.wav").c_str(), c.mode, c.fit, &report),
                  c.result);
        EXPECT_STREQ(report.text, importer_result_text(c.result));
        EXPECT_EQ(readBytes(dir.file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

// Integers 8, 16 or 24 bits wide are lossless whatever holds them: an AIFF or a FLAC
// file prepares to the very sample of the WAV file of the same integers, with and
// without fitting, and the 16-bit sample of 16-bit integers is those integers.
TEST_F(ImporterTest, IntegerSourcesPrepareLikeTheWavOfTheSameIntegers)
{
    const ImporterFit mixed = {IMPORTER_CHANNEL_MIX, 0, 0, 0, 0, 0};
    for (uint32_t bits : {8u, 16u, 24u}) {
        // Stereo noise over the whole range of the width, both signs on both channels.
        std::vector<int32_t> stereo;
        uint32_t state = bits;
        for (int i = 0; i < 2 * 3000; ++i) {
            state = state * 1664525u + 1013904223u;
            const int32_t value = static_cast<int32_t>(state) >> (32 - bits);
            stereo.push_back(bits == 8 ? value + 128 : value);
        }
        const std::string name = std::to_string(bits) + "-bit";
        const std::string wav = dir.file(name + ".wav");
        writeBytes(wav, pcmWav(2, 44100, bits, stereo));
        makeWithSox({}, dir.file(name + ".aiff"), 0, {}, wav);
        makeWithSox({}, dir.file(name + ".flac"), 0, {}, wav);
        for (const ImporterFit *fit : {static_cast<const ImporterFit *>(nullptr), &mixed}) {
            const auto prepared = [&](const std::string &file) {
                const std::string out = dir.file("out.wav");
                ImporterReport report;
                EXPECT_EQ(importer_prepare(file.c_str(), out.c_str(), IMPORTER_MODE_DEFAULT, fit, &report), IMPORTER_OK)
                    << report.text;
                return readBytes(out);
            };
            SCOPED_TRACE(name + (fit ? ", mixed" : ""));
            const std::vector<uint8_t> expected = prepared(wav);
            ASSERT_EQ(expected.size(), 44u + 2 * 3000);
            EXPECT_EQ(prepared(dir.file(name + ".aiff")), expected);
            EXPECT_EQ(prepared(dir.file(name + ".flac")), expected);
            if (bits == 16 && !fit) {
                const std::vector<int32_t> samples = samples16(expected, 44);
                for (size_t i = 0; i < samples.size(); ++i)
                    ASSERT_EQ(samples[i], stereo[2 * i]) << "frame " << i;
            }
        }
    }
}

// Headers that claim more than their files hold cost no more than what the sampler
// could take or what the file really holds: each is refused before its claim is
// allocated, or prepared from the frames that are there.
TEST_F(ImporterTest, HostileHeadersCostNoMoreThanTheSampleCould)
{
    // A 44-byte header at 1 Hz: a second of frames at 22050 Hz would stand for hours.
    writeBytes(dir.file("1hz.wav"), pcmWav(1, 1, 16, std::vector<int32_t>(22050, 1000)));
    // The lowest rate read, a fiftieth of a second more than the longest sample at 96 kHz.
    const size_t longest = SignalSampleMaxBytes / 2;
    writeBytes(dir.file("1000hz.wav"), pcmWav(1, 1000, 16, std::vector<int32_t>(longest / 96 + 20, 1000)));
    // A FLAC file of 4410 frames whose header claims 0xF0000000 (the 36-bit count ends
    // its stream information).
    makeWithSox({"-r", "44100", "-b", "16", "-c", "1"}, dir.file("liar.flac"), 0.1, {"sine", "440"});
    std::vector<uint8_t> flac = readBytes(dir.file("liar.flac"));
    ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
    flac[21] &= 0xF0;
    const uint8_t claim[] = {0xF0, 0x00, 0x00, 0x00};
    std::copy(claim, claim + 4, flac.begin() + 22);
    writeBytes(dir.file("liar.flac"), flac);

    const ImporterFit to22050 = {IMPORTER_CHANNEL_FIRST, 0, 0, 0, 0, 22050};
    const ImporterFit to96000 = {IMPORTER_CHANNEL_FIRST, 0, 0, 0, 0, 96000};
    const ImporterFit normalized = {IMPORTER_CHANNEL_FIRST, 0, 0, 1, -1.0, 0};
    struct Case {
        const char *file;
        const ImporterFit *fit;
        int result;
        const char *text;
        uint64_t frames; // of the sample, when prepared
    };
    const Case cases[] = {
        {"1hz.wav", &to22050, IMPORTER_ERROR_RATE, "1 Hz is below the lowest rate read (1000 Hz)", 0},
        {"1000hz.wav", &to96000, IMPORTER_ERROR_TOO_LONG, "too long for one send", 0},
        {"liar.flac", nullptr, IMPORTER_OK, "prepared", 4410},
        {"liar.flac", &normalized, IMPORTER_OK, "prepared", 4410},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeBytes(dir.file("out.wav"), {'o', 'l', 'd'});
        ImporterReport report;
        EXPECT_EQ(importer_prepare(dir.file(c.file).c_str(), dir.file("out.wav").c_str(), IMPORTER_MODE_DEFAULT, c.fit,
                                   &report),
                  c.result);
        EXPECT_STREQ(report.text, c.text);
        if (c.result != IMPORTER_OK)
            EXPECT_EQ(readBytes(dir.file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        else
            EXPECT_EQ(report.frames, c.frames);
    }
}

// The core's notes, read as they are written: once one names the step that begins, the
// stop is asked for.
struct StopAtNote {
    std::string step;
    std::atomic<bool> cancel{false};
};

ssize_t takeNote(void *cookie, const char *text, size_t size)
{
    StopAtNote *stop = static_cast<StopAtNote *>(cookie);
    if (std::string(text, size).find(stop->step) != std::string::npos)
        stop->cancel = true;
    return static_cast<ssize_t>(size);
}

// A stop that comes as a fitting step begins ends the preparation there: stopped, and
// nothing written.
TEST_F(ImporterTest, AStopInAnyFittingStepEndsThePreparation)
{
    const ImporterFit every = {IMPORTER_CHANNEL_MIX, 1, -90.0, 1, -1.0, 22050};
    for (const char *step : {": trimming", ": normalizing", ": resampling", ": the mean of", ": storing"}) {
        SCOPED_TRACE(step);
        StopAtNote stop{step};
        std::unique_ptr<FILE, int (*)(FILE *)> notes(fopencookie(&stop, "w", {nullptr, takeNote, nullptr, nullptr}),
                                                     fclose);
        ASSERT_TRUE(notes);
        setvbuf(notes.get(), nullptr, _IONBF, 0);
        diagnostics_set_sinks(notes.get(), stderr);
        writeBytes(dir.file("out.wav"), {'o', 'l', 'd'});
        ImporterReport report;
        const int result = importer_prepare(dir.file("stereo.flac").c_str(), dir.file("out.wav").c_str(),
                                            IMPORTER_MODE_X2, &every, &report, &stop.cancel);
        diagnostics_set_sinks(stdout, stderr);
        EXPECT_TRUE(stop.cancel) << "the step was not named";
        EXPECT_EQ(result, IMPORTER_ERROR_CANCELLED) << report.text;
        EXPECT_EQ(readBytes(dir.file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

TEST_F(ImporterTest, ReaderTakesMemoryAsWellAsPaths)
{
    const std::vector<uint8_t> flac = readBytes(dir.file("stereo.flac"));
    int result;
    std::unique_ptr<Importer, void (*)(Importer *)> fromMemory(importer_open_memory(flac.data(), flac.size(), &result),
                                                               importer_close);
    ASSERT_TRUE(fromMemory) << importer_result_text(result);
    std::unique_ptr<Importer, void (*)(Importer *)> fromPath(importer_open(dir.file("stereo.flac").c_str(), &result),
                                                             importer_close);
    ASSERT_TRUE(fromPath) << importer_result_text(result);

    ImporterInfo info;
    importer_info(fromMemory.get(), &info);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.frames, 2000u);
    std::vector<double> a(2 * 3000), b(2 * 3000);
    EXPECT_EQ(importer_read(fromMemory.get(), a.data(), 3000), 2000);
    EXPECT_EQ(importer_read(fromPath.get(), b.data(), 3000), 2000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[2 * 1999], 19990 / 32768.0) << "the last frame's left sample, exactly";
    EXPECT_EQ(importer_read(fromMemory.get(), a.data(), 3000), 0) << "then the end";

    const char text[] = "not a sound file at all";
    EXPECT_EQ(importer_open_memory(text, sizeof text, &result), nullptr);
    EXPECT_EQ(result, IMPORTER_ERROR_NOT_SOUND);
    EXPECT_EQ(importer_open(dir.file("missing.flac").c_str(), &result), nullptr);
    EXPECT_EQ(result, IMPORTER_ERROR_OPEN);
}

} // namespace
