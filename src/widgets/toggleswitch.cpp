#include "toggleswitch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QCheckBox(parent)
{
    ui.setupUi(this);
    imageOn.addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/toggleswitch-on.png")));
    imageOff.addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/toggleswitch-off.png")));
    imageOnDisabled.addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/toggleswitch-on-disabled.png")));
    imageOffDisabled.addPixmap(QPixmap(QStringLiteral(":/Quarrent/Resources/toggleswitch-off-disabled.png")));
}

void ToggleSwitch::mousePressEvent(QMouseEvent *)
{
    // Flipped at the press like a real lever; the check box never goes down, so it
    // emits no pressed, released or clicked signal.
    setChecked(!isChecked());
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const QIcon &image = isChecked() ? (isEnabled() ? imageOn : imageOnDisabled)
                                     : (isEnabled() ? imageOff : imageOffDisabled);
    QPainter painter(this);
    image.paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}
