// The window without jobs: its form, its states, the switch, the hints, drops that
// start nothing, the progress texts, moving the window and the start-up notice.
#include "observed_window.h"

#include "fitsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

const char kSwitchOn[] = "Drop your WAV files here to transport.";
const char kSwitchOff[] = "Turn the transport enable switch on.";

TEST_F(WindowTest, IsAFixedFramelessWindowOfTheBodysSize)
{
    EXPECT_EQ(window->size(), QSize(840, 600));
    EXPECT_EQ(window->minimumSize(), QSize(840, 600));
    EXPECT_EQ(window->maximumSize(), QSize(840, 600));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_EQ(window->windowTitle(), "Vorlane Game for the sampler - Powered by Tenvrik");
}

TEST_F(WindowTest, ButtonsShowOnlyTheirIconsTheirTipsAndTakeNoFocus)
{
    const struct {
        const char *name;
        const char *tip;
    } buttons[] = {
        {"pushButtonVisitWebsite", "Visit the website"},
        {"pushButtonClose", "Quit this application"},
        {"pushButtonEraseSample", "Erase this sample"},
        {"pushButtonLoadPreset", "Load preset data"},
        {"pushButtonLoadEmpty", "Load empty data"},
        {"pushButtonCancel", "Cancel the operation"},
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(button(b.name)->toolTip(), b.tip);
        EXPECT_TRUE(button(b.name)->text().isEmpty());
        EXPECT_FALSE(button(b.name)->icon().pixmap(32, 32).isNull());
        EXPECT_EQ(button(b.name)->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(transportSwitch()->toolTip(), "Turn this switch on to enable the transport");
    EXPECT_EQ(transportSwitch()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(child("labelAnalogAudioCableHint")->toolTip(), "Connect your analog audio cable to the sampler");
}

TEST_F(WindowTest, LabelsAndChoicesReadAsTheyShould)
{
    EXPECT_EQ(child<QLabel>("labelVersion")->text(), "Version 0.7.0");
    EXPECT_EQ(child<QLabel>("labelPoweredByTenvrik")->text(), "Powered by Tenvrik");
    EXPECT_EQ(child<QLabel>("label")->text(), "Pre Processor");
    EXPECT_EQ(child<QGroupBox>("groupBoxControl")->title(), "Control");
    EXPECT_EQ(child<QGroupBox>("groupBox_3")->title(), "Vorlane");
    EXPECT_EQ(child<QGroupBox>("groupBoxTransport")->title(), "Transport");
    EXPECT_FALSE(child<QLabel>("labelLogo")->pixmap(Qt::ReturnByValue).isNull());

    QComboBox *modes = child<QComboBox>("comboBoxPreProcessor");
    ASSERT_EQ(modes->count(), 3);
    EXPECT_EQ(modes->itemText(0), "Default");
    EXPECT_EQ(modes->itemText(1), "Time Comp (x2)");
    EXPECT_EQ(modes->itemText(2), "Time Comp (x4)");
    EXPECT_EQ(modes->currentIndex(), 0);

    EXPECT_TRUE(convertBar()->text().isEmpty());
    EXPECT_TRUE(transportBar()->text().isEmpty());
}

// Where the body picture has its panel, cheeks and cable.
TEST_F(WindowTest, ControlsSitOnThePanelAndTheHintOnThePlug)
{
    const QRect panel(56, 16, 728, 470);
    const char *const controls[] = {
        "pushButtonVisitWebsite", "labelLogo", "pushButtonClose", "groupBoxControl", "numberDisplay",
        "pushButtonEraseSample", "pushButtonLoadPreset", "pushButtonLoadEmpty", "groupBox_3",
        "labelGlobalHint", "widgetVorlaneGoal", "groupBoxTransport", "checkBoxTransport",
        "comboBoxPreProcessor", "progressBarStatusConvert", "progressBarStatusTransport",
        "pushButtonCancel", "labelVersion", "labelPoweredByTenvrik",
    };
    for (const char *name : controls) {
        QWidget *control = child(name);
        const QRect where(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(panel.contains(where)) << name << " at " << where.x() << "," << where.y() << " "
                                           << where.width() << "x" << where.height();
    }
    QWidget *plug = child("labelAnalogAudioCableHint");
    EXPECT_EQ(QRect(plug->mapTo(window, QPoint(0, 0)), plug->size()), QRect(618, 542, 101, 41));
    EXPECT_EQ(child("widgetSideWoodLeft")->geometry().width(), 48);
    EXPECT_EQ(child("widgetSideWoodRight")->geometry().width(), 48);
}

TEST_F(WindowTest, TheLongestTextsFitTheirPlaces)
{
    const struct {
        const char *name;
        const char *text;
    } texts[] = {
        {"progressBarStatusTransport", "Transporting... 100% (remaining 12:34)"},
        {"progressBarStatusTransport", "Audio output could not be opened."},
        {"progressBarStatusConvert", "Data file missing or unusable."},
        {"labelGlobalHint", "Drop your WAV files here to transport."},
    };
    for (const auto &t : texts) {
        QWidget *place = child(t.name);
        EXPECT_LT(place->fontMetrics().horizontalAdvance(t.text), place->width() - 4) << t.text;
    }
}

TEST_F(WindowTest, StartsSafeAndRefusesDrags)
{
    EXPECT_TRUE(isSafe());
    EXPECT_EQ(hint(), kSwitchOff);
    EXPECT_EQ(display()->number(), 0);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/a.wav")});
    QDragEnterEvent enter(QPoint(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(WindowTest, TheSwitchArmsAndDisarms)
{
    press(transportSwitch());
    EXPECT_TRUE(isArmed());
    EXPECT_EQ(hint(), kSwitchOn);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/a.wav")});
    QDragEnterEvent enter(QPoint(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(window, &enter);
    EXPECT_TRUE(enter.isAccepted());

    press(transportSwitch());
    EXPECT_TRUE(isSafe());
    EXPECT_EQ(hint(), kSwitchOff);
}

TEST_F(WindowTest, FittingPanelOpensFromTheFaceplateAndIsRemembered)
{
    FitSettings *panel = child<FitSettings>("FitSettings");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    const IMPORTER_FIT none = panel->fit();
    EXPECT_EQ(none.channel, IMPORTER_CHANNEL_FIRST);
    EXPECT_FALSE(none.trim);
    EXPECT_FALSE(none.normalize);
    EXPECT_EQ(none.rate, 0u) << "nothing is fitted unless asked for";

    press(button("pushButtonFitSettings"));
    EXPECT_TRUE(panel->isVisible());
    panel->findChild<QComboBox *>("comboBoxChannel")->setCurrentIndex(IMPORTER_CHANNEL_MIX);
    panel->findChild<QCheckBox *>("checkBoxTrim")->setChecked(true);
    panel->findChild<QSpinBox *>("spinBoxTrim")->setValue(-50);
    panel->findChild<QCheckBox *>("checkBoxNormalize")->setChecked(true);
    panel->findChild<QDoubleSpinBox *>("doubleSpinBoxNormalize")->setValue(-3.5);
    panel->findChild<QCheckBox *>("checkBoxRate")->setChecked(true);
    QComboBox *rates = panel->findChild<QComboBox *>("comboBoxRate");
    rates->setCurrentIndex(rates->findData(22050));
    press(panel->findChild<QPushButton *>("pushButtonDone"));
    EXPECT_FALSE(panel->isVisible());

    // The next run's window starts with the same choices.
    delete window;
    window = new ObservedWindow;
    const IMPORTER_FIT fit = child<FitSettings>("FitSettings")->fit();
    EXPECT_EQ(fit.channel, IMPORTER_CHANNEL_MIX);
    EXPECT_TRUE(fit.trim);
    EXPECT_EQ(fit.trim_dbfs, -50.0);
    EXPECT_TRUE(fit.normalize);
    EXPECT_EQ(fit.normalize_dbfs, -3.5);
    EXPECT_EQ(fit.rate, 22050u);
}

TEST(WindowNames, EverySoundFileExtensionInAnyCase)
{
    const struct {
        const char *name;
        bool taken;
    } names[] = {
        {"/a/kick.wav", true},  {"/a/LOUD.WAV", true},   {"/a/Mixed.Wav", true}, {"/a/pad.aif", true},
        {"/a/pad.AIFF", true},  {"/a/pad.aifc", true},   {"/a/loop.flac", true}, {"/a/vox.ogg", true},
        {"/a/vox.oga", true},   {"/a/vox.Opus", true},   {"/a/song.MP3", true},  {"/a/notes.txt", false},
        {"/a/take.wav.bak", false}, {"/a/wav", false},   {"/a/.mp3x", false},
    };
    for (const auto &n : names)
        EXPECT_EQ(MainWindow::isValidFile(QString::fromUtf8(n.name)), n.taken) << n.name;
}

TEST_F(WindowTest, DropsThatStartNoJob)
{
    press(transportSwitch());
    QList<QUrl> tooMany;
    for (int i = 0; i < 101; i++)
        tooMany << QUrl::fromLocalFile(QStringLiteral("/nowhere/%1.wav").arg(i));

    display()->setNumber(7);
    drop(tooMany);
    EXPECT_EQ(display()->number(), 7) << "101 URLs: nothing at all";
    EXPECT_TRUE(isArmed());
    EXPECT_TRUE(convertBar()->text().isEmpty());

    const struct {
        const char *what;
        QList<QUrl> urls;
        int advance;
    } cases[] = {
        {"not a sound file's name", {QUrl::fromLocalFile("/nowhere/notes.txt")}, 1},
        {"a sound file's name inside another", {QUrl::fromLocalFile("/nowhere/take.wav.bak")}, 1},
        {"other kinds", {QUrl::fromLocalFile("/nowhere/a.mid"), QUrl("https://example.org/b.wav")}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        display()->setNumber(10);
        drop(c.urls);
        EXPECT_EQ(display()->number(), 10 + c.advance) << "the display advances by every URL";
        EXPECT_TRUE(isArmed()) << "no job was started";
        EXPECT_EQ(convertBar()->text(), "No sound file in the drop.");
        EXPECT_EQ(window->jobsEnded, 0);
    }
}

TEST_F(WindowTest, TransportReportsShowPercentAndMinutesOfTheHour)
{
    const struct {
        int position, last, elapsed, total;
        const char *text;
        int value;
    } reports[] = {
        {441000, 4409999, 10, 99, "Transporting... 10% (remaining 01:29)", 10},
        {1, 2, 1, 60, "Transporting... 50% (remaining 00:59)", 50},
        {3, 4, 6, 760, "Transporting... 75% (remaining 12:34)", 75},
        {4, 5, 100, 3700, "Transporting... 80% (remaining 00:00)", 80},
        {4, 5, 0, 3725, "Transporting... 80% (remaining 02:05)", 80},
        {0, 0, 0, 0, "Transporting... 0% (remaining 00:00)", 0},
        {7, 0, 1, 2, "Transporting... 0% (remaining 00:01)", 0},
        {9, 3, 1, 2, "Transporting... 100% (remaining 00:01)", 100},
    };
    for (const auto &r : reports) {
        SCOPED_TRACE(r.text);
        EXPECT_TRUE(window->transporterProgress(r.position, r.last, r.elapsed, r.total));
        EXPECT_EQ(transportBar()->text(), r.text);
        EXPECT_EQ(transportBar()->value(), r.value);
    }

    window->transporterFinished();
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_EQ(transportBar()->value(), 100);
}

TEST_F(WindowTest, ConversionReportsStayOnTheBar)
{
    const struct {
        int done, total;
        int value;
    } reports[] = {{0, 1, 0}, {1, 3, 33}, {1, 1, 100}, {5, 0, 0}, {7, 3, 100}, {-2, 3, 0}};
    for (const auto &r : reports) {
        SCOPED_TRACE(testing::Message() << r.done << " of " << r.total);
        window->convertProgress(r.done, r.total);
        EXPECT_EQ(convertBar()->value(), r.value);
        EXPECT_EQ(convertBar()->text(), QStringLiteral("Converting... %1%").arg(r.value));
    }
    window->convertFinished();
    EXPECT_EQ(convertBar()->text(), "Converted.");
}

TEST_F(WindowTest, DraggingTheBackgroundMovesTheWindow)
{
    QWidget *background = child("labelVersion");
    const QPoint start = window->pos();
    const QPoint at = background->mapTo(window, QPoint(10, 10));
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, background->mapFrom(window, pos), window->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(background, &event);
    };

    send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(window->pos(), start) << "a double click does nothing";

    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));

    send(QEvent::MouseMove, at + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20)) << "after the release, moves move nothing";
}

TEST_F(WindowTest, TheSafetyNoticeCoversTheWindowForEightSeconds)
{
    QWidget *notice = nullptr;
    for (QWidget *candidate : child("centralWidget")->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (candidate->inherits("LoadingOverlay"))
            notice = candidate;
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->size(), QSize(840, 600));
    EXPECT_EQ(child("centralWidget")->children().last(), notice) << "on top of everything";

    // It lets the switch be turned on beneath it.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      transportSwitch()->mapTo(window, QPoint(32, 32)));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        transportSwitch()->mapTo(window, QPoint(32, 32)));
    EXPECT_TRUE(transportSwitch()->isChecked());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 12000));
}

} // namespace
