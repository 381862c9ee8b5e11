// The window without jobs: its form, its states, the switch, the hints, drops that
// start nothing, the progress texts, moving the window and the start-up notice.
#include "app_process.h"
#include "jobreport.h"
#include "observed_window.h"

#include "fitsettings.h"

#include <QCheckBox>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QLCDNumber>
#include <QMessageBox>
#include <QSettings>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QMouseEvent>
#include <QSignalSpy>

#include <sys/wait.h>
#include <unistd.h>
#include <functional>

namespace {

// The two hint texts the tests expect under the switch: kSwitchOn while the switch is on and drops
// are taken, kSwitchOff while it is off.
const char kSwitchOn[] = "Drop your sound files here to transport.";
const char kSwitchOff[] = "Turn the transport enable switch on.";

TEST_F(WindowTest, IsAFixedFramelessWindowOfTheBodysSize)
{
    // Size, minimum size and maximum size are all 840x600, so the window cannot be resized. With
    // no frame and a translucent background, only the body picture shows.
    EXPECT_EQ(window->size(), QSize(840, 600));
    EXPECT_EQ(window->minimumSize(), QSize(840, 600));
    EXPECT_EQ(window->maximumSize(), QSize(840, 600));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->acceptDrops());
    EXPECT_EQ(window->windowTitle(), "Vorlane Game for the sampler - Powered by Tenvrik");
}

