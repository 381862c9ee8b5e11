#ifndef LOADINGOVERLAY_H
#define LOADINGOVERLAY_H

#include "overlaywidget.h"

#include <QIcon>

// The start-up safety notice, drawn over the whole window.
class LoadingOverlay : public OverlayWidget
{
    Q_OBJECT

public:
    explicit LoadingOverlay(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon picture;
};

#endif
