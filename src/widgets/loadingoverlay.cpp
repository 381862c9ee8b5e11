/*
 * Draws one resource image centred within the widget's rectangle on a translucent background, so
 * the widgets beneath show around it.
 */
#include "loadingoverlay.h"

#include <QPainter>

LoadingOverlay::LoadingOverlay(QWidget *parent)
    : OverlayWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    picture.addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/body-hint.png")));
}

void LoadingOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    picture.paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
