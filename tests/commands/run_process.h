// Runs a program to its end and collects its exit status and output.
#ifndef VORLANE_TESTS_RUN_PROCESS_H
#define VORLANE_TESTS_RUN_PROCESS_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProcessResult {
    // WIFEXITED is false, for instance, when the program was killed by a signal.
    int status; // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;

    // The lines of standard output that start with prefix, without it.
    std::vector<std::string> linesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // compare is 0 only for lines that begin with prefix; an empty prefix matches every
            // line.
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    std::string lastLine() const
    {
        // The empty prefix keeps every line; with no output at all the result is an empty string.
        const std::vector<std::string> lines = linesStartingWith("");
        return lines.empty() ? std::string() : lines.back();
    }
};

inline std::string slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline ProcessResult runProcess(const std::vector<std::string> &args)
{
    // mkstemp creates each file and fills in its XXXXXX; the child's output collects there and is
    // read only after it has ended.
    char outPath[] = "/tmp/vorlane-stdout-XXXXXX";
    char errPath[] = "/tmp/vorlane-stderr-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so the program never waits on the test's own input.
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // execv takes argv[0] as a path without a PATH search; if it fails the child exits with
        // 127, which the caller sees as the status.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    ProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
    // Both capture files are removed once they have been read.
    unlink(outPath);
    unlink(errPath);
    return result;
}

#endif
