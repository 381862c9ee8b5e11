#ifndef FITSETTINGS_H
#define FITSETTINGS_H

#include "ui_fitsettings.h"

#include "importer/importer.h"

#include <QPair>
#include <QVector>
#include <QWidget>

// The fitting steps every dropped file takes (channel, trim, normalize, rate), chosen
// on a small panel over the faceplate and remembered across runs under "fit/" in the
// application's settings; with them how jobs are sent: the output played through and
// the sampler's memory figure, under "output/" and "sampler/". Each change is stored at
// once.
class FitSettings : public QWidget
{
    Q_OBJECT

public:
    explicit FitSettings(QWidget *parent = nullptr);

    // The steps as chosen now.
    ImporterFit fit() const;
    // The steps that are on, in short for the faceplate ("Fitting: 22050 Hz · trim
    // −60 dB"; "" when none is), and in words for its tooltip.
    QString summary() const;
    QString description() const;
    // The output as the transporter takes it: "" for the system's default, else a name.
    QString outputDevice() const;
    qulonglong memoryBytes() const;

public slots:
    void slotToggle();

signals:
    // A choice changed (and was stored).
    void signalChanged();

private slots:
    void slotStore();

private:
    QVector<QPair<QString, QString>> activeSteps() const;
    void restore();
    // The outputs there are now, the chosen one kept (or kept as missing).
    void listOutputs();

    Ui_FitSettings ui;
};

#endif
