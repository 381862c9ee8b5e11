// Jobs started from the window, run by the real converter and transporter into the
// process's real-time audio capture: the drop, the three buttons, cancel, and the jobs
// that end without anything to send.
#include "app_process.h"
#include "observed_window.h"
#include "wav_bytes.h"

#include "fitsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSemaphore>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const int kJobSeconds = 120;

class JobTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!processIsolated())
            GTEST_SKIP() << "jobs need a private /tmp and executable directory (root)";
        if (!audioCaptureOpen())
            GTEST_SKIP() << "needs the audio capture of this process, which is gone or used up";
        for (const char *name : {"all_sample_empty.alldata", "all_sample_preset.alldata"})
            unlink((besideExecutable() + "/" + name).c_str());
        WindowTest::SetUp();
        press(transportSwitch());
        ASSERT_TRUE(isArmed());
    }

    // A mono 16-bit WAV of `frames` frames of a quiet ramp.
    QUrl sampleFile(const std::string &name, size_t frames = 2000)
    {
        std::vector<int16_t> samples(frames);
        for (size_t i = 0; i < frames; i++)
            samples[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
        writeBytes(dir.file(name), pcm16Wav(1, 44100, samples));
        return QUrl::fromLocalFile(QString::fromStdString(dir.file(name)));
    }

    void writeDataFile(const char *name)
    {
        writeBytes(besideExecutable() + "/" + name, std::vector<uint8_t>(20000, 0x5A));
    }

    // Waits until every job started so far has ended.
    bool jobsEnd(int jobs = 1)
    {
        return QTest::qWaitFor([&] { return window->jobsEnded >= jobs; }, kJobSeconds * 1000);
    }

    // Waits for the first transport report and presses cancel.
    void cancelAtFirstReport()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return transportBar()->text().startsWith("Transporting"); },
                                    kJobSeconds * 1000));
        press(button("pushButtonCancel"));
    }

    std::vector<std::string> texts()
    {
        const std::vector<ObservedWindow::Conversion> conversions = window->takeConversions();
        return conversions.empty() ? std::vector<std::string>() : conversions.back().texts;
    }

    TempDir dir;
};

TEST_F(JobTest, EraseSendsTheShownSlotAndEndsTransported)
{
    const struct {
        int shown;
        int after;
    } cases[] = {{99, 99}, {0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const int ended = window->jobsEnded;
        display()->setNumber(c.shown);
        press(button("pushButtonEraseSample"));
        EXPECT_TRUE(isBusy()) << "Busy from the press on";
        EXPECT_EQ(display()->number(), c.after);

        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_EQ(texts(), std::vector<std::string>{"e" + std::to_string(c.shown) + ":"});
        EXPECT_TRUE(isArmed());
        EXPECT_EQ(convertBar()->text(), "Converted.");
        EXPECT_EQ(transportBar()->text(), "Transported.");
    }
}

TEST_F(JobTest, LoadButtonsSendTheDataFileBesideTheProgram)
{
    const struct {
        const char *button;
        const char *file;
    } cases[] = {
        {"pushButtonLoadEmpty", "all_sample_empty.alldata"},
        {"pushButtonLoadPreset", "all_sample_preset.alldata"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        const int ended = window->jobsEnded;
        writeDataFile(c.file);
        display()->setNumber(12);
        press(button(c.button));
        EXPECT_TRUE(isBusy());
        cancelAtFirstReport();

        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_EQ(texts(), std::vector<std::string>{"ac:" + besideExecutable() + "/" + c.file});
        EXPECT_EQ(display()->number(), 12);
        EXPECT_TRUE(isArmed());
        EXPECT_EQ(transportBar()->text(), "Transported.");
    }
}

TEST_F(JobTest, AMissingDataFileEndsTheJobVisibly)
{
    for (const char *name : {"pushButtonLoadEmpty", "pushButtonLoadPreset"}) {
        SCOPED_TRACE(name);
        const int ended = window->jobsEnded;
        press(button(name));
        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_TRUE(isArmed());
        EXPECT_EQ(convertBar()->text(), "Data file missing or unusable.");
        EXPECT_TRUE(transportBar()->text().isEmpty());
        EXPECT_TRUE(window->takeStreams().empty()) << "nothing was played";
    }
}

TEST_F(JobTest, ADroppedFileGoesToTheShownSlotThroughTheChosenPreProcessor)
{
    const struct {
        int mode;
        long long dataBytes;
    } cases[] = {{0, 4000}, {1, 2000}, {2, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const int ended = window->jobsEnded;
        display()->setNumber(0);
        child<QComboBox>("comboBoxPreProcessor")->setCurrentIndex(c.mode);
        EXPECT_TRUE(drop({sampleFile("one.wav", 2000)}));
        EXPECT_TRUE(isBusy());
        EXPECT_EQ(display()->number(), 1);

        ASSERT_TRUE(jobsEnd(ended + 1));
        const ObservedWindow::Conversion conversion = window->takeConversions().back();
        ASSERT_EQ(conversion.texts.size(), 1u);
        EXPECT_EQ(conversion.texts[0].rfind("s0c16:/tmp/", 0), 0u) << conversion.texts[0];
        EXPECT_EQ(conversion.sampleBytes, std::vector<long long>{44 + c.dataBytes}) << "2000 frames, mono 16-bit";
        EXPECT_EQ(transportBar()->text(), "Transported.");
        EXPECT_TRUE(isArmed());
    }
}

TEST_F(JobTest, ADroppedFileIsFittedAsThePanelSays)
{
    FitSettings *panel = child<FitSettings>("FitSettings");
    panel->findChild<QCheckBox *>("checkBoxRate")->setChecked(true);
    QComboBox *rates = panel->findChild<QComboBox *>("comboBoxRate");
    rates->setCurrentIndex(rates->findData(22050));
    EXPECT_TRUE(drop({sampleFile("one.wav", 2000)}));

    ASSERT_TRUE(jobsEnd(1));
    const ObservedWindow::Conversion conversion = window->takeConversions().back();
    EXPECT_EQ(conversion.sampleBytes, std::vector<long long>{44 + 2000}) << "2000 frames at 44100 Hz, 1000 at 22050 Hz";
}

TEST_F(JobTest, ADropOfAHundredFillsEverySlot)
{
    QList<QUrl> urls;
    for (int i = 0; i < 100; i++)
        urls << sampleFile("s" + std::to_string(i) + ".wav", 2);
    drop(urls);
    EXPECT_EQ(display()->number(), 99);
    cancelAtFirstReport();

    ASSERT_TRUE(jobsEnd());
    const std::vector<std::string> sent = texts();
    ASSERT_EQ(sent.size(), 100u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(sent[i].rfind("s" + std::to_string(i) + "c16:/tmp/", 0), 0u) << sent[i];
    EXPECT_TRUE(isArmed());
}

TEST_F(JobTest, InvalidNamesAreSkippedWithoutUsingASlot)
{
    display()->setNumber(10);
    drop({sampleFile("a.wav"), QUrl::fromLocalFile(QString::fromStdString(dir.file("b.txt"))), sampleFile("c.wav"),
          sampleFile("d.wav")});
    EXPECT_EQ(display()->number(), 14);
    cancelAtFirstReport();

    ASSERT_TRUE(jobsEnd());
    const std::vector<std::string> sent = texts();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("s10c16:", 0), 0u);
    EXPECT_EQ(sent[1].rfind("s11c16:", 0), 0u);
    EXPECT_EQ(sent[2].rfind("s12c16:", 0), 0u);
}

TEST_F(JobTest, ADropOfUnreadableFilesEndsTheJobVisibly)
{
    std::ofstream(dir.file("noise.wav")) << "not a WAV file at all";
    drop({QUrl::fromLocalFile(QString::fromStdString(dir.file("noise.wav")))});

    ASSERT_TRUE(jobsEnd());
    EXPECT_TRUE(isArmed());
    EXPECT_EQ(convertBar()->text(), "No sound file could be read.");
    EXPECT_TRUE(window->takeStreams().empty());
}

// From the press on, until the job has ended, no second job can start.
TEST_F(JobTest, ABusyWindowRefusesEveryAction)
{
    display()->setNumber(5);
    press(button("pushButtonEraseSample"));
    ASSERT_TRUE(isBusy());

    press(button("pushButtonEraseSample"));
    press(button("pushButtonLoadEmpty"));
    EXPECT_FALSE(drop({sampleFile("late.wav")})) << "the drag is refused";
    EXPECT_EQ(display()->number(), 6);

    ASSERT_TRUE(jobsEnd());
    ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, 1000));
    const std::vector<ObservedWindow::Conversion> conversions = window->takeConversions();
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].texts, std::vector<std::string>{"e5:"});
}

