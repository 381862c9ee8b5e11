/*
 * Loads the slot number and the pre-processing index from the application's settings on
 * construction, and writes both back on save, under the two keys below.
 */
#include "rememberedchoices.h"

#include "numberdisplay.h"

#include <QComboBox>
#include <QSettings>

namespace {

const char kSlotKey[] = "slot";
const char kModeKey[] = "preProcessor";

} // namespace

RememberedChoices::RememberedChoices(NumberDisplay *slot, QComboBox *mode) : slot(slot), mode(mode)
{
    const QSettings settings;
    // The display keeps a stored slot within 0..99; an unknown mode leaves the default.
    slot->setNumber(settings.value(QString::fromLatin1(kSlotKey), slot->number()).toInt());
    const int index = settings.value(QString::fromLatin1(kModeKey), mode->currentIndex()).toInt();
    // A stored index outside the combo box's items, such as 5 when there are only 3 modes, is
    // ignored.
    if (index >= 0 && index < mode->count())
        mode->setCurrentIndex(index);
}

void RememberedChoices::save() const
{
    QSettings settings;
    settings.setValue(QString::fromLatin1(kSlotKey), slot->number());
    settings.setValue(QString::fromLatin1(kModeKey), mode->currentIndex());
}
