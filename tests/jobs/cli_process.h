// vorlane-cli (VORLANE_CLI in the environment) as a process of its own that the test
// starts, watches, signals and waits for, while other work goes on.
#ifndef VORLANE_TESTS_CLI_PROCESS_H
#define VORLANE_TESTS_CLI_PROCESS_H

#include "run_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern char **environ;

class CliProcess
{
public:
    // Starts the tool with these arguments; env entries NAME=value are added.
    explicit CliProcess(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> all = {getenv("VORLANE_CLI")};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &arg : all)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        // Made before the fork: the child of a process with threads only execs.
        std::vector<std::string> entries(env);
        for (char **entry = environ; *entry; ++entry)
            entries.emplace_back(*entry);
        std::vector<char *> envp;
        for (std::string &entry : entries)
            envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        const int outFd = mkstemp(outPath_);
        const int errFd = mkstemp(errPath_);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(outFd, 1);
            dup2(errFd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(outFd);
        close(errFd);
    }

    ~CliProcess()
    {
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            wait();
        }
        unlink(outPath_);
        unlink(errPath_);
    }

    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    std::string out() const { return slurp(outPath_); }
    std::string err() const { return slurp(errPath_); }
    pid_t pid() const { return pid_; }
    void signal(int number) { kill(pid_, number); }

    // Waits until the condition holds of stdout and stderr so far, or the process has
    // ended; true when the condition held.
    bool waitFor(const std::function<bool(const std::string &out, const std::string &err)> &condition)
    {
        for (;;) {
            if (condition(out(), err()))
                return true;
            if (status_ != kRunning || waitpid(pid_, &rawStatus_, WNOHANG) == pid_) {
                status_ = WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : -1;
                return condition(out(), err());
            }
            usleep(2000);
        }
    }

    // The exit status once the process has ended; -1 when it did not exit normally.
    int wait()
    {
        if (status_ == kRunning) {
            waitpid(pid_, &rawStatus_, 0);
            status_ = WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : -1;
        }
        return status_;
    }

private:
    static constexpr int kRunning = -2;
    pid_t pid_ = -1;
    int rawStatus_ = 0;
    int status_ = kRunning;
    char outPath_[32] = "/tmp/vorlane-out-XXXXXX";
    char errPath_[32] = "/tmp/vorlane-err-XXXXXX";
};

#endif
