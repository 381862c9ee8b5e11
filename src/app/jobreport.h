#ifndef JOBREPORT_H
#define JOBREPORT_H

#include "commands/job_account.h"

#include <QCoreApplication>
#include <QString>

class QProgressBar;

// Says on the window's two bars how a job ended: "Transported." only when every file
// was sent; a warning such as "Sent 7 of 10: 3 not sent" when some were left out, with
// the account of every file in the bars' tooltip; "Stopped." when the user stopped it;
// and otherwise the real cause on the bar of the phase that failed.
class JobReport
{
    Q_DECLARE_TR_FUNCTIONS(JobReport)

public:
    JobReport(QProgressBar *convertBar, QProgressBar *transportBar);

    // Forgets the last job's warning and account: a new job starts.
    void clear();
    void show(const JobAccount &account);

private:
    void showAccount(const JobAccount &account);
    static void setWarning(QProgressBar *bar, bool warning);

    QProgressBar *convertBar;
    QProgressBar *transportBar;
    // The bars' own tooltips, shown again when no account is.
    QString convertHelp;
    QString transportHelp;
};

#endif
