#ifndef RESTYLE_H
#define RESTYLE_H

#include <QStyle>
#include <QVariant>
#include <QWidget>

// The style sheet draws some widgets by the value of a property of theirs ("warning",
// "state"); a new value shows once the widget is polished again.
inline void restyle(QWidget *widget, const char *property, const QVariant &value)
{
    if (widget->property(property) == value)
        return;
    widget->setProperty(property, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

#endif
