#ifndef VORLANE_CLI_TRANSPORTER_H
#define VORLANE_CLI_TRANSPORTER_H

#include "transporter/transporter.h"

#include <stdio.h>
#include <string>

// The command line's transport listener: shows the progress on a stream and cancels the
// transport once Ctrl-C, SIGTERM or SIGHUP has come (see cli_interrupt.h; the caller
// catches them). On a terminal one line
// with the percentage and the remaining time is rewritten at every report; elsewhere,
// for logs and pipes, one plain line is written at the start, every 10 seconds of
// playing and at the end.
class CliTransporter : public Transporter
{
public:
    explicit CliTransporter(FILE *stream);

    // Whether the last execute was cancelled by a signal.
    bool cancelled() const { return cancelledRun; }
    // Whether the last execute ended with transporterFinished, which says how it ended;
    // a load that was stopped or failed does not.
    bool endShown() const { return finishedRun; }

    // Plays through this output ("" the default one) and warns on the stream, before
    // anything is played, when the check of it says it would not take the signal
    // untouched (see Transporter::checkOutput).
    void chooseOutput(const std::string &device, const TransporterOutputCheck &check);
    void chooseOutput(const std::string &device) { chooseOutput(device, checkOutput(device)); }

    void transporterStarted() override;
    bool transporterProgress(int position, int lastPosition, int elapsedSeconds,
                             int totalSeconds) override;
    void transporterFinished() override;
    bool transporterCancelled() override;

private:
    // remainingSeconds < 0: not known yet
    void show(int percent, int remainingSeconds);

    FILE *out;
    bool terminal;
    bool cancelledRun = false;
    bool finishedRun = false;
    int shownTick = -1;
};

// Whether the --device of `call` names an output: an index or an exact name, as
// 'vorlane-cli devices' lists them. When it does not, says so on stderr.
bool cli_device_known(const char *call, const std::string &device);
// The same for the --input of `call`: an index or an exact name of a device that has an
// input.
bool cli_input_known(const char *call, const std::string &input);

#endif
