#include "mainwindow.h"

#include "auditionplayer.h"

#include "fitsettings.h"
#include "commands/commands.h"
#include "commands/datafile.h"
#include "job/process_thread.h"
#include "commands/tempfile.h"
#include "drop/changed.h"
#include "drop/drop.h"
#include "importer/importer.h"
#include "loadingoverlay.h"
#include "memoryquestion.h"
#include "replaceallconfirmation.h"
#include "restyle.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <stdio.h>
#include <string.h>

namespace {

const char kWebsite[] = "https://vorlane.org/";

const int kSafetyNoticeMilliseconds = 8000;

// done * 100 / total in single precision, truncated, and kept on the bar.
int percentage(int done, int total)
{
    if (total <= 0)
        return 0;
    return qBound(0, static_cast<int>(static_cast<float>(done) * 100.0f / static_cast<float>(total)), 100);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::FramelessWindowHint)
    , controlEnabled(true)
    , cancelRequested(false)
    , dragging(false)
    , dragOffset(0, 0)
{
    ui.setupUi(this);
    fitSettings = new FitSettings(ui.centralWidget);
    auditionPlayer = new AuditionPlayer(this);
    report = std::make_unique<JobReport>(ui.progressBarStatusConvert, ui.progressBarStatusTransport);
    sampler = std::make_unique<SamplerStatus>(ui.labelSlotContent, ui.widgetMemory, ui.progressBarMemory);
    choices = std::make_unique<RememberedChoices>(ui.numberDisplay, ui.comboBoxMode);
    confirmation = new ReplaceAllConfirmation(this);
    setupBackgroundImage();
    setupVersionNumber();
    setupHintMessage();

    connect(ui.pushButtonVisitWebsite, &QPushButton::pressed, this, &MainWindow::slotVisitWebsite);
    connect(ui.pushButtonClose, &QPushButton::pressed, &QCoreApplication::quit);
    connect(ui.pushButtonEraseSample, &QPushButton::pressed, this, &MainWindow::slotSampleErase);
    connect(ui.pushButtonLoadEmpty, &QPushButton::pressed, this, &MainWindow::slotLoadEmpty);
    connect(ui.pushButtonLoadPreset, &QPushButton::pressed, this, &MainWindow::slotLoadPreset);
    connect(ui.pushButtonCancel, &QPushButton::pressed, this, &MainWindow::slotCancelRequest);
    connect(ui.pushButtonFitSettings, &QPushButton::pressed, fitSettings, &FitSettings::slotToggle);
    connect(ui.checkBoxTransport, &QCheckBox::stateChanged, this, &MainWindow::slotSafetySwitchStateChanged);
    connect(this, &MainWindow::signalSetControlEnabled, this, &MainWindow::slotSetControlEnabled);
    connect(this, &MainWindow::signalConvertStarted, this, &MainWindow::slotConvertStarted);
    connect(this, &MainWindow::signalConvertProgress, this, &MainWindow::slotConvertProgress);
    connect(this, &MainWindow::signalConvertFinished, this, &MainWindow::slotConvertFinished);
    connect(this, &MainWindow::signalTransportStarted, this, &MainWindow::slotTransportStarted);
    connect(this, &MainWindow::signalTransportProgress, this, &MainWindow::slotTransportProgress);
    connect(this, &MainWindow::signalTransportFinished, this, &MainWindow::slotTransportFinished);

    connect(fitSettings, &FitSettings::signalChanged, this, &MainWindow::slotFittingChanged);
    connect(fitSettings, &FitSettings::signalMemoryNotStored, this, [this](const QString &why) {
        showHintWarning(tr("The memory figure was not stored."), why);
    });
    connect(fitSettings, &FitSettings::signalAuditionRequested, this, &MainWindow::slotAudition);
    connect(fitSettings, &FitSettings::signalAuditionStopRequested, auditionPlayer, &AuditionPlayer::stop);
    connect(auditionPlayer, &AuditionPlayer::signalHearing, fitSettings,
            [this](const QString &what) { fitSettings->slotShowAudition(what, true); });
    connect(auditionPlayer, &AuditionPlayer::signalHeard, fitSettings,
            [this](const QString &why) { fitSettings->slotShowAudition(why, false); });
    connect(ui.numberDisplay, &NumberDisplay::signalNumberChanged, this, [this] { showRecord(); });
    watchRecord();

    preparer = new DropPreparer;
    preparer->moveToThread(&preparerThread);
    connect(preparer, &DropPreparer::signalPreparing, this, &MainWindow::slotDropPreparing);
    connect(preparer, &DropPreparer::signalPrepared, this, &MainWindow::slotDropPrepared);
    preparerThread.start();

    slotSetControlEnabled(true);
    slotSafetySwitchStateChanged(ui.checkBoxTransport->checkState());
    slotFittingChanged();
}


MainWindow::~MainWindow()
{
    // The job's thread calls into this object until its transport has ended: stop the
    // transport and let the job finish before the engines go away.
    if (job) {
        cancelRequested = true;
        job->wait();
    }
    // What is being heard stops; its thread ends before the window it reports to.
    delete auditionPlayer;
    // A drop being prepared is finished and released; nothing receives it any more.
    preparerThread.quit();
    preparerThread.wait();
    delete preparer;
    choices->save();
    tempfile_cleanup();
}

void MainWindow::setupBackgroundImage()
{
    // No system frame: the painted body is the window, and around it one sees through.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MainWindow::setupVersionNumber()
{
    ui.labelVersion->setText(QStringLiteral("Version " VORLANE_VERSION));
}

void MainWindow::setupHintMessage()
{
    LoadingOverlay *overlay = new LoadingOverlay(ui.centralWidget);
    QTimer::singleShot(kSafetyNoticeMilliseconds, Qt::CoarseTimer, overlay, &QWidget::hide);
}

bool MainWindow::isControlEnabled() const
{
    return controlEnabled && ui.checkBoxTransport->checkState() != Qt::Unchecked;
}

void MainWindow::updateGlobalHint(const HintMessageType &type)
{
    restyle(ui.labelGlobalHint, "warning", false);
    ui.labelGlobalHint->setToolTip(QString());
    switch (type) {
    case HintTurnSwitchOn:
        ui.labelGlobalHint->setText(tr("Turn the transport enable switch on."));
        break;
    case HintDropFiles:
        ui.labelGlobalHint->setText(tr("Drop your sound files here to transport."));
        break;
    default:
        ui.labelGlobalHint->setText(QString());
        break;
    }
}

bool MainWindow::isValidFile(const QString &path)
{
    return drop_accepts_name(path.toStdString());
}

void MainWindow::convertTime(int time, int &hours, int &minutes, int &seconds)
{
    hours = time / 3600;
    minutes = (time % 3600) / 60;
    seconds = time % 60;
}

void MainWindow::MinimizeWindow()
{
    window()->showMinimized();
}

void MainWindow::MaximizeWindow()
{
    if (window()->isMaximized())
        window()->showNormal();
    else
        window()->showMaximized();
}

void MainWindow::CloseWindow()
{
    window()->close();
}

void MainWindow::slotVisitWebsite()
{
    if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebsite), QUrl::TolerantMode)))
        ui.labelGlobalHint->setText(tr("No web browser could be opened. The page is %1").arg(QString::fromLatin1(kWebsite)));
}

