// The job runner of the command line: a job built by a call, run as the window runs its
// jobs, and said on stderr.
#ifndef VORLANE_CLI_JOB_RUNNER_H
#define VORLANE_CLI_JOB_RUNNER_H

#include "job/process_thread.h"
#include "transporter/transporter.h"

#include <atomic>
#include <functional>
#include <future>
#include <string>

// Builds a job with `build` (given the job and the stop request), runs it by a
// ProcessThread on a QThread of its own, with this tool's listener as the converter and
// the transporter, and says on stderr what became of it: the account of its files and,
// unless it was done, why not. dataFile names the all-data file of a load job, for its
// failures. A job that does not play stops at the stream WAV: at the output file, or in
// this run's temporary files, from where it is handed over to the caller under a name of
// its own, the one line on stdout. Whatever is left of this run's temporary files goes
// with the job. check, when it holds one, is the output's check begun ahead. A job that
// plays waits for another one playing into the sampler, saying so once, unless not to
// wait (--no-wait: it ends at once, exit 3). Returns the exit code.
int cli_run_job(const std::function<void(ProcessThread *, const std::atomic<bool> *)> &build, bool play,
                const std::string &output, const std::string &device, const std::string &dataFile = std::string(),
                std::future<TransporterOutputCheck> *check = nullptr, bool wait = true);

#endif
