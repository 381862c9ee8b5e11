/*
 * Runs one audition at a time on a worker thread. play first stops and joins any earlier worker,
 * then starts a thread that prepares the sample, announces it and plays it, passing stopRequested
 * to both steps so that stop can cut either short. The outcome leaves as signals: signalHearing
 * once playing starts, then signalHeard with an empty text for an end or a stop, or with a reason
 * for a failure.
 */
#include "auditionplayer.h"

#include "audition/audition.h"

#include <QFileInfo>

AuditionPlayer::AuditionPlayer(QObject *parent) : QObject(parent) {}

AuditionPlayer::~AuditionPlayer()
{
    stop();
}

void AuditionPlayer::stop()
{
    if (!worker.joinable())
        return;
    // Set before the join so that the worker sees it and returns, then cleared so that the next
    // worker does not start already stopped.
    stopRequested = true;
    worker.join();
    stopRequested = false;
    // Said here, on the caller's thread, so that it comes before what a next audition says.
    emit signalHeard(QString());
}

void AuditionPlayer::play(const KitSlot &item, const QString &device)
{
    stop();
    // The worker only emits: the signals reach the window's thread queued.
    worker = std::thread([this, item, device] {
        AuditionSample sample;
        const AuditionResult prepared = audition_prepare(item, &sample, &stopRequested);
        // A stopped preparation emits nothing here; stop emits the empty signalHeard itself, as it
        // does for a stopped playing below.
        if (prepared == AUDITION_STOPPED)
            return;
        const QString name = QFileInfo(QString::fromStdString(item.file)).fileName();
        if (prepared == AUDITION_ERROR_PREPARE) {
            emit signalHeard(tr("%1 cannot be heard: %2").arg(name, QString::fromStdString(sample.failure)));
            return;
        }
        if (prepared != AUDITION_OK) {
            emit signalHeard(tr("%1: %2").arg(name, QString::fromLatin1(audition_result_text(prepared))));
            return;
        }
        emit signalHearing(tr("Hearing %1: %2 s at %3 Hz, %4 bits")
                               .arg(name)
                               .arg(static_cast<double>(sample.samples.size()) / sample.sampleRate, 0, 'f', 2)
                               .arg(sample.sampleRate)
                               .arg(item.bits));
        const AuditionResult played = audition_play(sample, device.toStdString(), &stopRequested);
        if (played != AUDITION_STOPPED)
            emit signalHeard(played == AUDITION_OK ? QString()
                                                   : tr("%1: %2").arg(name, QString::fromLatin1(audition_result_text(played))));
    });
}