void MainWindow::slotSampleErase()
{
    if (!isControlEnabled())
        return;
    cancelRequested = false;
    const int slot = ui.numberDisplay->number();
    ui.numberDisplay->slotUp(1);
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    worker->add(new CommandSampleErase(slot));
    startJob(worker);
}

void MainWindow::slotLoadEmpty()
{
    if (!isControlEnabled() || !dataFileThere<CommandLoadEmpty>())
        return;
    confirmation->ask(tr("the empty data (every slot left empty)"), [this] { startLoad<CommandLoadEmpty>(); });
}

void MainWindow::slotLoadPreset()
{
    if (!isControlEnabled() || !dataFileThere<CommandLoadPreset>())
        return;
    confirmation->ask(tr("the preset samples"), [this] { startLoad<CommandLoadPreset>(); });
}

// Whether the load job's data file is there; when it is not, nothing is asked or sent,
// and the window says where to put it.
template <class LoadCommand> bool MainWindow::dataFileThere()
{
    LoadCommand command;
    const QString path = QString::fromLocal8Bit(strchr(command.getCommandText(), ':') + 1);
    if (QFileInfo(path).isFile())
        return true;
    char folder[4096];
    if (datafile_user_directory(folder, sizeof folder) != DATAFILE_OK)
        snprintf(folder, sizeof folder, "%s", qPrintable(QFileInfo(path).path()));
    slotConvertClear();
    ui.progressBarStatusConvert->setFormat(tr("Data file missing."));
    confirmation->tellMissing(QFileInfo(path).fileName(), QString::fromLocal8Bit(folder));
    return false;
}

