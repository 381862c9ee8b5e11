#include "cli_interrupt.h"

#include "calls.h"
#include "commands/tempfile.h"
#include "wavfile/memfile.h"

#include <atomic>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written from a signal handler");

// Everything here is safe in a signal handler: an atomic, alarm, the cleanups (system
// calls only) and _exit.
void endNow(int)
{
    memfile_remove_partials();
    tempfile_cleanup();
    _exit(CliCancelled);
}

// A file being stored when the stop comes is given up at once: its partial file goes,
// and the store that wrote it fails.
void onSignal(int signal)
{
    memfile_remove_partials();
    if (requested.exchange(true))
        endNow(signal);
    alarm(kInterruptGraceSeconds);
}

} // namespace

void cli_interrupt_catch()
{
    static bool caught = false;
    if (caught)
        return;
    caught = true;
    const int stopping[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action = {};
    // No handler runs inside another, so that the cleanup is never interrupted by itself.
    sigemptyset(&action.sa_mask);
    for (int signal : stopping)
        sigaddset(&action.sa_mask, signal);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_handler = onSignal;
    for (int signal : stopping)
        sigaction(signal, &action, nullptr);
    action.sa_handler = endNow;
    sigaction(SIGALRM, &action, nullptr);
}

bool cli_interrupt_requested()
{
    return requested;
}

const std::atomic<bool> *cli_interrupt_request()
{
    return &requested;
}
