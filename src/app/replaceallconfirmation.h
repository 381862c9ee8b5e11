#ifndef REPLACEALLCONFIRMATION_H
#define REPLACEALLCONFIRMATION_H

#include <QObject>

#include <functional>

class QWidget;

// Asks before a job replaces every slot of the sampler, once its data file is there; a
// file that is not is said instead, with the folder to put it in. The boxes are
// window-modal and do not block: the action runs once the user has said yes.
class ReplaceAllConfirmation : public QObject
{
    Q_OBJECT

public:
    explicit ReplaceAllConfirmation(QWidget *window);

    // what: the data that would replace the slots, e.g. "the preset samples".
    void ask(const QString &what, std::function<void()> onConfirmed);
    // fileName is nowhere the program looks; folder is the one to put it in.
    void tellMissing(const QString &fileName, const QString &folder);

private:
    QWidget *window;
};

#endif