// Once the user has confirmed: the window may have changed state while it asked.
template <class LoadCommand> void MainWindow::startLoad()
{
    if (!isControlEnabled())
        return;
    cancelRequested = false;
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    worker->add(new LoadCommand());
    startJob(worker);
}

void MainWindow::startJob(ProcessThread *worker, const QString &summary, int unchanged)
{
    // Busy at once: the converter and the transporter serve one job at a time, and the
    // job's own first report comes only later, from its thread.
    slotSetControlEnabled(false);
    // Read here, on the GUI thread, before the job's thread starts and reads it.
    setOutputDevice(fitSettings->outputDevice().toStdString());
    jobSummary = summary;
    jobUnchanged = unchanged;
    report->clear();
    // The plan in short stays until the transport's first report.
    slotConvertStarted();

    QThread *thread = new QThread(nullptr);
    job = thread;
    worker->moveToThread(thread);
    connect(worker, &ProcessThread::signalAccountReady, this, &MainWindow::slotJobAccount);
    connect(worker, &ProcessThread::signalWaitingForSampler, this, &MainWindow::slotWaitingForSampler);
    connect(thread, &QThread::finished, this, [this, thread] { jobEnded(thread); });
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
}

void MainWindow::slotJobAccount(const JobAccount &account)
{
    report->show(account, jobUnchanged);
    slotSetControlEnabled(true);
    endWaitingForSampler();
    // The job has told the record what its slots hold now.
    showRecord();
    const std::string behind = job_record_warning(account.recordOutcome());
    if (!behind.empty())
        showHintWarning(tr("The record of the sampler is behind."), QString::fromStdString(behind));
}

void MainWindow::slotWaitingForSampler(const QString &holder)
{
    const QString words = QString::fromStdString(job_waiting_words(holder.toStdString(), true));
    showHintWarning(words.left(1).toUpper() + words.mid(1) + QLatin1Char('.'), words);
    waitingForSampler = true;
}

// Any run may change the record at any time (vorlane-cli, another window, this window's
// job as each item arrives): its folder is watched, and a change is shown within a
// moment. A change replaces the file by a rename, which the folder's watch sees where a
// watch on the file would lose it.
void MainWindow::watchRecord()
{
    const std::string path = record_path();
    if (path.empty())
        return;
    const QString folder = QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
    QDir().mkpath(folder);
    recordWatcher = new QFileSystemWatcher(this);
    recordWatcher->addPath(folder);
    // A change comes as several events (the new file, its rename): read once after them.
    recordSettle = new QTimer(this);
    recordSettle->setSingleShot(true);
    recordSettle->setInterval(20);
    connect(recordWatcher, &QFileSystemWatcher::directoryChanged, recordSettle, QOverload<>::of(&QTimer::start));
    connect(recordSettle, &QTimer::timeout, this, [this] { showRecord(); });
}

void MainWindow::jobEnded(QThread *thread)
{
    // A later job may be running by now.
    if (thread == job)
        job = nullptr;
}

void MainWindow::slotCancelRequest()
{
    cancelRequested = true;
}

void MainWindow::slotCancelReset()
{
    cancelRequested = false;
}

void MainWindow::slotSetControlEnabled(bool enable)
{
    controlEnabled = enable;
    ui.numberDisplay->setEnabled(enable);
    ui.pushButtonEraseSample->setEnabled(enable);
    ui.pushButtonLoadEmpty->setEnabled(enable);
    ui.pushButtonLoadPreset->setEnabled(enable);
    ui.pushButtonVisitWebsite->setEnabled(enable);
    ui.pushButtonClose->setEnabled(enable);
    ui.checkBoxTransport->setEnabled(enable);
    ui.comboBoxMode->setEnabled(enable);
    ui.pushButtonFitSettings->setEnabled(enable);
    ui.pushButtonCancel->setEnabled(!enable);
}

void MainWindow::slotSafetySwitchStateChanged(int state)
{
    ui.pushButtonEraseSample->setEnabled(state != Qt::Unchecked);
    ui.pushButtonLoadEmpty->setEnabled(state != Qt::Unchecked);
    ui.pushButtonLoadPreset->setEnabled(state != Qt::Unchecked);
    updateGlobalHint(state != Qt::Unchecked ? HintDropFiles : HintTurnSwitchOn);
    if (state != Qt::Unchecked)
        showOutputCheck();
}

