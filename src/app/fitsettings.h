#ifndef FITSETTINGS_H
#define FITSETTINGS_H

#include "ui_fitsettings.h"

#include "importer/importer.h"

#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

// The fitting steps every dropped file takes (channel, trim, normalize, rate) and the
// depth it is compressed to on the way, chosen on a small panel over the faceplate and
// remembered across runs under "fit/" in the application's settings; with them how jobs
// are sent: the output played through and the time budget, under "output/", and the
// sampler's memory figure, which lives in the record of the sampler (record.h), where
// vorlane-cli reads and sets it too. Each change is stored at once. A sound file dropped
// onto the panel is to be heard first, through the monitor output chosen there (also
// remembered under "output/"), as the sampler would hold it: the panel asks for it and
// shows how it goes.
class QDragEnterEvent;
class QDropEvent;
class QMimeData;

class FitSettings : public QWidget
{
    Q_OBJECT

public:
    explicit FitSettings(QWidget *parent = nullptr);

    // The steps as chosen now.
    ImporterFit fit() const;
    // The compression depth, 8..16 bits.
    int bits() const;
    // The time budget of a transfer in seconds; 0 for none.
    uint32_t withinSeconds() const;
    // The steps that are on, in short for the faceplate ("Fitting: 22050 Hz · trim
    // −60 dB"; "" when none is), and in words for its tooltip.
    QString summary() const;
    QString description() const;
    // The output as the transporter takes it: "" for the system's default, else a name.
    QString outputDevice() const;
    // The output an audition plays through, likewise.
    QString monitorDevice() const;
    qulonglong memoryBytes() const;
    // Shows the record's memory figure (without storing it again).
    void showMemoryBytes(qulonglong memory);

public slots:
    void slotToggle();
    // What the audition is doing: `text` on the panel, and whether it can be stopped.
    void slotShowAudition(const QString &text, bool playing);

signals:
    // A choice changed (and was stored).
    void signalChanged();
    // The memory figure could not be stored in the record: why.
    void signalMemoryNotStored(const QString &why);
    // A sound file was dropped onto the panel, to be heard first.
    void signalAuditionRequested(const QString &file);
    // The Stop button of the audition was pressed.
    void signalAuditionStopRequested();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void slotStore();
    void slotStoreMemory();

private:
    QVector<QPair<QString, QString>> activeSteps() const;
    void restore();
    // The outputs there are now, the chosen one of each list kept (or kept as missing).
    void listOutputs();
    // The file of a drop that is one sound file; "" for any other drop.
    static QString droppedSoundFile(const QMimeData *data);

    Ui_FitSettings ui;
    QString auditionHint; // what the audition's line says while nothing is heard
};

#endif
