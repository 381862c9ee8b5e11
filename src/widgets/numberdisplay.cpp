#include "numberdisplay.h"

#include <QWheelEvent>

NumberDisplay::NumberDisplay(QWidget *parent)
    : QWidget(parent)
{
    minimum = 0;
    maximum = 99;
    ui.setupUi(this);

    // pressed() together with the buttons' auto-repeat steps at once and then keeps
    // stepping while a button is held.
    connect(ui.pushButton10up, &QPushButton::pressed, this, &NumberDisplay::slot10up);
    connect(ui.pushButton10down, &QPushButton::pressed, this, &NumberDisplay::slot10down);
    connect(ui.pushButton1up, &QPushButton::pressed, this, &NumberDisplay::slot1up);
    connect(ui.pushButton1down, &QPushButton::pressed, this, &NumberDisplay::slot1down);
}

int NumberDisplay::number() const
{
    return ui.lcdNumber->intValue();
}

void NumberDisplay::setNumber(int number)
{
    const int shown = fit(number, minimum, maximum);
    if (shown == ui.lcdNumber->intValue())
        return;
    ui.lcdNumber->display(shown);
    emit signalNumberChanged(shown);
}

void NumberDisplay::setEnabled(bool en)
{
    ui.lcdNumber->setEnabled(en);
    ui.pushButton10up->setEnabled(en);
    ui.pushButton10down->setEnabled(en);
    ui.pushButton1up->setEnabled(en);
    ui.pushButton1down->setEnabled(en);
    QWidget::setEnabled(en);
}

void NumberDisplay::slotUp(int n)
{
    // In 64 bits, so that a huge step saturates instead of wrapping around.
    setNumber(static_cast<int>(qBound<qint64>(minimum, qint64(number()) + n, maximum)));
}

void NumberDisplay::slotDown(int n)
{
    setNumber(static_cast<int>(qBound<qint64>(minimum, qint64(number()) - n, maximum)));
}

void NumberDisplay::slot10up()
{
    slotUp(10);
}

void NumberDisplay::slot10down()
{
    slotDown(10);
}

void NumberDisplay::slot1up()
{
    slotUp(1);
}

void NumberDisplay::slot1down()
{
    slotDown(1);
}

void NumberDisplay::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!isEnabled())
        return;
    // One event is one step, however far the wheel turned.
    if (event->angleDelta().y() > 0)
        slotUp(1);
    else
        slotDown(1);
}

int NumberDisplay::fit(int value, int lower, int upper)
{
    return qMin(qMax(value, lower), upper);
}