void MainWindow::slotFittingChanged()
{
    const QString summary = fitSettings->summary();
    ui.labelFitting->setText(summary);
    ui.labelFitting->setToolTip(fitSettings->description());
    ui.labelFitting->setVisible(!summary.isEmpty());
    // The memory figure may have changed with the rest.
    showRecord();
    // The output may have changed with the rest; said at once while sending is possible.
    if (ui.checkBoxTransport->checkState() != Qt::Unchecked)
        showOutputCheck();
}

// Resampling corrupts the signal: an output that would resample it is said before
// anything is sent, in short on the hint line (which a long text must not widen) and in
// full in its tooltip. Asked on the GUI thread: no job runs while the switch or the
// output can change, and the audio layer is opened from one thread at a time.
void MainWindow::showOutputCheck()
{
    const TransporterOutputCheck check = checkOutput(fitSettings->outputDevice().toStdString());
    QString warning;
    switch (check.concern) {
    case TransporterOutputCheck::OtherRate:
        warning = tr("The output runs at %1 Hz: it resamples.").arg(check.rate, 0, 'f', 0);
        break;
    case TransporterOutputCheck::NotAtRate:
        warning = tr("The output does not open at 44100 Hz.");
        break;
    case TransporterOutputCheck::Mixing:
        warning = tr("The output is a mixer: it resamples.");
        break;
    case TransporterOutputCheck::Missing:
    case TransporterOutputCheck::Fine:
        updateGlobalHint(HintDropFiles);
        return;
    }
    showHintWarning(warning, QString::fromStdString(outputWarning(check)));
}

// A warning in amber on the hint line, which a long text must not widen: in short, and in
// full in its tooltip.
void MainWindow::showHintWarning(const QString &text, const QString &tip)
{
    ui.labelGlobalHint->setText(text);
    ui.labelGlobalHint->setToolTip(tip);
    restyle(ui.labelGlobalHint, "warning", true);
}

// What the record says now of the shown slot and of the sampler's memory. A record found
// damaged (set aside, every slot unknown) or unreadable is said once, on the hint line.
void MainWindow::showRecord()
{
    RecordFindings findings;
    const int result = sampler->reload(&findings);
    sampler->show(ui.numberDisplay->number());
    fitSettings->showMemoryBytes(sampler->record().memoryBytes);
    if (result == RECORD_OK)
        return;
    const QString path = QString::fromStdString(record_path());
    if (result == RECORD_SET_ASIDE) {
        showHintWarning(tr("The record of the sampler was not a record: set aside."),
                        tr("%1 (kept as %2).")
                            .arg(QString::fromLatin1(record_result_text(result)),
                                 QFile::decodeName(findings.setAsideAs.c_str())));
    } else if (result == RECORD_BAD_ENTRIES) {
        QStringList named;
        for (int slot : findings.badSlots)
            named << QString::number(slot);
        showHintWarning(named.size() == 1 ? tr("The record had a bad entry: slot %1 is unknown.").arg(named.join(", "))
                                          : tr("The record had bad entries: slots %1 are unknown.").arg(named.join(", ")),
                        QString::fromLatin1(record_result_text(result)));
    } else {
        showHintWarning(tr("The record of the sampler cannot be read."),
                        tr("%1 (%2); every slot is taken as unknown.")
                            .arg(QString::fromLatin1(record_result_text(result)), path));
    }
}

void MainWindow::slotConvertStarted()
{
    slotConvertClear();
    slotTransportClear();
    ui.progressBarStatusTransport->setFormat(jobSummary);
}

void MainWindow::slotConvertProgress(int percentage)
{
    ui.progressBarStatusConvert->setValue(percentage);
    ui.progressBarStatusConvert->setFormat(tr("Converting... %p%"));
}

void MainWindow::slotConvertFinished()
{
    ui.progressBarStatusConvert->setValue(100);
    ui.progressBarStatusConvert->setFormat(tr("Converted."));
}

void MainWindow::slotConvertClear()
{
    ui.progressBarStatusConvert->setValue(0);
    ui.progressBarStatusConvert->setFormat(QString());
}

void MainWindow::slotTransportStarted()
{
    endWaitingForSampler();
}

