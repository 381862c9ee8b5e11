// What the fuzz targets share: a scratch directory of the process's own, where each
// input is handed to the code under test as a real file, and quiet diagnostics (the
// modules note every refused file, which would bury libFuzzer's own report).
#ifndef VORLANE_FUZZ_SUPPORT_H
#define VORLANE_FUZZ_SUPPORT_H

#include "diagnostics/diagnostics.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include <filesystem>

class FuzzScratch
{
public:
    FuzzScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        path_ = pattern;
        diagnostics_set_sinks(nullptr, nullptr);
    }
    ~FuzzScratch() { std::filesystem::remove_all(path_); }
    FuzzScratch(const FuzzScratch &) = delete;
    FuzzScratch &operator=(const FuzzScratch &) = delete;

    std::string file(const char *name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

    // Writes the bytes as the whole content of the named file and returns its path.
    std::string put(const char *name, const uint8_t *data, size_t size) const
    {
        const std::string path = file(name);
        FILE *out = fopen(path.c_str(), "wb");
        if (!out || fwrite(data, 1, size, out) != size || fclose(out) != 0) {
            perror(path.c_str());
            abort();
        }
        return path;
    }

private:
    std::string path_;
};

// The process's scratch directory, made on first use and removed at exit.
inline const FuzzScratch &scratch()
{
    static const FuzzScratch instance;
    return instance;
}

// A check on the code under test; a failure aborts, which libFuzzer reports as a crash
// with the input that caused it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
            abort();                                                                           \
        }                                                                                      \
    } while (0)

#endif
