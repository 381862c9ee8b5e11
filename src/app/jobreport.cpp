#include "jobreport.h"

#include "drop/changed.h"
#include "restyle.h"

#include <QProgressBar>

JobReport::JobReport(QProgressBar *convertBar, QProgressBar *transportBar)
    : convertBar(convertBar)
    , transportBar(transportBar)
    , convertHelp(convertBar->toolTip())
    , transportHelp(transportBar->toolTip())
{
}

void JobReport::clear()
{
    setWarning(convertBar, false);
    setWarning(transportBar, false);
    convertBar->setToolTip(convertHelp);
    transportBar->setToolTip(transportHelp);
}

void JobReport::show(const JobAccount &account, int unchanged)
{
    const QString outcome = QCoreApplication::translate("JobResult", job_result_text(account.result()));
    switch (account.result()) {
    case JobResult::Done:
        transportBar->setValue(100);
        if (account.leftOutCount() > 0) {
            transportBar->setFormat(tr("Sent %1 of %2: %3 not sent")
                                        .arg(account.sentCount())
                                        .arg(account.entries().size())
                                        .arg(account.leftOutCount()));
            setWarning(transportBar, true);
        } else {
            transportBar->setFormat(outcome);
        }
        break;
    case JobResult::Stopped:
    case JobResult::OutputRanDry:
    case JobResult::OutputStopped:
        // The bar keeps how far the transport came: a stopped job is not a sent one.
        transportBar->setFormat(outcome);
        setWarning(transportBar, true);
        break;
    case JobResult::StreamNotLoaded:
    case JobResult::AudioOutputNotOpened:
        transportBar->setValue(0);
        transportBar->setFormat(outcome);
        setWarning(transportBar, true);
        break;
    default:
        transportBar->setValue(0);
        transportBar->setFormat(QString());
        convertBar->setValue(0);
        convertBar->setFormat(outcome);
        setWarning(convertBar, true);
        break;
    }
    showAccount(account, unchanged);
}

void JobReport::showNothingChanged(const JobAccount &account, int unchanged)
{
    transportBar->setValue(0);
    transportBar->setFormat(QString());
    convertBar->setValue(0);
    // The files that could not be prepared are still not on the sampler.
    const int leftOut = account.leftOutCount();
    convertBar->setFormat(leftOut > 0 ? tr("Nothing changed: %1 not sent").arg(leftOut) : tr("Nothing changed."));
    setWarning(convertBar, leftOut > 0);
    showAccount(account, unchanged);
}

void JobReport::showKitNotRead(const QString &reason)
{
    transportBar->setValue(0);
    transportBar->setFormat(QString());
    convertBar->setValue(0);
    convertBar->setFormat(tr("Kit not read: nothing sent."));
    setWarning(convertBar, true);
    showTip(reason);
}

// The list goes where the user looks for it: the bars' tooltip.
void JobReport::showAccount(const JobAccount &account, int unchanged)
{
    QStringList lines;
    // An output that ran dry or stopped says where, and what to send again.
    if (account.result() == JobResult::OutputRanDry || account.result() == JobResult::OutputStopped)
        lines << QString::fromStdString(account.failure());
    for (const JobAccount::Entry &entry : account.entries())
        lines << QString::fromStdString(JobAccount::line(entry, account.writtenOnly()));
    if (unchanged > 0)
        lines << QString::fromStdString(drop_unchanged_line(unchanged));
    if (!lines.isEmpty())
        showTip(lines.join(QLatin1Char('\n')));
}

void JobReport::showTip(const QString &tip)
{
    convertBar->setToolTip(tip);
    transportBar->setToolTip(tip);
}

// The style sheet draws a bar whose "warning" property is true in the warning colours.
void JobReport::setWarning(QProgressBar *bar, bool warning)
{
    restyle(bar, "warning", warning);
}
