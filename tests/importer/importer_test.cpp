// The importer's core calls: what importer_prepare reports of the file and the sample it
// made (what a plan of a send shows), and the reader over memory.
#include "importer_files.h"

#include "importer/importer.h"

#include <gtest/gtest.h>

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
        IMPORTER_FIT fit;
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
        IMPORTER_REPORT report;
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
    const IMPORTER_FIT tooHigh = {IMPORTER_CHANNEL_FIRST, 0, 0, 0, 0, IMPORTER_RATE_MAX + 1};
    const IMPORTER_FIT tooLoud = {IMPORTER_CHANNEL_FIRST, 1, 3.0, 0, 0, 0};
    struct Case {
        const char *what;
        int mode;
        const IMPORTER_FIT *fit;
        int result;
    } cases[] = {
        {"a rate past the range", IMPORTER_MODE_DEFAULT, &tooHigh, IMPORTER_ERROR_FIT},
        {"a level above full scale", IMPORTER_MODE_DEFAULT, &tooLoud, IMPORTER_ERROR_FIT},
        {"no such mode", 3, nullptr, IMPORTER_ERROR_MODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IMPORTER_REPORT report;
        EXPECT_EQ(importer_prepare(dir.file("stereo.flac").c_str(), dir.file("out.wav").c_str(), c.mode, c.fit, &report),
                  c.result);
        EXPECT_STREQ(report.text, importer_result_text(c.result));
        EXPECT_EQ(readBytes(dir.file("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

TEST_F(ImporterTest, ReaderTakesMemoryAsWellAsPaths)
{
    const std::vector<uint8_t> flac = readBytes(dir.file("stereo.flac"));
    int result;
    std::unique_ptr<IMPORTER, void (*)(IMPORTER *)> fromMemory(importer_open_memory(flac.data(), flac.size(), &result),
                                                               importer_close);
    ASSERT_TRUE(fromMemory) << importer_result_text(result);
    std::unique_ptr<IMPORTER, void (*)(IMPORTER *)> fromPath(importer_open(dir.file("stereo.flac").c_str(), &result),
                                                             importer_close);
    ASSERT_TRUE(fromPath) << importer_result_text(result);

    IMPORTER_INFO info;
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