TEST_F(WindowTest, ButtonsShowOnlyTheirIconsAndTakeNoFocus)
{
    // Each of these buttons must have an empty text and an icon that yields a 32x32 pixmap. It
    // must also take no keyboard focus, so that the only way to use it is to click its picture.
    for (const char *name : {"pushButtonVisitWebsite", "pushButtonClose", "pushButtonEraseSample",
                             "pushButtonLoadPreset", "pushButtonLoadEmpty", "pushButtonCancel"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(button(name)->text().isEmpty());
        EXPECT_FALSE(button(name)->icon().pixmap(32, 32).isNull());
        EXPECT_EQ(button(name)->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(transportSwitch()->focusPolicy(), Qt::NoFocus);
}

// Every control says what it does; the words that matter most are checked.
TEST_F(WindowTest, EveryControlExplainsItself)
{
    // Every button, combo box and spin box found under the window must have a tooltip. So must the
    // two progress bars and the LCD, which the type searches do not cover. A control added later
    // without a tooltip fails here by its object name.
    QList<QWidget *> controls;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        controls << b;
    for (QComboBox *box : window->findChildren<QComboBox *>())
        controls << box;
    for (QAbstractSpinBox *box : window->findChildren<QAbstractSpinBox *>())
        controls << box;
    controls << child("comboBoxMode") << convertBar() << transportBar() << child("lcdNumber");
    for (QWidget *control : controls)
        EXPECT_FALSE(control->toolTip().isEmpty()) << control->objectName().toStdString();

    // The tooltips only have to contain these words, not match them exactly, so the rest of each
    // tip can change freely.
    const struct {
        const char *name;
        const char *words;
    } tips[] = {
        {"pushButton10up", "+10"},
        {"pushButton10down", "-10"},
        {"pushButton1up", "+1"},
        {"pushButton1down", "-1"},
        {"pushButtonLoadPreset", "Replace every slot (0 to 99)"},
        {"pushButtonLoadEmpty", "Replace every slot (0 to 99)"},
        {"pushButtonEraseSample", "Erase the sample in the shown slot"},
        {"pushButtonCancel", "Stop the job"},
        {"checkBoxTransport", "Transport enable"},
        {"comboBoxMode", "Time Comp"},
    };
    for (const auto &t : tips)
        EXPECT_TRUE(child(t.name)->toolTip().contains(t.words)) << t.name << ": " << child(t.name)->toolTip().toStdString();
    // The cable hint is a label and not a control, so it is checked on its own and must match
    // exactly.
    EXPECT_EQ(child("labelAnalogAudioCableHint")->toolTip(), "Connect your analog audio cable to the sampler");
}

TEST_F(WindowTest, LabelsAndChoicesReadAsTheyShould)
{
    // The version label joins the fixed word to the VORLANE_VERSION macro at compile time, so it
    // always matches the build.
    EXPECT_EQ(child<QLabel>("labelVersion")->text(), "Version " VORLANE_VERSION);
    EXPECT_EQ(child<QLabel>("labelPoweredByTenvrik")->text(), "Powered by Tenvrik");
    EXPECT_EQ(child<QLabel>("labelMode")->text(), "Pre Processor");
    EXPECT_EQ(child<QGroupBox>("groupBoxControl")->title(), "Control");
    EXPECT_EQ(child<QGroupBox>("groupBox_3")->title(), "Vorlane");
    EXPECT_EQ(child<QGroupBox>("groupBoxTransport")->title(), "Transport");
    EXPECT_FALSE(child<QLabel>("labelLogo")->pixmap(Qt::ReturnByValue).isNull());

    QComboBox *modes = child<QComboBox>("comboBoxMode");
    // The pre-processor modes are fixed at three, in this order, and the window starts on Default
    // (index 0).
    ASSERT_EQ(modes->count(), 3);
    EXPECT_EQ(modes->itemText(0), "Default");
    EXPECT_EQ(modes->itemText(1), "Time Comp (x2)");
    EXPECT_EQ(modes->itemText(2), "Time Comp (x4)");
    EXPECT_EQ(modes->currentIndex(), 0);

    // Both bars start with no text, so nothing is shown before the first job.
    EXPECT_TRUE(convertBar()->text().isEmpty());
    EXPECT_TRUE(transportBar()->text().isEmpty());
}

// Where the body picture has its panel, cheeks and cable.
TEST_F(WindowTest, ControlsSitOnThePanelAndTheHintOnThePlug)
{
    // The panel is the drawn area of the body picture: x 56 to 784, y 16 to 486. Every listed
    // control, mapped into window coordinates, must lie wholly inside it.
    const QRect panel(56, 16, 728, 470);
    const char *const controls[] = {
        "pushButtonVisitWebsite", "labelLogo", "pushButtonClose", "groupBoxControl", "numberDisplay",
        "pushButtonEraseSample", "pushButtonLoadPreset", "pushButtonLoadEmpty", "groupBox_3",
        "labelGlobalHint", "widgetVorlaneGoal", "groupBoxTransport", "checkBoxTransport",
        "comboBoxMode", "progressBarStatusConvert", "progressBarStatusTransport",
        "pushButtonCancel", "labelVersion", "labelPoweredByTenvrik",
    };
    for (const char *name : controls) {
        QWidget *control = child(name);
        // The control's top-left corner is mapped to the window rather than to its parent, because
        // many of these controls sit inside group boxes.
        const QRect where(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(panel.contains(where)) << name << " at " << where.x() << "," << where.y() << " "
                                           << where.width() << "x" << where.height();
    }
    QWidget *plug = child("labelAnalogAudioCableHint");
    // The cable hint sits below the panel, over the plug in the picture. Its place is pinned
    // exactly, in window coordinates.
    EXPECT_EQ(QRect(plug->mapTo(window, QPoint(0, 0)), plug->size()), QRect(618, 542, 101, 41));
    // Each cheek is 48 px wide. Together with the panel's left edge at 56, this leaves the panel
    // clear of the wood.
    EXPECT_EQ(child("widgetSideWoodLeft")->geometry().width(), 48);
    EXPECT_EQ(child("widgetSideWoodRight")->geometry().width(), 48);
}

TEST_F(WindowTest, TheLongestTextsFitTheirPlaces)
{
    // These are the longest texts each place can be given. The same place appears several times,
    // once for each long message it can show.
    const struct {
        const char *name;
        const char *text;
    } texts[] = {
        {"progressBarStatusTransport", "Transporting... 100% (remaining 12:34)"},
        {"progressBarStatusTransport", "Audio output could not be opened."},
        {"progressBarStatusTransport", "Sent 100 of 100: 100 not sent"},
        {"progressBarStatusConvert", "Stream not written: permission denied."},
        {"progressBarStatusConvert", "Temporary directory unusable."},
        {"progressBarStatusConvert", "Not enough memory for the stream."},
        {"labelGlobalHint", "Drop your sound files here to transport."},
        {"labelGlobalHint", "The output runs at 192000 Hz: it resamples."},
        {"labelGlobalHint", "The output does not open at 44100 Hz."},
    };
    for (const auto &t : texts) {
        QWidget *place = child(t.name);
        // The text must be narrower than the widget by more than 4 px. This leaves room for the
        // frame, so no text is clipped.
        EXPECT_LT(place->fontMetrics().horizontalAdvance(t.text), place->width() - 4) << t.text;
    }
}

TEST_F(WindowTest, StartsSafeAndRefusesDrags)
{
    // At start-up the switch is off, the hint asks for it to be turned on, and the slot display
    // reads 0.
    EXPECT_TRUE(isSafe());
    EXPECT_EQ(hint(), kSwitchOff);
    EXPECT_EQ(display()->number(), 0);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/a.wav")});
    QDragEnterEvent enter(QPoint(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event is marked unaccepted before it is sent. The check afterwards then shows only what
    // the window decided, not the event's default state.
    enter.setAccepted(false);
    QApplication::sendEvent(window, &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(WindowTest, TheSwitchArmsAndDisarms)
{
    // One press arms the switch. A second press on the same switch disarms it again, so the switch
    // toggles.
    press(transportSwitch());
    EXPECT_TRUE(isArmed());
    EXPECT_EQ(hint(), kSwitchOn);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/a.wav")});
    QDragEnterEvent enter(QPoint(420, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(window, &enter);
    // While the switch is armed, the same file drag that was refused before is now accepted.
    EXPECT_TRUE(enter.isAccepted());

    press(transportSwitch());
    EXPECT_TRUE(isSafe());
    EXPECT_EQ(hint(), kSwitchOff);
}

// The active fitting acts on every drop: the faceplate says which steps are on, in
// short under the Pre Processor and in words in the tooltip, and nothing when all are off.
TEST_F(WindowTest, TheActiveFittingIsShownOnTheFaceplate)
{
    // The fitting panel is a child of the window even while hidden, so its controls can be set
    // directly without opening it.
    FitSettings *panel = child<FitSettings>("FitSettings");
    QLabel *line = child<QLabel>("labelFitting");
    ASSERT_NE(line, nullptr);
    // The label is hidden when every step is off. Visibility follows the text being non-empty, as
    // checked in the loop below.
    EXPECT_FALSE(line->isVisible()) << "all steps off at the first run";
    EXPECT_TRUE(line->text().isEmpty());

    // Negative values are written with U+2212, the minus sign, not with a hyphen. The expected
    // texts are built with this so that they match character for character.
    const QString minus = QString(QChar(0x2212));
    const struct {
        const char *what;
        // The cases run in order and each builds on the one before. Trim is added to the rate,
        // then channel and peak are added, and so on. Reordering them would change the expected
        // text.
        std::function<void()> choose;
        QString shown;
        QString told; // part of the tooltip
    } cases[] = {
        {"rate",
         [&] {
             panel->findChild<QCheckBox *>("checkBoxRate")->setChecked(true);
             QComboBox *rates = panel->findChild<QComboBox *>("comboBoxRate");
             rates->setCurrentIndex(rates->findData(22050));
         },
         "Fitting: 22050 Hz", "resampled to 22050 Hz"},
        {"and trim",
         [&] {
             panel->findChild<QCheckBox *>("checkBoxTrim")->setChecked(true);
             panel->findChild<QSpinBox *>("spinBoxTrim")->setValue(-60);
         },
         "Fitting: 22050 Hz \u00b7 trim " + minus + "60 dB", "trimmed where it is below " + minus + "60 dBFS"},
        {"every step",
         [&] {
             panel->findChild<QComboBox *>("comboBoxChannel")->setCurrentIndex(IMPORTER_CHANNEL_SECOND);
             panel->findChild<QCheckBox *>("checkBoxNormalize")->setChecked(true);
             panel->findChild<QDoubleSpinBox *>("doubleSpinBoxNormalize")->setValue(-1.5);
         },
         "Fitting: 22050 Hz \u00b7 2nd channel \u00b7 trim " + minus + "60 dB \u00b7 peak " + minus + "1.5 dB",
         "normalized to a peak of " + minus + "1.5 dBFS"},
        {"and a depth",
         [&] { panel->findChild<QSpinBox *>("spinBoxBits")->setValue(12); },
         "Fitting: 22050 Hz \u00b7 2nd channel \u00b7 trim " + minus + "60 dB \u00b7 peak " + minus + "1.5 dB \u00b7 12 bits",
         "compressed to 12 bits on the way"},
        {"all off again",
         [&] {
             panel->findChild<QComboBox *>("comboBoxChannel")->setCurrentIndex(IMPORTER_CHANNEL_FIRST);
             for (const char *box : {"checkBoxRate", "checkBoxTrim", "checkBoxNormalize"})
                 panel->findChild<QCheckBox *>(box)->setChecked(false);
             panel->findChild<QSpinBox *>("spinBoxBits")->setValue(16);
         },
         "", ""},
    };
    // The faceplate shows its parts in a fixed order: rate, channel, trim, peak, then bits. They
    // are joined with a middle dot and start with "Fitting: ".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Setting a control is enough for the label to update; no Done press is needed.
        c.choose();
        EXPECT_EQ(line->text(), c.shown);
        EXPECT_EQ(line->isVisible(), !c.shown.isEmpty());
        EXPECT_TRUE(line->toolTip().contains(c.told)) << line->toolTip().toStdString();
        EXPECT_EQ(line->toolTip().isEmpty(), c.shown.isEmpty());
        // Pending layout requests are delivered first, so that the label's width reflects the new
        // text before it is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The fitting line must fit whole, even in the longest case with all five parts.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width()) << "not cut off";
    }
    // A new window shows what was remembered.
    panel->findChild<QCheckBox *>("checkBoxTrim")->setChecked(true);
    // Only trim is now on, still at −60 from the earlier case. A fresh window must show exactly
    // that. This shows the choices are saved as they change and read back when the window is
    // built.
    delete window;
    window = new ObservedWindow;
    // With rate and peak off, channel back to first and bits at 16, only the trim part is left in
    // the text.
    EXPECT_EQ(child<QLabel>("labelFitting")->text(), "Fitting: trim " + minus + "60 dB");
}

TEST_F(WindowTest, FittingPanelOpensFromTheFaceplateAndIsRemembered)
{
    // The panel starts hidden. Its first-run state means no fitting: first channel, no trim, no
    // normalizing, rate 0 and 16 bits.
    FitSettings *panel = child<FitSettings>("FitSettings");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    // The fit is read back from the panel as one ImporterFit value. Bits and the time limit are
    // read through their own getters.
    const ImporterFit none = panel->fit();
    EXPECT_EQ(none.channel, IMPORTER_CHANNEL_FIRST);
    EXPECT_FALSE(none.trim);
    EXPECT_FALSE(none.normalize);
    EXPECT_EQ(none.rate, 0u) << "nothing is fitted unless asked for";
    EXPECT_EQ(panel->bits(), 16);
    EXPECT_EQ(panel->withinSeconds(), 0u);

    // The faceplate button shows the panel, and Done hides it again.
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
    panel->findChild<QSpinBox *>("spinBoxBits")->setValue(10);
    panel->findChild<QCheckBox *>("checkBoxWithin")->setChecked(true);
    // The time limit is 4 minutes 30 seconds, which withinSeconds must return as 4 × 60 + 30 =
    // 270.
    panel->findChild<QTimeEdit *>("timeEditWithin")->setTime(QTime(0, 4, 30));
    press(panel->findChild<QPushButton *>("pushButtonDone"));
    EXPECT_FALSE(panel->isVisible());

    // The next run's window starts with the same choices.
    delete window;
    // A new window stands for the next run and must read every choice back. The dB values −50 and
    // −3.5 are exact in binary, so comparing them for equality is sound.
    window = new ObservedWindow;
    const ImporterFit fit = child<FitSettings>("FitSettings")->fit();
    EXPECT_EQ(fit.channel, IMPORTER_CHANNEL_MIX);
    EXPECT_TRUE(fit.trim);
    EXPECT_EQ(fit.trim_dbfs, -50.0);
    EXPECT_TRUE(fit.normalize);
    EXPECT_EQ(fit.normalize_dbfs, -3.5);
    EXPECT_EQ(fit.rate, 22050u);
    EXPECT_EQ(child<FitSettings>("FitSettings")->bits(), 10);
    EXPECT_EQ(child<FitSettings>("FitSettings")->withinSeconds(), 270u);
}

// This test needs no window: isValidFile is called as a static member.
TEST(WindowNames, EverySoundFileExtensionInAnyCase)
{
    // Matching is by the last extension, in any case. "take.wav.bak" ends in .bak and "/a/wav" has
    // no dot at all, so both are refused. ".mp3x" is not a sound extension.
    const struct {
        const char *name;
        bool taken;
    } names[] = {
        {"/a/kick.wav", true},  {"/a/LOUD.WAV", true},   {"/a/Mixed.Wav", true}, {"/a/pad.aif", true},
        {"/a/pad.AIFF", true},  {"/a/pad.aifc", true},   {"/a/loop.flac", true}, {"/a/vox.ogg", true},
        {"/a/vox.oga", true},   {"/a/vox.Opus", true},   {"/a/song.MP3", true},  {"/a/notes.txt", false},
        {"/a/take.wav.bak", false}, {"/a/wav", false},   {"/a/.mp3x", false},
    };
    // Paths go in as UTF-8 QStrings, as dropped local files would.
    for (const auto &n : names)
        EXPECT_EQ(MainWindow::isValidFile(QString::fromUtf8(n.name)), n.taken) << n.name;
}

TEST_F(WindowTest, DropsThatStartNoJob)
{
    // The switch must be armed first. Otherwise the drop is refused before any of the checks below
    // are reached.
    press(transportSwitch());
    // 101 files is one more than the 100 slots.
    QList<QUrl> tooMany;
    for (int i = 0; i < 101; i++)
        tooMany << QUrl::fromLocalFile(QStringLiteral("/nowhere/%1.wav").arg(i));

    // The slot display is set first so the test can tell whether the drop moved it.
    display()->setNumber(7);
    drop(tooMany);
    // A drop of more than 100 URLs is ignored outright. The slot stays at 7, the switch stays
    // armed, and the convert bar gets no text at all.
    EXPECT_EQ(display()->number(), 7) << "101 URLs: nothing at all";
    EXPECT_TRUE(isArmed());
    EXPECT_TRUE(convertBar()->text().isEmpty());

    // Each of these drops is within the count but holds no usable sound file. Local files are
    // judged by name, and a web URL is also turned down even though it ends in .wav.
    const struct {
        const char *what;
        QList<QUrl> urls;
    } cases[] = {
        {"not a sound file's name", {QUrl::fromLocalFile("/nowhere/notes.txt")}},
        {"a sound file's name inside another", {QUrl::fromLocalFile("/nowhere/take.wav.bak")}},
        {"other kinds", {QUrl::fromLocalFile("/nowhere/a.mid"), QUrl("https://example.org/b.wav")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The slot is reset for each case, because the previous case must not have moved it
        // either.
        display()->setNumber(10);
        drop(c.urls);
        // No job was given any file, so the slot stays where the next drop will land.
        EXPECT_EQ(display()->number(), 10) << "nothing was given to a job: the next drop lands here";
        EXPECT_TRUE(isArmed()) << "no job was started";
        EXPECT_EQ(convertBar()->text(), "Nothing to send.");
        EXPECT_TRUE(convertBar()->toolTip().contains("not sent: not a sound file by its name")) << convertBar()->toolTip().toStdString();
        // The fixture counts ended jobs. It stays at zero, which shows no job was started and
        // ended behind the scenes.
        EXPECT_EQ(window->jobsEnded, 0);
    }
}

TEST_F(WindowTest, TransportReportsShowPercentAndMinutesOfTheHour)
{
    // The percent is position × 100 / last, truncated and held to 0..100. For example 441000 × 100
    // / 4409999 gives 10. It is 0 when last is 0, and 9 of 3 shows 100. The time left is total −
    // elapsed, shown as mm:ss within the hour: 760 − 6 = 754 s gives 12:34, 3600 gives 00:00, and
    // 3725 gives 02:05.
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
        // transporterProgress returns true for each report, including the degenerate ones.
        EXPECT_TRUE(window->transporterProgress(r.position, r.last, r.elapsed, r.total));
        EXPECT_EQ(transportBar()->text(), r.text);
        EXPECT_EQ(transportBar()->value(), r.value);
    }
}

// Builds a JobAccount from entries, each a file, a slot and a reason. An empty reason counts the
// file as sent. The outcome is set after the entries are added.
JobAccount accountOf(JobResult outcome, std::vector<JobAccount::Entry> entries)
{
    JobAccount account;
    for (const JobAccount::Entry &entry : entries)
        account.add(entry.file, entry.slot, entry.reason);
    account.setResult(outcome);
    return account;
}

// How a job ended, on the bar of its phase: done only when all was sent, otherwise a
// warning, with the account of each file in the bars' tooltip.
TEST_F(WindowTest, TheReportSaysHowEachJobEnded)
{
    // Two of the three files have no reason, so they count as sent. That gives "Sent 2 of 3: 1 not
    // sent".
    const std::vector<JobAccount::Entry> mixed = {
        {"/music/a.wav", 3, ""}, {"/music/b.wav", 4, "not a sound file it can read"}, {"/music/c.wav", 5, ""}};
    // Each outcome names the bar of its phase. Transport outcomes go to the transport bar and
    // stream-writing or data-file outcomes go to the convert bar.
    const struct {
        const char *what;
        JobAccount account;
        const char *bar; // "convert" or "transport"
        const char *text;
        int value;       // -1: as the transport left it
        bool warning;
        const char *tip;
    } cases[] = {
        {"all sent", accountOf(JobResult::Done, {{"/music/a.wav", 3, ""}}), "transport", "Transported.", 100, false,
         "slot 3 <- /music/a.wav"},
        {"some left out", accountOf(JobResult::Done, mixed), "transport", "Sent 2 of 3: 1 not sent", 100, true,
         "slot 3 <- /music/a.wav\n/music/b.wav: not sent: not a sound file it can read\nslot 5 <- /music/c.wav"},
        {"stopped", accountOf(JobResult::Stopped, {}), "transport", "Stopped.", -1, true, ""},
        {"no output", accountOf(JobResult::AudioOutputNotOpened, {}), "transport",
         "Audio output could not be opened.", 0, true, ""},
        {"not loaded", accountOf(JobResult::StreamNotLoaded, {}), "transport", "Stream could not be loaded.", 0, true,
         ""},
        {"disk full", accountOf(JobResult::DiskFull, {}), "convert", "Stream not written: disk full.", 0,
         true, ""},
        {"no directory", accountOf(JobResult::TemporaryDirectoryUnusable, {}), "convert",
         "Temporary directory unusable.", 0, true, ""},
        {"data file missing", accountOf(JobResult::DataFileMissing, {}), "convert", "Data file missing.", 0, true, ""},
        {"data file unusable", accountOf(JobResult::DataFileUnusable, {}), "convert", "Data file unusable.", 0, true,
         ""},
        {"nothing to send", accountOf(JobResult::NothingToSend, {{"/music/b.wav", 0, "file not found"}}), "convert",
         "Nothing to send.", 0, true, "/music/b.wav: not sent: file not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh bars are made for each case, so no text, value or warning carries over from the
        // case before.
        QProgressBar convert;
        QProgressBar transport;
        convert.setToolTip("conversion");
        transport.setToolTip("transport");
        // 37 marks the transport bar's value from before the report. A Stopped job must leave it
        // there, while a failure sets 0.
        transport.setValue(37);
        JobReport report(&convert, &transport);
        report.show(c.account);

        // Only the bar of the case's phase is checked. It is chosen by comparing the case's bar
        // name.
        QProgressBar *bar = std::string(c.bar) == "convert" ? &convert : &transport;
        EXPECT_EQ(bar->format(), c.text);
        // A value of −1 in the table means "as the transport left it", which is the 37 set above.
        EXPECT_EQ(bar->value(), c.value < 0 ? 37 : c.value);
        EXPECT_EQ(bar->property("warning").toBool(), c.warning);
        // With an account of files, the tooltip lists one line per file: "slot N <- path" for each
        // sent file and "path: not sent: reason" for each other. With no files, the bar keeps its
        // own tip.
        EXPECT_EQ(bar->toolTip(), *c.tip ? QString(c.tip) : QString(bar == &convert ? "conversion" : "transport"));

        // clear() drops the warning and gives the transport bar its own tip back, ready for the
        // next job.
        report.clear();
        EXPECT_FALSE(bar->property("warning").toBool());
        EXPECT_EQ(transport.toolTip(), "transport") << "a new job shows the bar's own tip again";
    }
}

// The slot and the pre-processor of the last run come back at the next start.
TEST_F(WindowTest, RemembersTheSlotAndThePreProcessor)
{
    // The slot and mode are saved when they change or when the window goes. A new window must show
    // 42 and mode 2 again.
    display()->setNumber(42);
    child<QComboBox>("comboBoxMode")->setCurrentIndex(2);
    delete window;
    window = new ObservedWindow;

    EXPECT_EQ(display()->number(), 42);
    EXPECT_EQ(child<QComboBox>("comboBoxMode")->currentIndex(), 2);

    // The old window is deleted before the stored values are changed. This makes the new window
    // read what is written here.
    delete window;
    {
        // The values are written in their own scope, so the QSettings object goes away before the
        // window reads them.
        QSettings settings;
        settings.setValue("preProcessor", 7);
        settings.setValue("slot", 250);
    }
    window = new ObservedWindow;
    // A stored slot of 250 is held to the top slot, 99. An unknown mode index of 7 leaves the
    // combo box on Default.
    EXPECT_EQ(display()->number(), 99) << "kept within the slots";
    EXPECT_EQ(child<QComboBox>("comboBoxMode")->currentIndex(), 0) << "an unknown mode leaves the default";
}

// Without a browser the globe button says where the page is instead of doing nothing.
TEST_F(WindowTest, SaysSoWhenNoBrowserOpens)
{
    // PATH points nowhere while the button is pressed, so no browser program can be found. It is
    // set back right after the press, so later tests see the real PATH.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    press(button("pushButtonVisitWebsite"));
    qputenv("PATH", path);

    // When no browser opens, the hint line gives the page's address instead.
    EXPECT_EQ(hint(), "No web browser could be opened. The page is https://vorlane.org/");
}

// The load buttons replace every slot: with their data file there they ask first, and
// only a yes starts the job.
TEST_F(WindowTest, LoadButtonsAskBeforeReplacingEverySlot)
{
    // Both data files must exist for the buttons to ask. Without them, the confirmation is not
    // reached.
    for (const char *file : {"all_sample_empty.alldata", "all_sample_preset.alldata"})
        writeBytes(dataFileFolder() + "/" + file, std::vector<uint8_t>(20000, 0x5A));
    // The switch is armed so that a job could start. Any job that runs would then show as
    // jobsEnded or a disarmed switch.
    press(transportSwitch());
    for (const char *name : {"pushButtonLoadEmpty", "pushButtonLoadPreset"}) {
        SCOPED_TRACE(name);
        press(button(name));
        // The question is found by its object name each time. It must be gone after each answer,
        // so the second button gets a new box.
        QMessageBox *box = window->findChild<QMessageBox *>("replaceAllConfirmation");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().contains("replaces all 100 slots")) << box->text().toStdString();
        // Cancel is the default button, so pressing Enter does not replace all 100 slots.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        box->button(QMessageBox::Cancel)->click();
        // Deferred deletions are delivered, so a box closed with deleteLater is really gone before
        // findChild runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window->findChild<QMessageBox *>("replaceAllConfirmation"), nullptr);
        EXPECT_TRUE(isArmed()) << "no job without a yes";
        EXPECT_EQ(window->jobsEnded, 0);
    }
}

TEST_F(WindowTest, ConversionReportsStayOnTheBar)
{
    // The value is done × 100 / total, truncated and held to 0..100. For example 1 of 3 gives 33.
    // A total of 0 gives 0, 7 of 3 gives 100, and −2 of 3 gives 0.
    const struct {
        int done, total;
        int value;
    } reports[] = {{0, 1, 0}, {1, 3, 33}, {1, 1, 100}, {5, 0, 0}, {7, 3, 100}, {-2, 3, 0}};
    // The bar text always repeats the same held value, so it never shows a percent outside 0..100.
    for (const auto &r : reports) {
        SCOPED_TRACE(testing::Message() << r.done << " of " << r.total);
        window->convertProgress(r.done, r.total);
        EXPECT_EQ(convertBar()->value(), r.value);
        EXPECT_EQ(convertBar()->text(), QStringLiteral("Converting... %1%").arg(r.value));
    }
    // convertFinished replaces the percent text with its own.
    window->convertFinished();
    EXPECT_EQ(convertBar()->text(), "Converted.");
}

TEST_F(WindowTest, DraggingTheBackgroundMovesTheWindow)
{
    // The version label stands for the background: it is not a button, so a drag on it moves the
    // window.
    QWidget *background = child("labelVersion");
    const QPoint start = window->pos();
    const QPoint at = background->mapTo(window, QPoint(10, 10));
    // Events go straight to the label. The local position is mapped from the window and the global
    // one from the screen, so the window can work out how far the mouse moved.
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, background->mapFrom(window, pos), window->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(background, &event);
    };

    // A double click is not a press, so it starts no drag.
    send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(window->pos(), start) << "a double click does nothing";

    // Press, move by (30, 20) and release. The window moves by the same amount.
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));

    // A move with no button held after the release must not move the window.
    send(QEvent::MouseMove, at + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20)) << "after the release, moves move nothing";
}

TEST_F(WindowTest, TheSafetyNoticeCoversTheWindowForEightSeconds)
{
    QWidget *notice = nullptr;
    // The notice is found by its class among the central widget's direct children, not by object
    // name.
    for (QWidget *candidate : child("centralWidget")->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (candidate->inherits("LoadingOverlay"))
            notice = candidate;
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->size(), QSize(840, 600));
    // The last child of the central widget is drawn on top of its siblings, so the notice covers
    // everything.
    EXPECT_EQ(child("centralWidget")->children().last(), notice) << "on top of everything";

    // It lets the switch be turned on beneath it.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      transportSwitch()->mapTo(window, QPoint(32, 32)));
    // The press and release go through the window handle at the switch's place, so they pass over
    // the notice. The switch still turns on, which shows the notice does not catch clicks.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        transportSwitch()->mapTo(window, QPoint(32, 32)));
    EXPECT_TRUE(transportSwitch()->isChecked());

    // The notice hides itself after about eight seconds. The wait allows up to twelve before it
    // fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 12000));
}

} // namespace

namespace {

// Without a display the program does not abort in Qt: it says what to do instead, as
// tools/run-window does, and ends with 1.
TEST(WindowWithoutDisplay, SaysSoAndExitsWithOne)
{
    // The built program is run in a child process, so the test process never needs a display
    // itself.
    const std::string program = VORLANE_BINARY_DIR "/bin/vorlane";
    // The pipe carries the child's stderr back to the test.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In the child, stderr becomes the pipe's write end, so the message can be read in full by
        // the parent.
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        char *const argv[] = {const_cast<char *>(program.c_str()), nullptr};
        // The environment holds only PATH, so neither DISPLAY nor WAYLAND_DISPLAY is set.
        char *const env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        execve(program.c_str(), argv, env);
        // This runs only if execve failed. _exit ends the forked child without running the test
        // process's exit handlers, and 127 fails the exit-status check.
        _exit(127);
    }
    // The parent closes its write end. Once the child exits, read then returns 0 and the loop
    // ends.
    close(pipeEnds[1]);
    std::string err;
    char buffer[512];
    // All of stderr is read before waiting, so a child writing more than the pipe holds cannot
    // block.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);

    // The child must end by exit, not by a signal such as a Qt abort. The text it wrote is printed
    // if it did not.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window can't open.\n"
                   "The command-line tool does the same jobs: " VORLANE_BINARY_DIR "/bin/vorlane-cli --help\n");
}

} // namespace
