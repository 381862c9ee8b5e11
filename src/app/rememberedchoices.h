#ifndef REMEMBEREDCHOICES_H
#define REMEMBEREDCHOICES_H

class NumberDisplay;
class QComboBox;

// The slot on the display and the pre-processing mode, kept from one run of the
// program to the next in the application's settings (QSettings without arguments).
class RememberedChoices
{
public:
    // Restores the choices of the last run into the two controls.
    RememberedChoices(NumberDisplay *slot, QComboBox *mode);

    // Keeps what the controls show now.
    void save() const;

private:
    NumberDisplay *slot;
    QComboBox *mode;
};

#endif
