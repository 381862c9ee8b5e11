#ifndef REPLACEALLCONFIRMATION_H
#define REPLACEALLCONFIRMATION_H

#include <QObject>

#include <functional>

class QWidget;

// Asks before a job replaces every slot of the sampler. The question is a window-modal
// box that does not block: the action runs once the user has said yes.
class ReplaceAllConfirmation : public QObject
{
    Q_OBJECT

public:
    explicit ReplaceAllConfirmation(QWidget *window);

    // what: the data that would replace the slots, e.g. "the preset samples".
    void ask(const QString &what, std::function<void()> onConfirmed);

private:
    QWidget *window;
};

#endif
