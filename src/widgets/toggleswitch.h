#ifndef TOGGLESWITCH_H
#define TOGGLESWITCH_H

#include "ui_toggleswitch.h"

#include <QCheckBox>
#include <QIcon>

// The transport switch: a check box drawn as a lever that flips on a mouse press.
class ToggleSwitch : public QCheckBox
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon imageOn;
    QIcon imageOff;
    QIcon imageOnDisabled;
    QIcon imageOffDisabled;
    Ui_ToggleSwitch ui;
};

#endif
