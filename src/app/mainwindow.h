#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "ui_mainwindow.h"

#include "job/job_account.h"
#include "droppreparer.h"

#include "converter/converter.h"
#include "jobreport.h"
#include "rememberedchoices.h"
#include "samplerstatus.h"
#include "transporter/transporter.h"

#include <QFileSystemWatcher>
#include <QMainWindow>
#include <QPoint>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AuditionPlayer;
class FitSettings;
class ProcessThread;
class QThread;
class ReplaceAllConfirmation;

// The whole program: a window made to look like a piece of hardware, and at the same
// time the conversion and playback engine whose listener operations drive it.
// A job (drop, erase, load empty, load preset) runs on a thread of its own; the
// listener operations run there and only emit signals, which reach the window's slots
// queued on the GUI thread.
class MainWindow : public QMainWindow, public Converter, public Transporter
{
    Q_OBJECT

public:
    enum HintMessageType { HintTurnSwitchOn = 0, HintDropFiles = 1 };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void convertStarted() override;
    void convertProgress(int current, int total) override;
    void convertFinished() override;
    bool convertCancelled() override;
    void transporterStarted() override;
    bool transporterProgress(int position, int lastPosition, int elapsedSeconds,
                             int totalSeconds) override;
    void transporterFinished() override;
    bool transporterCancelled() override;

    static bool isValidFile(const QString &path);
    static void convertTime(int time, int &hours, int &minutes, int &seconds);

signals:
    void signalSetControlEnabled(bool enable);
    void signalConvertStarted();
    void signalConvertProgress(int percentage);
    void signalConvertFinished();
    void signalTransportStarted();
    void signalTransportProgress(int percentage, int remaining_time_in_seconds);
    void signalTransportFinished();

public slots:
    void MinimizeWindow();
    void MaximizeWindow();
    void CloseWindow();

private slots:
    void slotVisitWebsite();
    void slotSampleErase();
    void slotLoadEmpty();
    void slotLoadPreset();
    void slotCancelRequest();
    void slotCancelReset();
    void slotSetControlEnabled(bool enable);
    void slotConvertStarted();
    void slotConvertProgress(int percentage);
    void slotConvertFinished();
    void slotConvertClear();
    void slotTransportStarted();
    void slotTransportProgress(int percentage, int remaining_time_in_seconds);
    void slotTransportFinished();
    void slotTransportClear();
    void slotSafetySwitchStateChanged(int state);
    void slotDropPreparing(int done, int total);
    void slotDropPrepared(std::shared_ptr<DropJob> job);
    void slotFittingChanged();
    void slotJobAccount(const JobAccount &account);
    // Another send plays into the sampler: this window's job waits for it.
    void slotWaitingForSampler(const QString &holder);
    // A file dropped onto the fitting panel: heard as the sampler would hold it.
    void slotAudition(const QString &file);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setupBackgroundImage();
    void setupVersionNumber();
    void setupHintMessage();
    bool isControlEnabled() const;
    void updateGlobalHint(const HintMessageType &type);
    template <class LoadCommand> bool dataFileThere();
    template <class LoadCommand> void startLoad();
    void showOutputCheck();
    void showHintWarning(const QString &text, const QString &tip);
    void showRecord();
    void watchRecord();
    void endWaitingForSampler();
    // What the preparer's thread is to do with the memory figure and the record.
    using Preparation = std::function<void(DropPreparer *, qulonglong memoryBytes, uint32_t within,
                                           const SamplerRecord &record,
                                           const std::atomic<bool> *cancel)>;
    void startPreparing(int files, const Preparation &prepare);
    void prepareItems(const std::vector<DropItem> &items, const QString &kit, uint32_t within);
    void startJob(ProcessThread *worker, const QString &summary = QString(), int unchanged = 0);
    void jobEnded(QThread *thread);

    Ui_MainWindow ui;
    FitSettings *fitSettings;
    AuditionPlayer *auditionPlayer;
    bool controlEnabled;
    // Written on the GUI thread, read by the job's thread at each transport report.
    std::atomic<bool> cancelRequested;
    bool dragging;
    QPoint dragOffset;

    // The latest job's thread. The window is Busy from the moment a job starts; a
    // transport's end makes it Armed again, and so does the job's account.
    QThread *job = nullptr;
    // The plan in short, shown on the transport bar until the transport reports.
    QString jobSummary;
    // The slots of the job's kit left out as unchanged, for its account.
    int jobUnchanged = 0;

    // Drops are prepared here, off the GUI thread, one at a time (the window is Busy
    // from the drop on).
    QThread preparerThread;
    DropPreparer *preparer;
    std::unique_ptr<JobReport> report;
    std::unique_ptr<SamplerStatus> sampler;
    QFileSystemWatcher *recordWatcher = nullptr;
    QTimer *recordSettle = nullptr;
    // The hint line says that a job waits for another send.
    bool waitingForSampler = false;
    std::unique_ptr<RememberedChoices> choices;
    ReplaceAllConfirmation *confirmation;
};

#endif
