/*
 * Decides whether a drop's plan needs a question, then asks it in a modal box whose text and
 * buttons follow the plan: its memory and time warnings, the transfer time when it keeps to the
 * budget, and one extra button for each fit the plan offers. The button pressed becomes the
 * answer.
 */
#include "memoryquestion.h"

#include "plan/plan.h"

#include <QMessageBox>
#include <QPushButton>

bool MemoryQuestion::needed(const Plan &plan)
{
    // True when either budget is exceeded; a plan within both is sent without asking.
    return !plan.fits() || !plan.fitsTime();
}

MemoryQuestion::Answer MemoryQuestion::ask(QWidget *parent, const Plan &plan)
{
    QStringList warnings;
    if (!plan.fits())
        warnings << QString::fromStdString(plan.memoryWarning());
    if (!plan.fitsTime())
        warnings << QString::fromStdString(plan.timeWarning());
    QString question = warnings.join(QLatin1Char('\n'));
    // The transfer time is added only when it keeps to the budget; otherwise the time warning
    // stands alone.
    if (plan.fitsTime())
        question += tr("\nThe transfer takes %1.").arg(QString::fromStdString(plan_format_time(plan.transferSeconds())));
    if (plan.fitRate)
        question += tr(" Fit at %1 Hz resamples them to that rate for this drop only; the Fitting panel stays as it is.")
                        .arg(plan.fitRate);
    if (plan.fitBits)
        question += tr(" Send at %1 bits compresses them to that depth for this drop only.").arg(plan.fitBits);
    question += plan.fits() ? tr("\nSend anyway?") : tr("\nThe sampler may not hold them all. Send anyway?");
    // The title speaks of memory whenever memory is over, and of the time budget only when time
    // alone is over.
    QMessageBox box(QMessageBox::Question, plan.fits() ? tr("Time budget") : tr("Sampler memory"), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("memoryQuestion"));
    box.button(QMessageBox::Yes)->setText(tr("Send anyway"));
    box.button(QMessageBox::No)->setText(tr("Don't send"));
    QPushButton *fit = nullptr;
    if (plan.fitRate) {
        fit = box.addButton(tr("Fit at %1 Hz").arg(plan.fitRate), QMessageBox::AcceptRole);
        fit->setObjectName(QStringLiteral("fitAtRate"));
    }
    QPushButton *depth = nullptr;
    if (plan.fitBits) {
        // Frames divided by the stream rate give the playing time at the smaller depth, which is
        // shown on the button.
        const double seconds = static_cast<double>(plan.fitBitsFrames) / SignalStreamRate;
        depth = box.addButton(tr("Send at %1 bits (%2)").arg(plan.fitBits).arg(QString::fromStdString(plan_format_time(seconds))),
                              QMessageBox::AcceptRole);
        depth->setObjectName(QStringLiteral("fitAtBits"));
    }
    // What mends the memory comes first: the depth changes only the time.
    if (fit && !plan.fits())
        box.setDefaultButton(fit);
    else if (depth)
        box.setDefaultButton(depth);
    else if (fit)
        box.setDefaultButton(fit);
    else
        box.setDefaultButton(QMessageBox::No);
    // exec blocks until a button is pressed or the box is closed.
    box.exec();
    if (fit && box.clickedButton() == fit)
        return FitAtRate;
    if (depth && box.clickedButton() == depth)
        return FitAtBits;
    // Pressing Don't send, or closing the box without pressing a button, gives DontSend.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? SendAnyway : DontSend;
}