// The other send has ended (or this job did): the hint line says what it said before.
void MainWindow::endWaitingForSampler()
{
    if (!waitingForSampler)
        return;
    waitingForSampler = false;
    updateGlobalHint(ui.checkBoxTransport->checkState() != Qt::Unchecked ? HintDropFiles : HintTurnSwitchOn);
}

void MainWindow::slotTransportProgress(int percentage, int remaining_time_in_seconds)
{
    int hours;
    int minutes;
    int seconds;
    convertTime(remaining_time_in_seconds, hours, minutes, seconds);
    ui.progressBarStatusTransport->setValue(percentage);
    ui.progressBarStatusTransport->setFormat(tr("Transporting... %p% (remaining %1:%2)")
                                                 .arg(minutes, 2, 10, QLatin1Char('0'))
                                                 .arg(seconds, 2, 10, QLatin1Char('0')));
}

// The job's account says how the transport ended: played, stopped, or with files
// left out.
void MainWindow::slotTransportFinished()
{
}

void MainWindow::slotTransportClear()
{
    ui.progressBarStatusTransport->setValue(0);
    ui.progressBarStatusTransport->setFormat(QString());
}

void MainWindow::convertStarted()
{
    emit signalSetControlEnabled(false);
    emit signalConvertStarted();
}

void MainWindow::convertProgress(int current, int total)
{
    emit signalConvertProgress(percentage(current, total));
}

void MainWindow::convertFinished()
{
    emit signalConvertFinished();
}

bool MainWindow::convertCancelled()
{
    return cancelRequested;
}

bool MainWindow::transporterCancelled()
{
    return cancelRequested;
}

void MainWindow::transporterStarted()
{
    emit signalTransportStarted();
}

bool MainWindow::transporterProgress(int position, int lastPosition, int elapsedSeconds, int totalSeconds)
{
    emit signalTransportProgress(percentage(position, lastPosition), totalSeconds - elapsedSeconds);
    return !cancelRequested;
}

void MainWindow::transporterFinished()
{
    emit signalSetControlEnabled(true);
    emit signalTransportFinished();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    dragOffset = event->pos();
    dragging = true;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        window()->move(window()->pos() + (event->pos() - dragOffset));
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *)
{
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, width(), height()), QPixmap(QStringLiteral(":/Quarrent/Resources/body.png")));
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isControlEnabled()) {
        event->ignore();
        return;
    }
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    if (!isControlEnabled()) {
        event->ignore();
        return;
    }
    const int slot = ui.numberDisplay->number();
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() > DropMaxFiles)
        return;
    cancelRequested = false;
    // The plan weighs the drop against what the record says the other slots hold now.
    showRecord();

    // A kit file dropped alone says its slots itself, and only what changed is sent.
    if (urls.size() == 1 && urls[0].isLocalFile() &&
        urls[0].toLocalFile().endsWith(QLatin1String(".toml"), Qt::CaseInsensitive)) {
        const QString kit = urls[0].toLocalFile();
        startPreparing(1, [kit](DropPreparer *target, qulonglong memory, uint32_t within, const SamplerRecord &record,
                                const std::atomic<bool> *cancel) {
            target->prepareKit(kit, memory, within, record, cancel);
        });
        return;
    }

    // Every file goes to the preparer, so that the account names each one.
    const int mode = ui.comboBoxMode->currentIndex();
    const ImporterFit fit = fitSettings->fit();
    std::vector<DropItem> items;
    std::vector<std::string> names;
    bool anyToPrepare = false;
    for (const QUrl &url : urls) {
        const std::string name = (url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString();
        const int fileSlot = slot + static_cast<int>(items.size());
        items.push_back({name, fileSlot, mode, fit, fitSettings->bits()});
        names.push_back(name);
        anyToPrepare = anyToPrepare || (fileSlot <= DropLastSlot && drop_accepts_name(name));
    }
    if (!anyToPrepare) {
        // Nothing to prepare: the account at once, no job, and the window stays Armed.
        ProcessThread worker(nullptr, this, this);
        drop_add(names, slot, IMPORTER_MODE_DEFAULT, {}, SignalMaxBits, &worker);
        JobAccount account = worker.getAccount();
        account.setResult(JobResult::NothingToSend);
        report->clear();
        report->show(account);
        return;
    }
    prepareItems(items, QString(), fitSettings->withinSeconds());
}

