// The window and the record of the sampler: what the shown slot holds under the display,
// the memory gauge, plans weighed against the other slots with the choice to fit them at
// a rate, and kits dropped on the window, sent only where they changed.
#include "app_process.h"
#include "audio_harness.h"
#include "observed_window.h"
#include "wav_bytes.h"

#include "fitsettings.h"
#include "drop/drop.h"
#include "record/record.h"
#include "record/sampler_lock.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kJobMilliseconds = 120000;

class RecordWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        // No record yet: every slot unknown, whatever ran before in this process.
        unlink(record_path().c_str());
        WindowTest::SetUp();
    }

    // Makes the record say this, as an earlier run would have left it.
    void setRecord(const std::function<void(SamplerRecord *)> &change)
    {
        ASSERT_EQ(record_change(record_path(),
                                [&change](SamplerRecord *record) {
                                    record->forget();
                                    change(record);
                                }),
                  RECORD_OK);
    }

    static RecordSlot sample(const std::string &file, uint32_t bytes)
    {
        RecordSlot slot;
        slot.state = RECORD_SAMPLE;
        slot.sample.file = file;
        slot.sample.bytes = bytes;
        slot.sample.sampleRate = 31250;
        slot.sample.bits = 16;
        slot.sample.sha256 = std::string(64, 'a');
        return slot;
    }

    SamplerRecord record()
    {
        SamplerRecord held;
        EXPECT_EQ(record_read(record_path(), &held), RECORD_OK);
        return held;
    }

    QLabel *slotLine() { return child<QLabel>("labelSlotContent"); }
    QProgressBar *gauge() { return child<QProgressBar>("progressBarMemory"); }
    QString gaugeTip() { return child("widgetMemory")->toolTip(); }

    QUrl kitFile(const std::string &text)
    {
        writeBytes(dir.file("kit.toml"), std::vector<uint8_t>(text.begin(), text.end()));
        return QUrl::fromLocalFile(QString::fromStdString(dir.file("kit.toml")));
    }

    // Answers the next questions as `answer` does, and keeps what they said.
    void answerQuestions(const std::function<void(QMessageBox *)> &answer)
    {
        QObject::connect(&answerer, &QTimer::timeout, [this, answer] {
            if (QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                questions.push_back(box->text());
                answer(box);
            }
        });
        answerer.start(5);
    }

    // The items of the jobs converted after the first `before`, as "s10" (a sample for
    // slot 10) or "e12" (an erase).
    std::vector<std::string> itemsSince(size_t before)
    {
        const std::vector<ObservedWindow::Conversion> conversions = window->takeConversions();
        std::vector<std::string> items;
        for (size_t i = before; i < conversions.size(); ++i) {
            for (const std::string &text : conversions[i].texts)
                items.push_back(text.substr(0, text.find_first_of("c:")));
        }
        return items;
    }

    QTimer answerer;
    QStringList questions;
};

// The jobs that play, into the process's audio capture.
class RecordJobTest : public RecordWindowTest
{
protected:
    void SetUp() override
    {
        if (!audioCaptureOpen())
            GTEST_SKIP() << "needs the process's audio capture; run through ctest";
        RecordWindowTest::SetUp();
        press(transportSwitch());
        ASSERT_TRUE(isArmed());
    }
};

