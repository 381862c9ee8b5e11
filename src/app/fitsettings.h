#ifndef FITSETTINGS_H
#define FITSETTINGS_H

#include "ui_fitsettings.h"

#include "importer/importer.h"

#include <QWidget>

// The fitting steps every dropped file takes (channel, trim, normalize, rate), chosen
// on a small panel over the faceplate and remembered across runs under "fit/" in the
// application's settings. Each change is stored at once.
class FitSettings : public QWidget
{
    Q_OBJECT

public:
    explicit FitSettings(QWidget *parent = nullptr);

    // The steps as chosen now.
    IMPORTER_FIT fit() const;

public slots:
    void slotToggle();

private slots:
    void slotStore();

private:
    void restore();

    Ui_FitSettings ui;
};

#endif
