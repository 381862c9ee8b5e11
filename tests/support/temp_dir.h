// A fresh directory under the system's temporary folder, removed with its content.
#ifndef VORLANE_TESTS_TEMP_DIR_H
#define VORLANE_TESTS_TEMP_DIR_H

#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <fstream>
#include <iterator>
#include <filesystem>

// Owns one directory made by mkdtemp and removes it with remove_all, content included, when
// destroyed. Copying is deleted, so only one object ever removes a given directory.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the six trailing X characters in place, which is why the pattern is a
        // writable std::string whose data() is passed.
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Only builds the path by joining with a slash; no file is created.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Binary mode creates or truncates the file and writes the bytes exactly, with no newline
    // translation.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // The istreambuf_iterator pair takes every byte up to end of file, zero bytes and whitespace
    // included. A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
