#include "memoryquestion.h"

#include "plan/plan.h"

#include <QMessageBox>
#include <QPushButton>

MemoryQuestion::Answer MemoryQuestion::ask(QWidget *parent, const Plan &plan)
{
    QString question = tr("%1\nThe transfer takes %2.")
                           .arg(QString::fromStdString(plan.memoryWarning()),
                                QString::fromStdString(plan_format_time(plan.transferSeconds())));
    if (plan.fitRate)
        question += tr(" Fit at %1 Hz resamples them to that rate for this drop only; the Fitting panel stays as it is.")
                        .arg(plan.fitRate);
    question += tr("\nThe sampler may not hold them all. Send anyway?");
    QMessageBox box(QMessageBox::Question, tr("Sampler memory"), question, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("memoryQuestion"));
    box.button(QMessageBox::Yes)->setText(tr("Send anyway"));
    box.button(QMessageBox::No)->setText(tr("Don't send"));
    QPushButton *fit = nullptr;
    if (plan.fitRate) {
        fit = box.addButton(tr("Fit at %1 Hz").arg(plan.fitRate), QMessageBox::AcceptRole);
        fit->setObjectName(QStringLiteral("fitAtRate"));
    }
    if (fit)
        box.setDefaultButton(fit);
    else
        box.setDefaultButton(QMessageBox::No);
    box.exec();
    if (fit && box.clickedButton() == fit)
        return FitAtRate;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? SendAnyway : DontSend;
}
