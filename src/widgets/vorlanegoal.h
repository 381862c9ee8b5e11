#ifndef VORLANEGOAL_H
#define VORLANEGOAL_H

#include "ui_vorlanegoal.h"

#include <QIcon>
#include <QPoint>
#include <QWidget>

// A goal picture that lights up under the pointer, with a ball that follows it.
class VorlaneGoal : public QWidget
{
    Q_OBJECT

public:
    explicit VorlaneGoal(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    enum State { Outside = 0, Hover = 1, Held = 2 };

    Ui_VorlaneGoal ui;
    // Indexed by the state: the dimmed goal outside and while a button is held, the
    // bright goal while the pointer merely hovers; [3] is the ball.
    QIcon images[4];
    int state;
    QPoint ballPosition;
};

#endif
