// The real window, with a look at what its jobs do: the command texts each conversion
// is given, and the stream each job loads to play (the very frames it plays, written out
// by the converter on the side), and the end of each job's thread. The engines themselves
// are the window's own, unchanged.
#ifndef VORLANE_TESTS_OBSERVED_WINDOW_H
#define VORLANE_TESTS_OBSERVED_WINDOW_H

#include "mainwindow.h"
#include "temp_dir.h"
#include "wav_bytes.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include "numberdisplay.h"
#include "toggleswitch.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

class ObservedWindow : public MainWindow
{
public:
    struct Conversion {
        std::vector<std::string> texts;
        // For each sample command, the size of the pre-processed WAV it names.
        std::vector<long long> sampleBytes;
        int result = -1;
    };

    int load(const std::vector<Command *> &commands) override
    {
        Conversion conversion;
        for (Command *command : commands) {
            const std::string text = command->getCommandText();
            conversion.texts.push_back(text);
            if (text.compare(0, 1, "s") == 0) {
                struct stat info;
                const std::string path = text.substr(text.find(':') + 1);
                conversion.sampleBytes.push_back(stat(path.c_str(), &info) == 0 ? info.st_size : -1);
            }
        }
        // Queued behind the window's own handler of the same signal.
        QThread *thread = QThread::currentThread();
        QObject::connect(thread, &QThread::finished, this, [this] { jobsEnded++; });
        conversion.result = Converter::load(commands);
        std::vector<uint8_t> stream;
        if (conversion.result == ConvertOk) {
            TempDir aside;
            if (write(aside.file("stream.wav").c_str(), commands) == ConvertOk)
                stream = readBytes(aside.file("stream.wav"));
        }
        std::lock_guard<std::mutex> lock(mutex);
        conversions.push_back(conversion);
        if (!stream.empty())
            streams.push_back(stream);
        return conversion.result;
    }

    void convertStarted() override
    {
        MainWindow::convertStarted();
        runOnce(&atFirstConversionStart);
    }

    void transporterStarted() override
    {
        MainWindow::transporterStarted();
        runOnce(&atFirstTransportStart);
    }

    std::vector<Conversion> takeConversions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return conversions;
    }

    std::vector<std::vector<uint8_t>> takeStreams()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return streams;
    }

    // Run on the job's thread right after its first conversion start was reported.
    void holdAtFirstConversionStart(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        atFirstConversionStart = std::move(hold);
    }

    // Run on the job's thread right after its first transport start was reported.
    void holdAtFirstTransportStart(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        atFirstTransportStart = std::move(hold);
    }

    int jobsEnded = 0;

private:
    void runOnce(std::function<void()> *held)
    {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold.swap(*held);
        }
        if (hold)
            hold();
    }

    std::mutex mutex;
    std::vector<Conversion> conversions;
    std::vector<std::vector<uint8_t>> streams;
    std::function<void()> atFirstConversionStart;
    std::function<void()> atFirstTransportStart;
};

class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from a first run: nothing fitted, no remembered choices.
        QSettings().clear();
        window = new ObservedWindow;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override { delete window; }

    template <typename T = QWidget> T *child(const char *name) { return window->findChild<T *>(name); }
    QPushButton *button(const char *name) { return child<QPushButton>(name); }
    NumberDisplay *display() { return child<NumberDisplay>("numberDisplay"); }
    ToggleSwitch *transportSwitch() { return child<ToggleSwitch>("checkBoxTransport"); }
    QProgressBar *convertBar() { return child<QProgressBar>("progressBarStatusConvert"); }
    QProgressBar *transportBar() { return child<QProgressBar>("progressBarStatusTransport"); }
    QString hint() { return child<QLabel>("labelGlobalHint")->text(); }

    void press(QWidget *widget) { QTest::mousePress(widget, Qt::LeftButton); QTest::mouseRelease(widget, Qt::LeftButton); }

    // A mono 16-bit WAV at 44100 Hz of `frames` frames of a quiet ramp, in the test's folder.
    QUrl sampleFile(const std::string &name, size_t frames = 2000)
    {
        std::vector<int16_t> samples(frames);
        for (size_t i = 0; i < frames; i++)
            samples[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
        writeBytes(dir.file(name), pcm16Wav(1, 44100, samples));
        return QUrl::fromLocalFile(QString::fromStdString(dir.file(name)));
    }

    // Waits until this many jobs have ended, two minutes at the most.
    bool jobsEnd(int jobs = 1)
    {
        return QTest::qWaitFor([&] { return window->jobsEnded >= jobs; }, 120000);
    }

    // Chooses an output on the settings panel, as a user does: open, pick, done.
    void choose(const char *device)
    {
        press(button("pushButtonFitSettings"));
        QComboBox *outputs = child<QComboBox>("comboBoxOutput");
        const int index = outputs->findData(QString::fromLatin1(device));
        ASSERT_GE(index, 0) << device;
        outputs->setCurrentIndex(index);
        press(button("pushButtonDone"));
    }

    // Says yes to the question a load button asks.
    void confirmReplaceAll()
    {
        QMessageBox *box = window->findChild<QMessageBox *>("replaceAllConfirmation");
        ASSERT_NE(box, nullptr) << "the load button asks first";
        box->findChild<QPushButton *>("replaceAllSlots")->click();
    }

    // Sends a drop of these URLs; returns whether the window accepted the drag first.
    bool drop(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDropEvent dropped(QPointF(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &dropped);
        return enter.isAccepted();
    }

    // The controls of the three states, as a user sees them.
    bool isSafe()
    {
        return !button("pushButtonEraseSample")->isEnabled() && !button("pushButtonLoadEmpty")->isEnabled() &&
               !button("pushButtonLoadPreset")->isEnabled() && !button("pushButtonCancel")->isEnabled() &&
               display()->isEnabled() && transportSwitch()->isEnabled() && !transportSwitch()->isChecked() &&
               button("pushButtonClose")->isEnabled() && button("pushButtonVisitWebsite")->isEnabled() &&
               child("comboBoxMode")->isEnabled();
    }

    bool isArmed()
    {
        return button("pushButtonEraseSample")->isEnabled() && button("pushButtonLoadEmpty")->isEnabled() &&
               button("pushButtonLoadPreset")->isEnabled() && !button("pushButtonCancel")->isEnabled() &&
               display()->isEnabled() && transportSwitch()->isEnabled() && transportSwitch()->isChecked() &&
               button("pushButtonClose")->isEnabled() && button("pushButtonVisitWebsite")->isEnabled() &&
               child("comboBoxMode")->isEnabled();
    }

    bool isBusy()
    {
        return !button("pushButtonEraseSample")->isEnabled() && !button("pushButtonLoadEmpty")->isEnabled() &&
               !button("pushButtonLoadPreset")->isEnabled() && button("pushButtonCancel")->isEnabled() &&
               !display()->isEnabled() && !transportSwitch()->isEnabled() &&
               !button("pushButtonClose")->isEnabled() && !button("pushButtonVisitWebsite")->isEnabled() &&
               !child("comboBoxMode")->isEnabled();
    }

    ObservedWindow *window = nullptr;
    TempDir dir;
};

#endif
