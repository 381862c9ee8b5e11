// A drop is prepared off the GUI thread and planned before it is sent: the plan in short
// on the transport bar, a question when it is more than the sampler's memory, the
// remembered output, and how long the event loop stalls while a large drop is prepared.
#include "app_process.h"
#include "auditionplayer.h"
#include "fitsettings.h"
#include "record/record.h"
#include "observed_window.h"
#include "wav_bytes.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <math.h>
#include <iostream>
#include <regex>
#include <unistd.h>

namespace {

const int kJobMilliseconds = 120000;

class PlanWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!audioCaptureOpen())
            GTEST_SKIP() << "needs the process's audio capture; run through ctest";
        QSettings().clear();
        WindowTest::SetUp();
        press(transportSwitch());
        ASSERT_TRUE(isArmed());
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        QSettings().clear();
    }

    // Whether the widget is drawn in the warnings' amber anywhere.
    static bool inAmber(QWidget *widget)
    {
        const QImage image = widget->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 150 && c.green() < 200 && c.blue() < 110)
                    return true;
            }
        }
        return false;
    }

    void cancelAtFirstReport()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return transportBar()->text().startsWith("Transporting"); },
                                    kJobMilliseconds));
        press(button("pushButtonCancel"));
    }
};

// The memory question is answered by whoever sees it; the drop is sent only on yes.
TEST_F(PlanWindowTest, ADropOverTheMemoryFigureAsksBeforeSending)
{
    struct Case {
        const char *what;
        qulonglong memory;
        bool asked;
        QMessageBox::StandardButton answer;
        bool sent;
    };
    const Case cases[] = {
        {"under the default figure", RecordMemoryBytesDefault, false, QMessageBox::No, true},
        {"over, and not sent", 3999, true, QMessageBox::No, false},
        {"over, and sent anyway", 3999, true, QMessageBox::Yes, true},
        {"just fits", 4000, false, QMessageBox::No, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        child<QSpinBox>("spinBoxMemory")->setValue(static_cast<int>(c.memory));
        const int ended = window->jobsEnded;
        const size_t conversions = window->takeConversions().size();
        bool asked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = true;
                box->button(c.answer)->click();
            }
        });
        answer.start(5);

        drop({sampleFile("two-thousand.wav", 2000)}); // 4000 bytes stored
        if (c.sent) {
            cancelAtFirstReport();
            ASSERT_TRUE(jobsEnd(ended + 1));
            EXPECT_EQ(window->takeConversions().size(), conversions + 1);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobMilliseconds));
            EXPECT_EQ(convertBar()->text(), "Not sent: more than the sampler's memory.");
            EXPECT_EQ(window->takeConversions().size(), conversions);
        }
        // Past the slot sent to; where it was when nothing was sent.
        EXPECT_EQ(display()->number(), c.sent ? 1 : 0);
        display()->setNumber(0);
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(isArmed());
    }
}

TEST_F(PlanWindowTest, ThePlanInShortIsShownBeforeTheTransport)
{
    QSemaphore starting;
    QSemaphore shown;
    window->holdAtFirstTransportStart([&] {
        starting.release();
        shown.acquire();
    });

    drop({sampleFile("a.wav", 2000), sampleFile("b.wav", 30000)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return starting.tryAcquire(); }, kJobMilliseconds));
    QCoreApplication::processEvents();
    const QString summary = transportBar()->text();
    shown.release();
    cancelAtFirstReport();
    ASSERT_TRUE(jobsEnd(1));

    // 4000 + 60000 bytes; the time is the plan's exact transfer time.
    EXPECT_TRUE(std::regex_match(summary.toStdString(), std::regex("2 samples \u00b7 0\\.1 MB \u00b7 0:[0-5][0-9]")))
        << summary.toStdString();
}

// The output chosen in the settings is the one played through. One that would resample
// the signal is said as soon as it is chosen, in short on the hint line, which keeps its
// width, and in full in the line's tooltip.
TEST_F(PlanWindowTest, JobsPlayThroughTheRememberedOutput)
{
    struct Case {
        const char *device;
        const char *hint;    // the window's hint line once the output is chosen
        const char *tooltip; // the start of its tooltip
    };
    // The second row also shows that the first one's warning does not stay.
    const Case cases[] = {
        {"vorlane_48k", "The output runs at 48000 Hz: it resamples.",
         "The output \"vorlane_48k\" runs at 48000 Hz, not 44100 Hz"},
        {"vorlane_other", "Drop your sound files here to transport.", ""},
    };
    const QRect place = child("groupBox_3")->geometry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        takeNamedOutput(c.device);
        choose(c.device);
        EXPECT_EQ(hint(), c.hint);
        const QString tooltip = child("labelGlobalHint")->toolTip();
        EXPECT_TRUE(*c.tooltip ? tooltip.startsWith(QLatin1String(c.tooltip)) : tooltip.isEmpty())
            << tooltip.toStdString();
        EXPECT_EQ(child("groupBox_3")->geometry(), place) << "the warning squeezes nothing";
        EXPECT_EQ(inAmber(child("labelGlobalHint")), *c.tooltip != '\0') << "drawn as what it says";
        const int ended = window->jobsEnded;

        press(button("pushButtonEraseSample"));
        // These outputs take the stream faster than real time: the job may end before
        // its first report.
        ASSERT_TRUE(jobsEnd(ended + 1));

        EXPECT_EQ(hint(), c.hint) << "the line keeps it";
        const std::vector<int16_t> played = takeNamedOutput(c.device);
        EXPECT_GT(std::count_if(played.begin(), played.end(), [](int16_t s) { return s != 0; }), 50000);
        EXPECT_EQ(transportBar()->text(), "Transported.");
        // Remembered for the next run.
        EXPECT_EQ(FitSettings().outputDevice(), QString::fromLatin1(c.device));
    }
}

