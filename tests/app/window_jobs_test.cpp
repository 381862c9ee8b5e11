// Jobs started from the window, run by the real converter and transporter into the
// process's real-time audio capture: the drop, the three buttons, cancel, and the jobs
// that end without anything to send.
#include "app_process.h"
#include "fresh_tmp.h"
#include "observed_window.h"
#include "receiver/receiver.h"
#include "wav_bytes.h"

#include "fitsettings.h"
#include "record/record.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QSemaphore>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

const int kJobSeconds = 120;

class JobTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!audioCaptureOpen())
            GTEST_SKIP() << "needs the audio capture of this process, which is gone or used up";
        for (const char *name : {"all_sample_empty.alldata", "all_sample_preset.alldata"})
            unlink((dataFileFolder() + "/" + name).c_str());
        WindowTest::SetUp();
        press(transportSwitch());
        ASSERT_TRUE(isArmed());
    }

    void writeDataFile(const char *name)
    {
        writeBytes(dataFileFolder() + "/" + name, std::vector<uint8_t>(20000, 0x5A));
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

TEST_F(JobTest, LoadButtonsSendTheDataFileFoundInTheDataFolder)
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
        EXPECT_TRUE(isArmed()) << "nothing happens before the question is answered";
        confirmReplaceAll();
        EXPECT_TRUE(isBusy());
        cancelAtFirstReport();

        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_EQ(texts(), std::vector<std::string>{"ac:" + dataFileFolder() + "/" + c.file});
        EXPECT_EQ(display()->number(), 12);
        EXPECT_TRUE(isArmed());
        EXPECT_EQ(transportBar()->text(), "Stopped.");
    }
}

// A data file that is not there is said before anything is asked, with the folder to
// put it in; one too small to be the sampler's memory ends the job visibly.
TEST_F(JobTest, AMissingOrUnusableDataFileIsSaid)
{
    for (const char *name : {"pushButtonLoadEmpty", "pushButtonLoadPreset"}) {
        SCOPED_TRACE(name);
        press(button(name));
        EXPECT_EQ(window->findChild<QMessageBox *>("replaceAllConfirmation"), nullptr) << "nothing is asked";
        QMessageBox *box = window->findChild<QMessageBox *>("dataFileMissing");
        ASSERT_NE(box, nullptr);
        const std::string file = std::string(name) == "pushButtonLoadEmpty" ? "all_sample_empty.alldata"
                                                                             : "all_sample_preset.alldata";
        EXPECT_TRUE(box->text().contains(QString::fromStdString(file))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QString::fromStdString(dataFileFolder()))) << box->text().toStdString();
        box->button(QMessageBox::Ok)->click();
        QTest::qWait(50);
        EXPECT_EQ(convertBar()->text(), "Data file missing.");
        EXPECT_TRUE(isArmed());
    }
    EXPECT_EQ(window->jobsEnded, 0) << "no job was started";

    writeBytes(dataFileFolder() + "/all_sample_preset.alldata", std::vector<uint8_t>(100, 1));
    press(button("pushButtonLoadPreset"));
    confirmReplaceAll();
    ASSERT_TRUE(jobsEnd(1));
    EXPECT_TRUE(isArmed());
    EXPECT_EQ(convertBar()->text(), "Data file unusable.");
    EXPECT_TRUE(transportBar()->text().isEmpty());
    EXPECT_TRUE(window->takeStreams().empty()) << "nothing was played";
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
        child<QComboBox>("comboBoxMode")->setCurrentIndex(c.mode);
        EXPECT_TRUE(drop({sampleFile("one.wav", 2000)}));
        EXPECT_TRUE(isBusy());

        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_EQ(display()->number(), 1);
        const ObservedWindow::Conversion conversion = window->takeConversions().back();
        ASSERT_EQ(conversion.texts.size(), 1u);
        EXPECT_EQ(conversion.texts[0].rfind("s0c16:" + vorlaneTmp() + "/", 0), 0u) << conversion.texts[0];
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

// The depth chosen on the panel is the drop's, and the record's.
TEST_F(JobTest, ADroppedFileIsCompressedToThePanelsDepth)
{
    child<FitSettings>("FitSettings")->findChild<QSpinBox *>("spinBoxBits")->setValue(11);
    EXPECT_TRUE(drop({sampleFile("one.wav", 2000)}));
    ASSERT_TRUE(jobsEnd(1));
    const ObservedWindow::Conversion conversion = window->takeConversions().back();
    ASSERT_EQ(conversion.texts.size(), 1u);
    EXPECT_EQ(conversion.texts[0].rfind("s0c11:" + vorlaneTmp() + "/", 0), 0u) << conversion.texts[0];
    SamplerRecord held;
    ASSERT_EQ(record_read(record_path(), &held), RECORD_OK);
    EXPECT_EQ(held.slot[0].sample.bits, 11u);
}

