#ifndef VORLANE_CLI_TRANSPORTER_H
#define VORLANE_CLI_TRANSPORTER_H

#include "transporter/transporter.h"

#include <stdio.h>

// The command line's transport listener: shows the progress on a stream and cancels the
// transport once Ctrl-C, SIGTERM or SIGHUP has come (see cli_interrupt.h; the caller
// catches them). On a terminal one line
// with the percentage and the remaining time is rewritten at every report; elsewhere,
// for logs and pipes, one plain line is written per 10 %.
class CliTransporter : public Transporter
{
public:
    explicit CliTransporter(FILE *stream);

    // Whether the last execute was cancelled by a signal.
    bool cancelled() const { return cancelledRun; }

    void transporterStarted() override;
    bool transporterProgress(int position, int lastPosition, int elapsedSeconds,
                             int totalSeconds) override;
    void transporterFinished() override;

private:
    // remainingSeconds < 0: not known yet
    void show(int percent, int remainingSeconds);

    FILE *out;
    bool terminal;
    bool cancelledRun = false;
    int shownTenth = -1;
};

#endif
