/*
 * Draws a goal picture chosen by a pointer state that enter, leave, press and release set, plus a
 * ball centred on the last pointer position while the pointer is inside; every handler repaints at
 * once.
 */
#include "vorlanegoal.h"

#include <QMouseEvent>
#include <QPainter>

VorlaneGoal::VorlaneGoal(QWidget *parent)
    : QWidget(parent)
    , state(Outside)
{
    ui.setupUi(this);
    // Without tracking, move events come only while a button is held, so the ball would stop while
    // hovering.
    setMouseTracking(true);
    images[0].addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/vorlane-goal-hover.png")));
    images[1].addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/vorlane-goal.png")));
    images[2].addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/vorlane-goal-hover.png")));
    images[3].addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/vorlane.png")));
}

void VorlaneGoal::mousePressEvent(QMouseEvent *)
{
    state = Held;
    repaint();
}

void VorlaneGoal::mouseReleaseEvent(QMouseEvent *)
{
    state = Hover;
    repaint();
}

void VorlaneGoal::mouseMoveEvent(QMouseEvent *event)
{
    ballPosition = event->localPos().toPoint();
    repaint();
}

void VorlaneGoal::enterEvent(QEvent *)
{
    state = Hover;
    repaint();
}

void VorlaneGoal::leaveEvent(QEvent *)
{
    state = Outside;
    repaint();
}

void VorlaneGoal::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    images[state].paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    if (state != Outside) {
        // The corners are inclusive: a pointer at (200, 120) gives (150, 70) to (249, 169), a 100
        // by 100 square.
        const QRect ball(ballPosition - QPoint(50, 50), ballPosition + QPoint(49, 49));
        images[3].paint(&painter, ball, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
}
