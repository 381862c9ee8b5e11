#include "jobreport.h"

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

void JobReport::show(const JobAccount &account)
{
    const QString outcome = QCoreApplication::translate("JobOutcome", jobOutcomeText(account.outcome()));
    switch (account.outcome()) {
    case JobOutcome::Done:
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
    case JobOutcome::Stopped:
    case JobOutcome::OutputRanDry:
        // The bar keeps how far the transport came: a stopped job is not a sent one.
        transportBar->setFormat(outcome);
        setWarning(transportBar, true);
        break;
    case JobOutcome::StreamNotLoaded:
    case JobOutcome::AudioOutputNotOpened:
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
    showAccount(account);
}

// The list goes where the user looks for it: the bars' tooltip.
void JobReport::showAccount(const JobAccount &account)
{
    QStringList lines;
    // An output that ran dry says where, and what to send again.
    if (account.outcome() == JobOutcome::OutputRanDry)
        lines << QString::fromStdString(account.failure());
    for (const JobAccount::Entry &entry : account.entries())
        lines << QString::fromStdString(JobAccount::line(entry));
    if (lines.isEmpty())
        return;
    const QString list = lines.join(QLatin1Char('\n'));
    convertBar->setToolTip(list);
    transportBar->setToolTip(list);
}

// The style sheet draws a bar whose "warning" property is true in the warning colours.
void JobReport::setWarning(QProgressBar *bar, bool warning)
{
    restyle(bar, "warning", warning);
}
