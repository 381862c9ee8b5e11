#ifndef AUDITIONPLAYER_H
#define AUDITIONPLAYER_H

#include "kit/kit.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

// Plays a sound file as the sampler would hold it (audition.h) through a monitor output,
// off the GUI thread: the preparation takes a moment and the playing as long as the
// sample. One audition at a time: a new one stops the one before. It never sends the
// data signal and never changes the record.
class AuditionPlayer : public QObject
{
    Q_OBJECT

public:
    explicit AuditionPlayer(QObject *parent = nullptr);
    ~AuditionPlayer() override;

public slots:
    // Hears item.file with its mode, fitting and depth through `device` ("" for the
    // system's default output).
    void play(const KitSlot &item, const QString &device);
    // Stops what is heard at once.
    void stop();

signals:
    // What is being heard: "Hearing kick.wav: 0.52 s at 22050 Hz, 12 bits".
    void signalHearing(const QString &what);
    // The audition is over: played to its end or stopped (why empty), or why it could
    // not be heard.
    void signalHeard(const QString &why);

private:
    std::thread worker;
    std::atomic<bool> stopRequested{false};
};

#endif