TEST_F(JobTest, ADropOfAHundredFillsEverySlot)
{
    QList<QUrl> urls;
    for (int i = 0; i < 100; i++)
        urls << sampleFile("s" + std::to_string(i) + ".wav", 2);
    drop(urls);
    cancelAtFirstReport();

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(display()->number(), 99);
    const std::vector<std::string> sent = texts();
    ASSERT_EQ(sent.size(), 100u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(sent[i].rfind("s" + std::to_string(i) + "c16:" + vorlaneTmp() + "/", 0), 0u) << sent[i];
    EXPECT_TRUE(isArmed());
}

// File i of a drop goes to the shown slot + i; a file that cannot be sent (another
// kind, unreadable, past slot 99) is left out and its slot left as it was. The job
// ends in a warning, never "Transported.", with the account in the bar's tooltip, and
// the stream holds exactly the good files in their slots.
TEST_F(JobTest, ADropWithFilesLeftOutEndsInAWarningWithTheAccount)
{
    std::ofstream(dir.file("noise.wav")) << "not a WAV file at all";
    const QUrl noise = QUrl::fromLocalFile(QString::fromStdString(dir.file("noise.wav")));
    const QUrl text = QUrl::fromLocalFile(QString::fromStdString(dir.file("b.txt")));
    display()->setNumber(96);
    drop({sampleFile("a.wav", 1500), text, noise, sampleFile("c.wav", 1700), sampleFile("d.wav", 1900)});

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(display()->number(), 99);
    EXPECT_TRUE(isArmed());
    const std::vector<std::string> sent = texts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("s96c16:", 0), 0u);
    EXPECT_EQ(sent[1].rfind("s99c16:", 0), 0u);
    EXPECT_EQ(transportBar()->text(), "Sent 2 of 5: 3 not sent");
    EXPECT_TRUE(transportBar()->property("warning").toBool());
    const QString n = QString::fromStdString(dir.path()) + "/";
    EXPECT_EQ(transportBar()->toolTip(), "slot 96 <- " + n + "a.wav\n" +
                                             n + "b.txt: not sent: not a sound file by its name\n" +
                                             n + "noise.wav: not sent: not a sound file\n" +
                                             "slot 99 <- " + n + "c.wav\n" +
                                             n + "d.wav: not sent: past slot 99");

    // What the sampler would store, decoded from the stream that was played.
    const std::vector<std::vector<uint8_t>> streams = window->takeStreams();
    ASSERT_EQ(streams.size(), 1u);
    writeBytes(dir.file("played.wav"), streams[0]);
    StreamReceiver *received = nullptr;
    ASSERT_EQ(receiver_decode_file(&received, dir.file("played.wav").c_str()), ReceiveOk);
    std::unique_ptr<StreamReceiver, decltype(&receiver_end)> hold(received, receiver_end);
    ReceivedSignal signal;
    ASSERT_EQ(receiver_get_signal(received, &signal), ReceiveOk);
    EXPECT_TRUE(signal.intact);
    ASSERT_EQ(signal.itemCount, 2u);
    const struct {
        uint32_t slot;
        const char *file;
    } items[] = {{96, "a.wav"}, {99, "c.wav"}};
    for (uint32_t i = 0; i < 2; i++) {
        ReceivedItem item;
        ASSERT_EQ(receiver_get_item(received, i, &item), ReceiveOk);
        EXPECT_EQ(item.number, items[i].slot);
        const std::vector<uint8_t> source = readBytes(dir.file(items[i].file));
        EXPECT_EQ(std::vector<uint8_t>(item.data, item.data + item.dataSize),
                  std::vector<uint8_t>(source.begin() + 44, source.end()))
            << "slot " << items[i].slot;
    }
}

// A drop of which no file can be prepared starts no job and says why for each.
TEST_F(JobTest, ADropOfUnreadableFilesSaysWhy)
{
    std::ofstream(dir.file("noise.wav")) << "not a WAV file at all";
    drop({QUrl::fromLocalFile(QString::fromStdString(dir.file("noise.wav")))});

    // The file is prepared off the GUI thread; the window is Armed again once it is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobSeconds * 1000));
    EXPECT_EQ(convertBar()->text(), "Nothing to send.");
    EXPECT_EQ(convertBar()->toolTip().toStdString(), dir.file("noise.wav") + ": not sent: not a sound file");
    EXPECT_EQ(window->jobsEnded, 0);
    EXPECT_TRUE(window->takeStreams().empty());
}