TEST_F(JobTest, CancelDuringConversionStopsTheTransportAtItsFirstReport)
{
    QSemaphore converting;
    QSemaphore cancelled;
    window->holdAtFirstConversionStart([&] {
        converting.release();
        cancelled.acquire();
    });
    QSignalSpy reports(window, &MainWindow::signalTransportProgress);

    drop({sampleFile("long.wav", 20000)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return converting.tryAcquire(); }, kJobSeconds * 1000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(isBusy());
    press(button("pushButtonCancel"));
    cancelled.release();

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(convertBar()->text(), "Converted.") << "the conversion ran to its end";
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_TRUE(isArmed());
}

TEST_F(JobTest, CancelDuringTransportStopsItWithinAReport)
{
    QSignalSpy reports(window, &MainWindow::signalTransportProgress);
    press(button("pushButtonEraseSample"));
    cancelAtFirstReport();

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_TRUE(isArmed());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_LT(reports.last()[0].toInt(), 50) << "stopped long before the end of the stream";
}

// Files of the window's run (the dropped file's sample, the stream) under /tmp/Vorlane.
std::vector<std::string> runFiles()
{
    std::vector<std::string> files;
    if (std::filesystem::exists("/tmp/Vorlane")) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator("/tmp/Vorlane"))
            files.push_back(entry.path().string());
    }
    return files;
}

// Closing the window stops its job, wherever it is, and removes the run's temporary
// files, the directory they lie in too, before the window is gone.
TEST_F(JobTest, ClosingTheWindowDuringAJobRemovesItsFiles)
{
    for (const bool inTransport : {false, true}) {
        SCOPED_TRACE(inTransport ? "in transport" : "as the conversion starts");
        if (!window) {
            WindowTest::SetUp();
            press(transportSwitch());
        }
        drop({sampleFile("long.wav", 20000)});
        ASSERT_TRUE(isBusy());
        if (inTransport) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return transportBar()->text().startsWith("Transporting"); },
                                        kJobSeconds * 1000));
        }
        ASSERT_FALSE(runFiles().empty());
        delete window;
        window = nullptr;
        EXPECT_EQ(runFiles(), std::vector<std::string>{});
    }
}

} // namespace
