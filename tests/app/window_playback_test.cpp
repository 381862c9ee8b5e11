// A drop that goes all the way: pre-processing, conversion, and real PortAudio playback
// through ALSA into the process's capture; and a window whose process has no audio
// output at all.
#include "app_process.h"
#include "fresh_tmp.h"
#include "observed_window.h"
#include "wav_bytes.h"

#include <cmath>

namespace {

const int kJobMilliseconds = 120000;

// Uses the process's audio capture up, so it comes after every other job test.
class WindowPlayback : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!audioCaptureOpen())
            GTEST_SKIP() << "needs the process's audio capture; run through ctest";
        WindowTest::SetUp();
    }
};

TEST_F(WindowPlayback, ADroppedFileIsPlayedIntoTheAudioOutput)
{
    TempDir dir;
    std::vector<int16_t> tone(4410);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    writeBytes(dir.file("tone.wav"), pcm16Wav(1, 44100, tone));

    press(transportSwitch());
    display()->setNumber(5);
    drop({QUrl::fromLocalFile(QString::fromStdString(dir.file("tone.wav")))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->jobsEnded == 1; }, kJobMilliseconds));

    EXPECT_TRUE(isArmed());
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_EQ(display()->number(), 6);
    const std::vector<ObservedWindow::Conversion> conversions = window->takeConversions();
    ASSERT_EQ(conversions.size(), 1u);
    ASSERT_EQ(conversions[0].texts.size(), 1u);
    EXPECT_EQ(conversions[0].texts[0].rfind("s5c16:" + vorlaneTmp() + "/", 0), 0u);

    // The stream WAV as the transporter loaded it, and what the output received.
    const std::vector<std::vector<uint8_t>> streams = window->takeStreams();
    ASSERT_EQ(streams.size(), 1u);
    const std::vector<uint8_t> &stream = streams[0];
    ASSERT_GT(stream.size(), 44u);
    std::vector<int16_t> sent((stream.size() - 44) / 2);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = static_cast<int16_t>(stream[44 + 2 * i] | stream[45 + 2 * i] << 8);
    const std::vector<int16_t> captured = finishAudioCapture();

    // The stream reaches the output at half its 16-bit scale, after whatever the
    // process played before; every stream starts alike, so the last start that fits
    // is this one's.
    size_t first = 0;
    while (first < sent.size() && sent[first] == 0)
        first++;
    first -= first % 2;
    ASSERT_LT(first + 64, sent.size());
    auto startsAt = [&](size_t at) {
        for (size_t i = 0; i < 64; i++)
            if (std::fabs(captured[at + i] - sent[first + i] / 2.0) > 1.0)
                return false;
        return true;
    };
    const size_t length = sent.size() - first;
    ASSERT_GE(captured.size(), length) << "the whole stream was played";
    size_t start = (captured.size() - length) & ~size_t(1);
    while (start > 0 && !startsAt(start))
        start -= 2;
    for (size_t i = first; i < sent.size(); i++)
        ASSERT_NEAR(captured[start + i - first], sent[i] / 2.0, 1.0) << "sample " << i;
}

// Run by ctest in a process of its own with VORLANE_TEST_AUDIO=none.
class WindowWithoutAudio : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!processWithoutAudioOutput())
            GTEST_SKIP() << "needs a process without audio output: VORLANE_TEST_AUDIO=none";
        WindowTest::SetUp();
    }
};

TEST_F(WindowWithoutAudio, ReturnsToArmedAndSaysSo)
{
    press(transportSwitch());
    press(button("pushButtonEraseSample"));
    EXPECT_TRUE(isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->jobsEnded == 1; }, kJobMilliseconds));

    EXPECT_TRUE(isArmed()) << "the close button works again";
    EXPECT_EQ(convertBar()->text(), "Converted.");
    EXPECT_EQ(transportBar()->text(), "Audio output could not be opened.");
    EXPECT_EQ(transportBar()->value(), 0);
}

} // namespace
