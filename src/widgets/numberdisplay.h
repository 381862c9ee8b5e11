#ifndef NUMBERDISPLAY_H
#define NUMBERDISPLAY_H

#include "ui_numberdisplay.h"

#include <QWidget>

// The sample-slot selector: a two-digit display stepped by 10 (left arrows), by 1
// (right arrows) and by the mouse wheel. The number never leaves 0..99.
class NumberDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit NumberDisplay(QWidget *parent = nullptr);

    int number() const;

signals:
    // The number shown changed, by a step or by setNumber.
    void signalNumberChanged(int number);

public slots:
    void setNumber(int number);
    // Hides QWidget::setEnabled so that the arrows follow the display.
    void setEnabled(bool en);
    void slotUp(int n);
    void slotDown(int n);

private slots:
    void slot10up();
    void slot10down();
    void slot1up();
    void slot1down();

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    static int fit(int value, int lower, int upper);

    Ui_NumberDisplay ui;
    int minimum;
    int maximum;
};

#endif
