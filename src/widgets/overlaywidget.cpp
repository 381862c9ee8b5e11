/*
 * Keeps a mouse-transparent widget on top of its parent's other children and as large as the
 * parent, by filtering the parent's events: each added child raises it again and each resize is
 * copied.
 */
#include "overlaywidget.h"

#include <QEvent>
#include <QResizeEvent>

OverlayWidget::OverlayWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followParent();
}

void OverlayWidget::followParent()
{
    if (!parent())
        return;
    parent()->installEventFilter(this);
    raise();
}

bool OverlayWidget::event(QEvent *event)
{
    // The filter leaves the old parent before the change, and ParentChange then installs it on the
    // new one.
    if (event->type() == QEvent::ParentAboutToChange) {
        if (parent())
            parent()->removeEventFilter(this);
    } else if (event->type() == QEvent::ParentChange) {
        followParent();
    }
    return QWidget::event(event);
}

bool OverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::ChildAdded)
            raise();
        else if (event->type() == QEvent::Resize)
            resize(static_cast<QResizeEvent *>(event)->size());
    }
    return QWidget::eventFilter(watched, event);
}
