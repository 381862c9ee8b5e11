#ifndef VORLANE_CLI_INTERRUPT_H
#define VORLANE_CLI_INTERRUPT_H

#include <atomic>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP for the calls that run long. The first of them
// asks the work to stop: it sets the flag below, which the work checks (the transport
// at its next report, a send between its files), and the work then ends the way a
// cancelled job ends, removing its temporary files; a file being stored (OUT of convert
// or prepare, -o) loses its partial file at once. A second signal, or work that has not
// ended kInterruptGraceSeconds after the first, ends the process at once with the
// cancelled exit status, after removing this run's temporary and partial files.
enum { kInterruptGraceSeconds = 5 };

// Catches the three signals from now on; calling it again changes nothing.
void cli_interrupt_catch();

// Whether one of the signals has come.
bool cli_interrupt_requested();
// The same as a request the core's long operations look at (pre-processing, say).
const std::atomic<bool> *cli_interrupt_request();

#endif
