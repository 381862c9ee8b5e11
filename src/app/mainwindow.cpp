#include "mainwindow.h"

#include "fitsettings.h"
#include "commands/commands.h"
#include "commands/process_thread.h"
#include "commands/tempfile.h"
#include "importer/importer.h"
#include "loadingoverlay.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

const int kVersionMajor = 0;
const int kVersionMinor = 7;
const int kVersionPatch = 0;

const char kWebsite[] = "https://vorlane.org/";

// The most URLs one drop may carry: one per slot.
const int kMaxDroppedUrls = 100;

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

    connect(this, &MainWindow::signalOutputWarning, this, &MainWindow::slotOutputWarning);

    preparer = new DropPreparer;
    preparer->moveToThread(&preparerThread);
    connect(preparer, &DropPreparer::signalPreparing, this, &MainWindow::slotDropPreparing);
    connect(preparer, &DropPreparer::signalPrepared, this, &MainWindow::slotDropPrepared);
    preparerThread.start();

    slotSetControlEnabled(true);
    slotSafetySwitchStateChanged(ui.checkBoxTransport->checkState());
}


MainWindow::~MainWindow()
{
    // The job's thread calls into this object until its transport has ended: stop the
    // transport and let the job finish before the engines go away.
    if (job) {
        cancelRequested = true;
        job->wait();
    }
    // A drop being prepared is finished and released; nothing receives it any more.
    preparerThread.quit();
    preparerThread.wait();
    delete preparer;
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
    ui.labelVersion->setText(QStringLiteral("Version %1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionPatch));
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
    switch (type) {
    case HintTurnSwitchOn:
        ui.labelGlobalHint->setText(tr("Turn the transport enable switch on."));
        break;
    case HintDropFiles:
        ui.labelGlobalHint->setText(tr("Drop your WAV files here to transport."));
        break;
    default:
        ui.labelGlobalHint->setText(QString());
        break;
    }
}

bool MainWindow::isValidFile(const QString &path)
{
    return importer_accepts_name(path.toUtf8().constData()) != 0;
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
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebsite), QUrl::TolerantMode));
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
    startJob(worker, tr("Nothing could be converted."));
}

void MainWindow::slotLoadEmpty()
{
    if (!isControlEnabled())
        return;
    cancelRequested = false;
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    worker->add(new CommandLoadEmpty());
    startJob(worker, tr("Data file missing or unusable."));
}

void MainWindow::slotLoadPreset()
{
    if (!isControlEnabled())
        return;
    cancelRequested = false;
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    worker->add(new CommandLoadPreset());
    startJob(worker, tr("Data file missing or unusable."));
}

void MainWindow::startJob(ProcessThread *worker, const QString &nothingConverted, const QString &summary)
{
    // Busy at once: the converter and the transporter serve one job at a time, and the
    // job's own first report comes only later, from its thread.
    slotSetControlEnabled(false);
    // Read here, on the GUI thread, before the job's thread starts and reads it.
    setOutputDevice(fitSettings->outputDevice().toStdString());
    jobNothingConverted = nothingConverted;
    jobSummary = summary;
    jobTransportStarted = false;
    jobTransportFinished = false;

    QThread *thread = new QThread(nullptr);
    job = thread;
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, this, [this, thread] { jobEnded(thread); });
    thread->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(worker, "run", Qt::AutoConnection);
}

void MainWindow::jobEnded(QThread *thread)
{
    // A job whose transport ended has already made the window Armed, and a later job
    // may be running by now.
    if (thread != job)
        return;
    job = nullptr;
    if (!jobTransportStarted) {
        slotTransportClear();
        ui.progressBarStatusConvert->setValue(0);
        ui.progressBarStatusConvert->setFormat(jobNothingConverted);
    } else if (!jobTransportFinished) {
        ui.progressBarStatusTransport->setValue(0);
        ui.progressBarStatusTransport->setFormat(tr("Audio output could not be opened."));
    }
    slotSetControlEnabled(true);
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
    ui.comboBoxPreProcessor->setEnabled(enable);
    ui.pushButtonFitSettings->setEnabled(enable);
    ui.pushButtonCancel->setEnabled(!enable);
}