// The display moves on only once files are given to a job, and then past the last slot
// given: a file left out at the end of a drop leaves its slot for the next drop.
TEST_F(JobTest, TheDisplayMovesPastTheLastSlotGiven)
{
    const QUrl text = QUrl::fromLocalFile(QString::fromStdString(dir.file("notes.txt")));
    std::ofstream(dir.file("broken.wav")) << "not a WAV file at all";
    const QUrl broken = QUrl::fromLocalFile(QString::fromStdString(dir.file("broken.wav")));
    const struct {
        const char *what;
        QList<QUrl> urls;
        int after;
    } cases[] = {
        {"three sent", {sampleFile("a.wav", 100), sampleFile("b.wav", 100), sampleFile("c.wav", 100)}, 13},
        {"the middle one left out", {sampleFile("a.wav", 100), text, sampleFile("c.wav", 100)}, 13},
        {"the last one left out", {sampleFile("a.wav", 100), sampleFile("b.wav", 100), text}, 12},
        {"the last one unreadable", {sampleFile("a.wav", 100), broken}, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int ended = window->jobsEnded;
        display()->setNumber(10);
        drop(c.urls);
        ASSERT_TRUE(jobsEnd(ended + 1));
        EXPECT_EQ(display()->number(), c.after);
    }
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

// A drop's files are loaded while it is prepared; a load button's job loads its data
// file itself.
TEST_F(JobTest, CancelDuringConversionStopsTheJob)
{
    QSemaphore converting;
    QSemaphore cancelled;
    window->holdAtFirstConversionStart([&] {
        converting.release();
        cancelled.acquire();
    });
    QSignalSpy reports(window, &MainWindow::signalTransportProgress);

    writeDataFile("all_sample_empty.alldata");
    press(button("pushButtonLoadEmpty"));
    confirmReplaceAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return converting.tryAcquire(); }, kJobSeconds * 1000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(isBusy());
    press(button("pushButtonCancel"));
    cancelled.release();

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(reports.size(), 0) << "no transport after a stop";
    EXPECT_TRUE(window->takeStreams().empty()) << "nothing was played";
    EXPECT_EQ(transportBar()->text(), "Stopped.");
    EXPECT_TRUE(isArmed());
}

TEST_F(JobTest, CancelDuringTransportStopsItWithinAReportAndSaysStopped)
{
    QSignalSpy reports(window, &MainWindow::signalTransportProgress);
    press(button("pushButtonEraseSample"));
    cancelAtFirstReport();

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(transportBar()->text(), "Stopped.") << "a stopped job is not a sent one";
    EXPECT_LT(transportBar()->value(), 100);
    EXPECT_TRUE(isArmed());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_LT(reports.last()[0].toInt(), 50) << "stopped long before the end of the stream";
}

// A stop after the first of two dropped files has arrived: the tooltip says of each file
// what became of it.
TEST_F(JobTest, AStopSaysWhichFilesArrived)
{
    display()->setNumber(40);
    const QUrl first = sampleFile("first.wav");
    const QUrl second = sampleFile("second.wav");
    drop({first, second});
    // The first item ends a little past four fifths of the stream (its header and lead-in
    // weigh more than its sound); the second plays from there to the end. The stop lands
    // in the report after the one seen, some 5 % later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return transportBar()->text().startsWith("Transporting") && transportBar()->value() >= 85; },
        kJobSeconds * 1000));
    press(button("pushButtonCancel"));

    ASSERT_TRUE(jobsEnd());
    EXPECT_EQ(transportBar()->text(), "Stopped.");
    EXPECT_EQ(transportBar()->toolTip().toStdString(),
              "slot 40 <- " + first.toLocalFile().toStdString() + "\n" + second.toLocalFile().toStdString() +
                  ": not sent: stopped during its transfer (slot 41 may hold a damaged sample)");
}

// Files of the window's run (the dropped file's sample, the stream) under $TMPDIR/Vorlane.
std::vector<std::string> runFiles()
{
    std::vector<std::string> files;
    if (std::filesystem::exists(vorlaneTmp())) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(vorlaneTmp()))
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runFiles().empty(); }, kJobSeconds * 1000));
        delete window;
        window = nullptr;
        EXPECT_EQ(runFiles(), std::vector<std::string>{});
    }
}

} // namespace
