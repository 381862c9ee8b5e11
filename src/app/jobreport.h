#ifndef JOBREPORT_H
#define JOBREPORT_H

#include "job/job_account.h"

#include <QCoreApplication>
#include <QString>

class QProgressBar;

// Says on the window's two bars how a job ended: "Transported." only when every file
// was sent; a warning such as "Sent 7 of 10: 3 not sent" when some were left out, with
// the account of every file in the bars' tooltip; "Stopped." when the user stopped it;
// and otherwise the real cause on the bar of the phase that failed. A kit's drop that
// left slots out as unchanged says how many in the tooltip; one of which nothing changed
// sends nothing and says so.
class JobReport
{
    Q_DECLARE_TR_FUNCTIONS(JobReport)

public:
    JobReport(QProgressBar *convertBar, QProgressBar *transportBar);

    // Forgets the last job's warning and account: a new job starts.
    void clear();
    // unchanged: how many slots of the job's drop were left out as unchanged.
    void show(const JobAccount &account, int unchanged = 0);
    // Nothing sent, as nothing changed but what could not be sent (the account).
    void showNothingChanged(const JobAccount &account, int unchanged);
    // Nothing sent: the kit dropped could not be read, for this reason ("FILE:LINE:COLUMN:
    // REASON"), shown in full in the tooltip.
    void showKitNotRead(const QString &reason);

private:
    void showAccount(const JobAccount &account, int unchanged);
    void showTip(const QString &tip);
    static void setWarning(QProgressBar *bar, bool warning);

    QProgressBar *convertBar;
    QProgressBar *transportBar;
    // The bars' own tooltips, shown again when no account is.
    QString convertHelp;
    QString transportHelp;
};

#endif