TEST_F(RecordWindowTest, TheLineUnderTheDisplaySaysWhatTheShownSlotHolds)
{
    const std::string longName = "a sample whose name is far longer than the line under the display.wav";
    setRecord([&longName](SamplerRecord *record) {
        record->slot[3] = sample("/music/drums/kick 01.wav", 4000);
        record->slot[4].state = RECORD_EMPTY;
        record->slot[5].state = RECORD_PRESET;
        record->slot[6].state = RECORD_INTERRUPTED;
        record->slot[8] = sample("/music/" + longName, 4000);
    });
    const struct {
        int slot;
        const char *text;
        const char *state;
    } cases[] = {
        {3, "kick 01.wav", "sample"}, {4, "empty", "empty"},           {5, "preset", "preset"},
        {6, "interrupted", "interrupted"}, {7, "unknown", "unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        display()->setNumber(c.slot);
        EXPECT_EQ(slotLine()->text(), c.text);
        EXPECT_EQ(slotLine()->property("state").toString(), c.state);
    }
    display()->setNumber(3);
    EXPECT_TRUE(slotLine()->toolTip().startsWith("Slot 3 holds /music/drums/kick 01.wav\n31250 Hz, 4000 bytes"))
        << slotLine()->toolTip().toStdString();

    // A name too long for the line keeps its start and its end, and the line its width.
    const int width = slotLine()->width();
    display()->setNumber(8);
    const QString shown = slotLine()->text();
    EXPECT_LT(shown.size(), static_cast<int>(longName.size()));
    EXPECT_TRUE(shown.startsWith("a sample") && shown.endsWith(".wav") && shown.contains(QChar(0x2026)))
        << shown.toStdString();
    EXPECT_EQ(slotLine()->width(), width);

    // Another run changed the record (vorlane-cli slots --forget): the next look shows it.
    setRecord([](SamplerRecord *) {});
    display()->setNumber(3);
    EXPECT_EQ(slotLine()->text(), "unknown");

    // A file that is not a record is set aside, and said on the hint line, with every
    // slot unknown.
    setRecord([](SamplerRecord *record) { record->slot[4].state = RECORD_EMPTY; });
    writeBytes(record_path(), {'{'});
    display()->setNumber(4);
    EXPECT_EQ(slotLine()->text(), "unknown");
    EXPECT_EQ(hint(), "The record of the sampler was not a record: set aside.");
    EXPECT_TRUE(child("labelGlobalHint")->toolTip().contains("sampler.json.bad-")) << hint().toStdString();

    // A bad entry costs only its slot, and is named.
    const std::string text = "{\"format\": \"vorlane sampler record\", \"version\": 1, \"slots\": ["
                             "{\"slot\": 4, \"state\": \"empty\"}, {\"slot\": 5, \"state\": \"full\"}]}";
    writeBytes(record_path(), std::vector<uint8_t>(text.begin(), text.end()));
    display()->setNumber(5);
    EXPECT_EQ(slotLine()->text(), "unknown");
    EXPECT_EQ(hint(), "The record had a bad entry: slot 5 is unknown.");
    display()->setNumber(4);
    EXPECT_EQ(slotLine()->text(), "empty");
}

// The open window follows the record whatever changes it: vorlane-cli erasing the shown
// slot, or setting the sampler's memory figure, shows without a touch of the window.
TEST_F(RecordWindowTest, ACommandLineChangeShowsInTheOpenWindow)
{
    setRecord([](SamplerRecord *record) { record->slot[98] = sample("/a.wav", 1000000); });
    display()->setNumber(99);
    ASSERT_EQ(slotLine()->text(), "unknown");
    ASSERT_EQ(gauge()->text(), "1.0 MB of 4.0 MB");
    // Waits for the window to show what `shown` looks for, with the event loop running,
    // up to a limit far beyond the moment it takes.
    const auto shows = [](const std::function<bool()> &shown) {
        QElapsedTimer clock;
        clock.start();
        while (!shown() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return shown();
    };
    setenv("VORLANE_CLI", VORLANE_BINARY_DIR "/bin/vorlane-cli", 1);
    RealtimeSink sink(kFastOutputSpeed, false);
    CliOptions options;
    options.env = {"HOME=" + sink.home(), std::string("XDG_STATE_HOME=") + getenv("XDG_STATE_HOME")};
    const CliRun erase = runCli({"erase", "99"}, options);
    sink.finish();
    ASSERT_EQ(erase.exitCode, 0) << erase.err;
    EXPECT_TRUE(shows([this] { return slotLine()->text() == "empty"; })) << slotLine()->text().toStdString();

    ASSERT_EQ(runCli({"slots", "--memory", "2000000"}, options).exitCode, 0);
    EXPECT_TRUE(shows([this] { return gauge()->text() == "1.0 MB of 2.0 MB"; })) << gauge()->text().toStdString();
    EXPECT_EQ(child<QSpinBox>("spinBoxMemory")->value(), 2000000) << "one figure: the fitting panel's is the record's";
    EXPECT_EQ(gauge()->value(), 500);

    // And the other way: the fitting panel sets the figure that the command line reads.
    child<QSpinBox>("spinBoxMemory")->setValue(3000000);
    const CliRun listed = runCli({"slots", "--json"}, options);
    EXPECT_NE(listed.out.find("\"memoryBytes\": 3000000"), std::string::npos) << listed.out;
    const std::string file = dir.file("one.wav");
    writeBytes(file, pcm16Wav(1, 44100, std::vector<int16_t>(1000, 7)));
    const CliRun plan = runCli({"plan", "--json", file}, options);
    EXPECT_NE(plan.out.find("\"memoryBytes\": 3000000"), std::string::npos) << plan.out;
}

// Not a check of speed: the figure is printed for the record. Each step of the display
// looks at the record on the GUI thread.
TEST_F(RecordWindowTest, EverySlotOfAFullRecordIsNamedAsTheDisplayMoves)
{
    setRecord([](SamplerRecord *record) {
        for (int slot = 0; slot < SignalSlots; ++slot)
            record->slot[slot] = sample("/music/s" + std::to_string(slot) + ".wav", 20000);
    });
    display()->setNumber(99);
    QElapsedTimer clock;
    clock.start();
    for (int slot = 0; slot < SignalSlots; ++slot) {
        display()->setNumber(slot);
        ASSERT_EQ(slotLine()->text().toStdString(), "s" + std::to_string(slot) + ".wav");
    }
    const qint64 nanoseconds = clock.nsecsElapsed();
    EXPECT_EQ(gauge()->text(), "2.0 MB of 4.0 MB");
    std::cout << "[ FIGURE   ] a step of the display with a record of 100 samples: "
              << nanoseconds / SignalSlots / 1000 << " us on average" << std::endl;
}

TEST_F(RecordWindowTest, TheGaugeShowsTheRecordsSamplesOfTheMemoryFigure)
{
    const auto twoSamples = [](SamplerRecord *record) {
        record->slot[0] = sample("/a.wav", 600000);
        record->slot[1] = sample("/b.wav", 400000);
        for (int slot = 2; slot < 99; ++slot)
            record->slot[slot].state = RECORD_EMPTY;
    };
    const struct {
        const char *what;
        std::function<void(SamplerRecord *)> record;
        int memory;
        const char *format;
        int permille;
        bool warning;
        const char *tip;
    } cases[] = {
        {"nothing known", [](SamplerRecord *) {}, 4000000, "0.0 MB of 4.0 MB", 0, false,
         ": 0 of 4000000 bytes\n(the sampler's memory figure, set on the Fitting panel or with vorlane-cli slots --memory)\n100 slots unknown, counted as empty."},
        {"a quarter, one slot unknown", twoSamples, 4000000, "1.0 MB of 4.0 MB", 250, false,
         ": 1000000 of 4000000 bytes\n(the sampler's memory figure, set on the Fitting panel or with vorlane-cli slots --memory)\n1 slot unknown, counted as empty."},
        {"more than a smaller figure", twoSamples, 800000, "1.0 MB of 0.8 MB", 1000, true,
         ": 1000000 of 800000 bytes"},
        {"preset and interrupted slots are of unknown size",
         [](SamplerRecord *record) {
             for (RecordSlot &slot : record->slot)
                 slot.state = RECORD_EMPTY;
             record->slot[0].state = RECORD_PRESET;
             record->slot[1].state = RECORD_INTERRUPTED;
         },
         4000000, "0.0 MB of 4.0 MB", 0, false, "2 slots unknown, counted as empty."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        setRecord(c.record);
        child<QSpinBox>("spinBoxMemory")->setValue(c.memory);
        // A look at another slot reads the record again.
        display()->setNumber(display()->number() == 0 ? 1 : 0);
        EXPECT_EQ(gauge()->text(), c.format);
        EXPECT_EQ(gauge()->value(), c.permille);
        EXPECT_EQ(gauge()->property("warning").toBool(), c.warning);
        EXPECT_TRUE(gaugeTip().contains(c.tip)) << gaugeTip().toStdString();
    }
}

// Nothing is sent: the bar says so, and its tooltip says where the kit is wrong.
TEST_F(RecordWindowTest, AKitThatCannotBeReadSaysWhyAndSendsNothing)
{
    press(transportSwitch());
    const struct {
        const char *what;
        const char *text;
        const char *where; // after the kit's path
    } cases[] = {
        {"not TOML", "[slots\n10 = \"a.wav\"\n", ":1:7: Error while parsing table header"},
        {"a slot past 99", "[slots]\n100 = \"a.wav\"\n", ":2:1: slot 100 is outside 0..99"},
        {"an unknown key", "[slots]\n10 = { file = \"a.wav\", volume = 3 }\n", ":2:24: unknown key \"volume\" in slot 10"},
        {"a level that is nan", "[slots]\n10 = { file = \"a.wav\", trim = nan }\n", ":2:31: trim must be a level"},
        {"a key of 50000 parts", "", ":2:32: too deeply nested"},
    };
    std::string deep = "[slots]\na";
    for (int i = 1; i < 50000; ++i)
        deep += ".a";
    deep += " = 1\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        drop({kitFile(*c.text ? c.text : deep)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobMilliseconds));
        EXPECT_EQ(convertBar()->text(), "Kit not read: nothing sent.");
        EXPECT_TRUE(convertBar()->property("warning").toBool());
        EXPECT_TRUE(convertBar()->toolTip().startsWith(QString::fromStdString(dir.file("kit.toml")) + c.where))
            << convertBar()->toolTip().toStdString();
    }
    EXPECT_EQ(window->jobsEnded, 0);
    EXPECT_TRUE(window->takeConversions().empty());
}

// The line and the gauge follow the record as each job leaves it, the display staying on
// the last slot.
TEST_F(RecordJobTest, AfterAJobTheLineNamesWhatTheSlotHolds)
{
    display()->setNumber(99);
    EXPECT_EQ(slotLine()->text(), "unknown");
    const struct {
        const char *what;
        std::function<void()> start;
        const char *text;
        const char *tip;
    } cases[] = {
        {"a drop", [&] { drop({sampleFile("last one.wav")}); }, "last one.wav", ": 4000 of 4000000 bytes"},
        {"an erase", [&] { press(button("pushButtonEraseSample")); }, "empty", ": 0 of 4000000 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int ended = window->jobsEnded;
        c.start();
        ASSERT_TRUE(jobsEnd(ended + 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobMilliseconds));
        EXPECT_EQ(transportBar()->text(), "Transported.");
        EXPECT_EQ(display()->number(), 99);
        EXPECT_EQ(slotLine()->text(), c.text);
        EXPECT_TRUE(gaugeTip().contains(c.tip)) << gaugeTip().toStdString();
    }
}

// Another send plays into the sampler: the window's job waits for it, says so on the
// hint line with the slots the other one plays, and goes on once it has ended.
TEST_F(RecordJobTest, AJobWaitsForAnotherSendAndSaysSo)
{
    SamplerLock *other = nullptr;
    ASSERT_EQ(sampler_lock_take(record_path(), "slots 10-12", false, {}, {}, &other), SAMPLER_LOCK_TAKEN);
    display()->setNumber(7);
    const int ended = window->jobsEnded;
    press(button("pushButtonEraseSample"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hint().contains("Another send"); }, kJobMilliseconds));
    EXPECT_EQ(hint(), "Another send is playing into the sampler (slots 10-12); waiting for it to end.");
    EXPECT_EQ(window->jobsEnded, ended) << "it waits";
    sampler_lock_release(other);
    ASSERT_TRUE(jobsEnd(ended + 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobMilliseconds));
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_EQ(hint(), "Drop your sound files here to transport.") << "the wait is over";
    EXPECT_EQ(record().slot[7].state, RECORD_EMPTY);
}

// The memory question counts what the record says the other slots hold, and not what
// the drop replaces.
TEST_F(RecordJobTest, ThePlanCountsWhatTheOtherSlotsHold)
{
    setRecord([](SamplerRecord *record) {
        for (int slot = 50; slot < 60; ++slot)
            record->slot[slot] = sample("/s" + std::to_string(slot) + ".wav", 399700);
    });
    answerQuestions([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    const struct {
        int slot;
        bool asked;
    } cases[] = {{0, true}, {50, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        questions.clear();
        const int ended = window->jobsEnded;
        display()->setNumber(c.slot);
        drop({sampleFile("four thousand bytes.wav")}); // 3997000 + 4000 bytes with the others
        if (c.asked) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty() && isArmed(); }, kJobMilliseconds));
            EXPECT_TRUE(questions[0].contains("and the 4.0 MB the other slots hold")) << questions[0].toStdString();
            EXPECT_EQ(convertBar()->text(), "Not sent: more than the sampler's memory.");
        } else {
            ASSERT_TRUE(jobsEnd(ended + 1));
            EXPECT_TRUE(questions.isEmpty());
        }
    }
}

// "Fit at N Hz" sends this drop resampled to the plan's rate, with no second question;
// the remembered fitting stays as it was.
TEST_F(RecordJobTest, FitAtTheRateSendsTheDropAtThePlansRate)
{
    child<QSpinBox>("spinBoxMemory")->setValue(3000);
    QString fitButton;
    answerQuestions([&fitButton](QMessageBox *box) {
        QPushButton *fit = box->findChild<QPushButton *>("fitAtRate");
        ASSERT_NE(fit, nullptr);
        fitButton = fit->text();
        fit->click();
    });
    drop({sampleFile("too big.wav")}); // 4000 bytes at 44100 Hz
    ASSERT_TRUE(jobsEnd(1));

    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(std::regex_search(questions[0].toStdString(), std::regex("The transfer takes 0:[0-5][0-9]\\.")))
        << questions[0].toStdString();
    std::smatch rate;
    const std::string fitText = fitButton.toStdString();
    ASSERT_TRUE(std::regex_match(fitText, rate, std::regex("Fit at ([0-9]+) Hz"))) << fitText;
    const SamplerRecord held = record();
    ASSERT_EQ(held.slot[0].state, RECORD_SAMPLE);
    EXPECT_EQ(held.slot[0].sample.sampleRate, std::stoul(rate[1]));
    EXPECT_EQ(held.slot[0].sample.fit.rate, std::stoul(rate[1]));
    EXPECT_LE(held.slot[0].sample.bytes, 3000u);
    EXPECT_GT(held.slot[0].sample.bytes, 2900u) << "the highest rate that fits";
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_FALSE(child<QCheckBox>("checkBoxRate")->isChecked());
    EXPECT_EQ(child<FitSettings>("FitSettings")->fit().rate, 0u);
}

// The frames of the transfer of one file at a depth, as the core plans it.
uint32_t transferFrames(const std::string &file, int bits)
{
    PreparedDrop drop = drop_prepare({file}, 0, IMPORTER_MODE_DEFAULT, {}, bits);
    const Plan plan = drop_plan(&drop, SamplerRecord(), RecordMemoryBytesDefault);
    drop_release(&drop);
    return plan.transferFrames;
}

// A drop that would take longer than the panel's time budget asks first, and "Send at N
// bits (m:ss)" sends it at the highest depth that keeps to the budget, for this drop
// only: the panel keeps its depth.
TEST_F(RecordJobTest, SendAtTheDepthThatKeepsToTheBudget)
{
    choose("vorlane_other"); // faster than a sound card
    std::vector<int16_t> noise(16000);
    uint32_t seed = 7;
    for (int16_t &value : noise) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
    }
    writeBytes(dir.file("noise.wav"), pcm16Wav(1, 44100, noise));
    const uint32_t at16 = transferFrames(dir.file("noise.wav"), 16);
    const uint32_t budget = (transferFrames(dir.file("noise.wav"), 12) + SignalStreamRate - 1) / SignalStreamRate;
    ASSERT_GT(at16, budget * SignalStreamRate) << "16 bits takes longer than the budget";
    FitSettings *panel = child<FitSettings>("FitSettings");
    panel->findChild<QCheckBox *>("checkBoxWithin")->setChecked(true);
    panel->findChild<QTimeEdit *>("timeEditWithin")->setTime(QTime(0, 0).addSecs(static_cast<int>(budget)));
    QString depthButton;
    answerQuestions([&depthButton](QMessageBox *box) {
        QPushButton *depth = box->findChild<QPushButton *>("fitAtBits");
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(box->findChild<QPushButton *>("fitAtRate"), nullptr) << "the memory is not in question";
        depthButton = depth->text();
        depth->click();
    });
    drop({QUrl::fromLocalFile(QString::fromStdString(dir.file("noise.wav")))});
    ASSERT_TRUE(jobsEnd(1));

    ASSERT_EQ(questions.size(), 1) << "no second question at that depth";
    EXPECT_TRUE(questions[0].contains(", more than the time budget of ")) << questions[0].toStdString();
    std::smatch depth;
    const std::string text = depthButton.toStdString();
    ASSERT_TRUE(std::regex_match(text, depth, std::regex("Send at ([0-9]+) bits \\(0:[0-5][0-9]\\)"))) << text;
    const uint32_t bits = std::stoul(depth[1]);
    EXPECT_GE(bits, 12u);
    EXPECT_LT(bits, 16u);
    EXPECT_LE(transferFrames(dir.file("noise.wav"), static_cast<int>(bits)), budget * SignalStreamRate);
    EXPECT_GT(transferFrames(dir.file("noise.wav"), static_cast<int>(bits) + 1), budget * SignalStreamRate)
        << "the highest depth that keeps to it";
    EXPECT_EQ(record().slot[0].sample.bits, bits);
    EXPECT_EQ(transportBar()->text(), "Transported.");
    EXPECT_EQ(panel->bits(), 16);
}