void MainWindow::slotAudition(const QString &file)
{
    // As a drop on the faceplate would send it from the shown slot, without the record.
    const KitSlot item = {file.toStdString(), ui.numberDisplay->number(), ui.comboBoxMode->currentIndex(),
                          fitSettings->fit(), fitSettings->bits()};
    auditionPlayer->play(item, fitSettings->monitorDevice());
    fitSettings->slotShowAudition(tr("Preparing %1...").arg(QFileInfo(file).fileName()), true);
}

// Busy from the drop on (Stop stops the preparation too); the job starts once the files
// are prepared and planned, in slotDropPrepared. The preparer plans them against the
// memory figure and the record as read last.
void MainWindow::startPreparing(int files, const Preparation &prepare)
{
    slotSetControlEnabled(false);
    slotTransportClear();
    report->clear();
    slotDropPreparing(0, files);
    DropPreparer *target = preparer;
    const qulonglong memory = sampler->record().memoryBytes;
    const uint32_t within = fitSettings->withinSeconds();
    const SamplerRecord record = sampler->record();
    const std::atomic<bool> *cancel = &cancelRequested;
    QMetaObject::invokeMethod(
        preparer, [prepare, target, memory, within, record, cancel] { prepare(target, memory, within, record, cancel); },
        Qt::QueuedConnection);
}

// The items of a drop; of a kit, when kit is not "". Planned against the time budget
// `within` (that of the panel, or of the kit).
void MainWindow::prepareItems(const std::vector<DropItem> &items, const QString &kit, uint32_t within)
{
    startPreparing(static_cast<int>(items.size()),
                   [items, kit, within](DropPreparer *target, qulonglong memory, uint32_t, const SamplerRecord &record,
                                        const std::atomic<bool> *cancel) {
                       target->prepare(items, kit, memory, within, record, cancel);
                   });
}

void MainWindow::slotDropPreparing(int done, int total)
{
    ui.progressBarStatusConvert->setValue(percentage(done, total));
    ui.progressBarStatusConvert->setFormat(tr("Preparing... %p%"));
}

void MainWindow::slotDropPrepared(std::shared_ptr<DropJob> prepared)
{
    if (!prepared->kitError.empty()) {
        report->showKitNotRead(QString::fromStdString(prepared->kitError));
        slotSetControlEnabled(true);
        return;
    }
    if (!cancelRequested && MemoryQuestion::needed(prepared->plan)) {
        switch (MemoryQuestion::ask(this, prepared->plan)) {
        case MemoryQuestion::SendAnyway:
            break;
        case MemoryQuestion::FitAtRate:
            // The same drop again, its samples fitted to the rate the plan names; the
            // window stays Busy until it is prepared and planned.
            showRecord();
            prepareItems(prepared->itemsAtRate(prepared->plan.fitRate), prepared->kit, prepared->within);
            return;
        case MemoryQuestion::FitAtBits:
            showRecord();
            prepareItems(prepared->itemsAtBits(prepared->plan.fitBits), prepared->kit, prepared->within);
            return;
        case MemoryQuestion::DontSend:
            ui.progressBarStatusConvert->setValue(0);
            ui.progressBarStatusConvert->setFormat(prepared->plan.fits() ? tr("Not sent: longer than the time budget.")
                                                                         : tr("Not sent: more than the sampler's memory."));
            slotSetControlEnabled(true);
            return;
        }
    }
    // The display moves on past the last slot a prepared file is given to, and only
    // then: a drop that sends nothing leaves it where it was, so that the next drop lands
    // there. A kit says its slots itself: the display stays.
    int lastSlot = -1;
    for (const PlanInput &input : prepared->drop.inputs) {
        if (input.command && input.reason.empty())
            lastSlot = input.slot;
    }
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    drop_keep_newest_paths(prepared->drop);
    drop_give(&prepared->drop, worker);
    if (!worker->hasCommands()) {
        // Nothing to send: no job at all, and the window is Armed again.
        JobAccount account = worker->getAccount();
        account.setResult(cancelRequested ? JobResult::Stopped : JobResult::NothingToSend);
        delete worker;
        if (account.result() == JobResult::NothingToSend && prepared->unchanged > 0)
            report->showNothingChanged(account, prepared->unchanged);
        else
            report->show(account);
        slotSetControlEnabled(true);
        return;
    }
    if (prepared->kit.isEmpty())
        ui.numberDisplay->setNumber(qMin(lastSlot + 1, static_cast<int>(DropLastSlot)));
    startJob(worker, QString::fromStdString(prepared->plan.summary()), prepared->unchanged);
}