void MainWindow::slotSafetySwitchStateChanged(int state)
{
    ui.pushButtonEraseSample->setEnabled(state != Qt::Unchecked);
    ui.pushButtonLoadEmpty->setEnabled(state != Qt::Unchecked);
    ui.pushButtonLoadPreset->setEnabled(state != Qt::Unchecked);
    updateGlobalHint(state != Qt::Unchecked ? HintDropFiles : HintTurnSwitchOn);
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
    jobTransportStarted = true;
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

void MainWindow::slotTransportFinished()
{
    jobTransportFinished = true;
    ui.progressBarStatusTransport->setValue(100);
    ui.progressBarStatusTransport->setFormat(tr("Transported."));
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

void MainWindow::transporterStarted()
{
    // Asked on the job's thread: the first question to the audio system can take a while.
    emit signalOutputWarning(QString::fromStdString(outputWarning(checkOutput(outputDevice()))));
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
    if (urls.size() > kMaxDroppedUrls)
        return;
    cancelRequested = false;
    ui.numberDisplay->slotUp(urls.size());

    QStringList files;
    bool anyFile = false;
    for (const QUrl &url : urls) {
        files << url.toLocalFile();
        anyFile = anyFile || isValidFile(files.last());
    }
    if (!anyFile) {
        // Nothing to send: no job at all, and the window stays Armed.
        slotTransportClear();
        ui.progressBarStatusConvert->setValue(0);
        ui.progressBarStatusConvert->setFormat(tr("No sound file in the drop."));
        return;
    }
    // Busy from the drop on; the job starts once the files are prepared and planned.
    slotSetControlEnabled(false);
    slotTransportClear();
    slotDropPreparing(0, files.size());
    const int preProcessor = ui.comboBoxPreProcessor->currentIndex();
    const qulonglong memory = fitSettings->memoryBytes();
    const IMPORTER_FIT fit = fitSettings->fit();
    DropPreparer *target = preparer;
    QMetaObject::invokeMethod(
        preparer,
        [target, files, slot, preProcessor, fit, memory] { target->prepare(files, slot, preProcessor, fit, memory); },
        Qt::QueuedConnection);
}

void MainWindow::slotDropPreparing(int done, int total)
{
    ui.progressBarStatusConvert->setValue(percentage(done, total));
    ui.progressBarStatusConvert->setFormat(tr("Preparing... %p%"));
}

void MainWindow::slotDropPrepared(std::shared_ptr<DropJob> prepared)
{
    if (!prepared->plan.fits() && !confirmOverMemory(prepared->plan)) {
        ui.progressBarStatusConvert->setValue(0);
        ui.progressBarStatusConvert->setFormat(tr("Not sent: more than the sampler's memory."));
        slotSetControlEnabled(true);
        return;
    }
    ProcessThread *worker = new ProcessThread(nullptr, this, this);
    for (Command *command : prepared->drop.commands)
        worker->add(command);
    prepared->drop.commands.clear();
    startJob(worker, tr("No sound file could be read."), QString::fromStdString(prepared->plan.summary()));
}

bool MainWindow::confirmOverMemory(const Plan &plan)
{
    const QString question = tr("%1\nThe sampler may not hold them all. Send anyway?")
                                 .arg(QString::fromStdString(plan.memoryWarning()));
    return QMessageBox::question(this, tr("Sampler memory"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::slotOutputWarning(const QString &warning)
{
    if (warning.isEmpty())
        updateGlobalHint(ui.checkBoxTransport->checkState() != Qt::Unchecked ? HintDropFiles : HintTurnSwitchOn);
    else
        ui.labelGlobalHint->setText(warning);
}