// A kit sends the slots the record does not hold as the kit says, and the display stays
// where it was: the kit names its slots.
TEST_F(RecordJobTest, AKitDropSendsOnlyItsChangedSlots)
{
    choose("vorlane_other"); // faster than a sound card
    sampleFile("a.wav", 2000);
    sampleFile("b.wav", 3000);
    const std::string kit = "[slots]\n10 = \"a.wav\"\n12 = \"\"\n";
    const std::string b = dir.file("b.wav");
    display()->setNumber(40);
    drop({kitFile(kit + "11 = \"b.wav\"\n")});
    ASSERT_TRUE(jobsEnd(1));
    EXPECT_EQ(itemsSince(0), (std::vector<std::string>{"s10", "s11", "e12"}));
    EXPECT_EQ(transportBar()->text(), "Transported.");

    const struct {
        const char *what;
        std::string kit;
        std::vector<std::string> sent; // none: no job
        const char *bar;
        bool warning;
        std::string tip;
    } cases[] = {
        {"nothing changed", kit + "11 = \"b.wav\"\n", {}, "Nothing changed.", false,
         "unchanged: 3 slots, as the record says the sampler holds them"},
        {"one slot's fitting changed", kit + "11 = { file = \"b.wav\", normalize = -3 }\n", {"s11"}, "Transported.",
         false, "slot 11 <- " + b + "\nunchanged: 2 slots, as the record says the sampler holds them"},
        {"nothing changed but a missing file", kit + "11 = { file = \"b.wav\", normalize = -3 }\n13 = \"gone.wav\"\n",
         {}, "Nothing changed: 1 not sent", true,
         dir.file("gone.wav") + ": not sent: file not found\n"
                                "unchanged: 3 slots, as the record says the sampler holds them"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int ended = window->jobsEnded;
        const size_t converted = window->takeConversions().size();
        drop({kitFile(c.kit)});
        if (c.sent.empty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return isArmed(); }, kJobMilliseconds));
            EXPECT_EQ(convertBar()->text(), c.bar);
            EXPECT_EQ(window->jobsEnded, ended) << "no job";
        } else {
            ASSERT_TRUE(jobsEnd(ended + 1));
            EXPECT_EQ(transportBar()->text(), c.bar);
        }
        EXPECT_EQ(itemsSince(converted), c.sent);
        QProgressBar *bar = c.sent.empty() ? convertBar() : transportBar();
        EXPECT_EQ(bar->property("warning").toBool(), c.warning);
        EXPECT_EQ(bar->toolTip().toStdString(), c.tip);
        EXPECT_EQ(display()->number(), 40);
    }
    const SamplerRecord held = record();
    EXPECT_EQ(held.slot[11].sample.fit.normalize, 1);
    EXPECT_EQ(held.slot[12].state, RECORD_EMPTY);
}

} // namespace