// A sound file dropped onto the fitting panel is heard through the monitor chosen there,
// as the sampler would hold it at the panel's depth, and nothing is sent or recorded.
TEST_F(PlanWindowTest, AFileDroppedOnThePanelIsHeardThroughTheMonitor)
{
    std::vector<int16_t> tone(3000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(12345 * sin(i * 0.05) - 77);
    writeBytes(dir.file("tone.wav"), pcm16Wav(1, 44100, tone));
    press(button("pushButtonFitSettings"));
    FitSettings *panel = child<FitSettings>("FitSettings");
    QComboBox *monitors = child<QComboBox>("comboBoxMonitor");
    const int index = monitors->findData(QStringLiteral("vorlane_other"));
    ASSERT_GE(index, 0);
    monitors->setCurrentIndex(index);
    child<QSpinBox>("spinBoxBits")->setValue(12);
    takeNamedOutput("vorlane_other");
    const size_t conversions = window->takeConversions().size();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("tone.wav")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    ASSERT_TRUE(enter.isAccepted());
    AuditionPlayer *player = window->findChild<AuditionPlayer *>();
    ASSERT_NE(player, nullptr);
    QSignalSpy hearing(player, &AuditionPlayer::signalHearing);
    QSignalSpy heard(player, &AuditionPlayer::signalHeard);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &dropped);
    QPushButton *stop = child<QPushButton>("pushButtonStopAudition");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(child<QLabel>("labelAudition")->text(), "Preparing tone.wav...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled(); }, kJobMilliseconds));
    ASSERT_EQ(hearing.size(), 1);
    EXPECT_EQ(hearing[0][0].toString(), "Hearing tone.wav: 0.07 s at 44100 Hz, 12 bits");
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0][0].toString(), "") << "played to its end";
    EXPECT_TRUE(child<QLabel>("labelAudition")->text().startsWith("Drop a sound file here"));

    std::vector<int16_t> left;
    const std::vector<int16_t> played = takeNamedOutput("vorlane_other");
    for (size_t i = 0; i < played.size(); i += 2)
        left.push_back(played[i]);
    std::vector<int16_t> held;
    for (int16_t value : tone)
        held.push_back(static_cast<int16_t>((value >= 0 ? value >> 4 : -(-value >> 4)) * 16));
    const auto begin = std::search(left.begin(), left.end(), held.begin(), held.end());
    EXPECT_NE(begin, left.end()) << "the sample at 12 bits, whole, as the sampler holds it";
    EXPECT_EQ(window->takeConversions().size(), conversions) << "no signal made";
    EXPECT_EQ(QSettings().value("output/monitor").toString(), "vorlane_other");
    SamplerRecord record;
    record_read(record_path(), &record);
    EXPECT_EQ(record.slot[0].state, RECORD_UNKNOWN);
    // Files dropped onto the panel are never sent, and only one sound file is heard.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.file("tone.wav"))),
                  QUrl::fromLocalFile(QString::fromStdString(dir.file("tone.wav")))});
    QDragEnterEvent two(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &two);
    EXPECT_TRUE(two.isAccepted());
    QDropEvent dropTwo(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &dropTwo);
    EXPECT_EQ(hearing.size(), 1);
    EXPECT_TRUE(child<QLabel>("labelAudition")->text().startsWith("One sound file at a time is heard here."));
    EXPECT_EQ(window->takeConversions().size(), 0u);
    EXPECT_TRUE(isArmed());
}

// Not a check of speed: the figure is printed for the record. The drop is more than a
// memory figure of one byte, so once prepared it asks, and is not sent.
TEST_F(PlanWindowTest, AHundredFileDropKeepsTheEventLoopRunning)
{
    child<QSpinBox>("spinBoxMemory")->setValue(1);
    QList<QUrl> urls;
    for (int i = 0; i < 100; i++)
        urls << sampleFile("f" + std::to_string(i) + ".wav", 88200); // 2 s each
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 prepared = -1;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (prepared < 0)
                prepared = now;
            box->button(QMessageBox::No)->click();
            return;
        }
        if (prepared < 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    clock.start();
    QTimer::singleShot(0, [&] { drop(urls); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return prepared >= 0 && isArmed(); }, kJobMilliseconds));

    EXPECT_EQ(convertBar()->text(), "Not sent: more than the sampler's memory.");
    std::cout << "[ FIGURE   ] 100-file drop of 2 s each: prepared in " << prepared / 1000000
              << " ms, longest event-loop stall " << longest / 1000000.0 << " ms" << std::endl;
    RecordProperty("longestStallMicroseconds", static_cast<int>(longest / 1000));
}

} // namespace
