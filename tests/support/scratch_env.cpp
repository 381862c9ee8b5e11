// Every test process works in folders of its own, made before main runs and removed
// when the process ends: its TMPDIR (where the runs' temporary files go), its HOME and
// its XDG directories (settings, data files, the runtime directory). Tests that run
// beside it, the user's own files and the machine's /tmp are never touched, and no
// test needs a right that a normal user, a container or a chroot lacks.
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ScratchEnvironment
{
public:
    ScratchEnvironment()
    {
        const char *outer = getenv("TMPDIR");
        std::string pattern = std::string(outer && outer[0] == '/' ? outer : "/tmp") + "/vorlane-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("the test's scratch directory");
            abort();
        }
        root_ = pattern;
        // Held open so that the folders can be removed after a test hid the directory
        // they lie in behind a mount of its own.
        parent_ = open(std::filesystem::path(root_).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const char *const folders[][2] = {
            {"TMPDIR", "tmp"},           {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},
            {"XDG_DATA_HOME", "data"},   {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
            {"XDG_RUNTIME_DIR", "runtime"},
        };
        for (const auto &folder : folders) {
            const std::string path = root_ + "/" + folder[1];
            mkdir(path.c_str(), 0700);
            setenv(folder[0], path.c_str(), 1);
        }
    }

    // A child that was forked and ends through exit() must leave the folders to the
    // process that made them.
    ~ScratchEnvironment()
    {
        std::error_code ignored;
        if (getpid() == owner_)
            std::filesystem::remove_all("/proc/self/fd/" + std::to_string(parent_) + "/" +
                                            std::filesystem::path(root_).filename().string(),
                                        ignored);
    }

private:
    const pid_t owner_ = getpid();
    std::string root_;
    int parent_ = -1;
};

// Before the static objects of the tests themselves, which may read the environment.
__attribute__((init_priority(101))) ScratchEnvironment scratch;

} // namespace
