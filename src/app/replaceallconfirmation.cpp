/*
 * Shows two window-modal message boxes over the main window: one that must be confirmed before
 * every slot is replaced, and one that says a data file is missing. Both are created on the heap
 * and delete themselves when closed, so neither call waits for the user.
 */
#include "replaceallconfirmation.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

ReplaceAllConfirmation::ReplaceAllConfirmation(QWidget *window) : QObject(window), window(window)
{
}

void ReplaceAllConfirmation::ask(const QString &what, std::function<void()> onConfirmed)
{
    QMessageBox *box = new QMessageBox(QMessageBox::Warning, tr("Replace every slot?"),
                                       tr("This replaces all 100 slots of the sampler (0 to 99) with %1. "
                                          "The samples in the sampler now are lost.")
                                           .arg(what),
                                       QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("replaceAllConfirmation"));
    QPushButton *replace = box->addButton(tr("Replace all slots"), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("replaceAllSlots"));
    // Cancel is the default, so pressing Enter alone never replaces the sampler's samples.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The action runs only for the replace button; Cancel or closing the box runs nothing. The
    // lambda holds its own copy of the callback, which outlives this call.
    connect(box, &QMessageBox::buttonClicked, this, [replace, onConfirmed](QAbstractButton *clicked) {
        if (clicked == replace)
            onConfirmed();
    });
    // open() returns at once; the answer arrives later through buttonClicked.
    box->open();
}

void ReplaceAllConfirmation::tellMissing(const QString &fileName, const QString &folder)
{
    QMessageBox *box = new QMessageBox(QMessageBox::Information, tr("Data file missing"),
                                       tr("%1 is not there, so nothing was sent. Put it in %2 and press the "
                                          "button again.")
                                           .arg(fileName, QDir::toNativeSeparators(folder)),
                                       QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("dataFileMissing"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
