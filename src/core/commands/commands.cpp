#include "commands/commands.h"

#include "commands/datafile.h"
#include "commands/execpath.h"
#include "commands/tempfile.h"
#include "diagnostics/diagnostics.h"
#include "importer/importer.h"

#include <QCryptographicHash>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Writes "ac:<path>" for the file in the executable's directory or a data directory
// (datafile_locate). A path too long for the text leaves "ac:", which names no file,
// rather than a cut-off path.
void formatAllDataText(char (&text)[512], const char *fileName)
{
    char directory[512];
    execpath_fetch(directory, sizeof directory);
    char path[sizeof text - 3];
    if (datafile_locate(directory, fileName, path, sizeof path) == DATAFILE_OK) {
        snprintf(text, sizeof text, "ac:%s", path);
    } else {
        diagnostics_note("The executable's directory is too long to name %s.\n", fileName);
        snprintf(text, sizeof text, "ac:");
    }
}

uint32_t littleEndian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Finds the first data chunk of a prepared file, a mono 16-bit PCM WAV, and notes its
// rate and bytes; the file is left at the chunk's first byte. false when it is not there.
bool findSampleData(FILE *file, RecordSample *sample)
{
    unsigned char chunk[24];
    bool readable = fread(chunk, 1, 12, file) == 12 && memcmp(chunk, "RIFF", 4) == 0;
    bool data = false;
    uint32_t length = 0;
    while (readable && !data && fread(chunk, 1, 8, file) == 8) {
        length = littleEndian(chunk + 4, 4);
        data = memcmp(chunk, "data", 4) == 0;
        uint32_t skip = data ? 0 : length + (length & 1);
        if (memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
            readable = fread(chunk + 8, 1, 16, file) == 16;
            sample->sampleRate = littleEndian(chunk + 12, 4);
            skip -= 16;
        }
        readable = readable && fseek(file, static_cast<long>(skip), SEEK_CUR) == 0;
    }
    sample->bytes = length & ~1u;
    return readable && data && sample->sampleRate > 0;
}

// The identity of a prepared file's sample data, the frames of its first data chunk as
// the converter reads them: its rate, its bytes and their SHA-256, in one pass over the
// file this command has just written. false when it cannot be read whole.
bool identifyPrepared(const char *path, RecordSample *sample)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    bool readable = findSampleData(file, sample);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    for (uint32_t left = sample->bytes; readable && left > 0;) {
        const size_t n = fread(buffer, 1, left < sizeof buffer ? left : sizeof buffer, file);
        readable = n > 0;
        hash.addData(buffer, static_cast<int>(n));
        left -= static_cast<uint32_t>(n);
    }
    fclose(file);
    sample->sha256 = readable ? hash.result().toHex().toStdString() : std::string();
    return readable;
}

} // namespace

CommandSampleTransport::CommandSampleTransport(int number, std::string path, int mode,
                                               const ImporterFit &fit, int bits, const std::atomic<bool> *cancel)
    : number(number), path(std::move(path))
{
    // The text names the temporary file only once this run has written it: a file of
    // that name may be left from an earlier run and must never be sent in its place.
    snprintf(text, sizeof text, "s%dc%d:", number, bits);
    if (cancel && cancel->load()) {
        failure = "stopped";
        return;
    }
    char name[256]; // temporary names are short; the text always has room for one
    tempfile_create(name, sizeof name);
    if (!name[0]) {
        diagnostics_note("Cannot prepare %s for slot %d: no private temporary directory.\n", this->path.c_str(), number);
        failure = "temporary directory unusable";
        return;
    }
    // The prepared file lives as long as this run: it needs no flush to disk.
    const int result = importer_prepare(this->path.c_str(), name, mode, &fit, &report, cancel, true);
    if (result == IMPORTER_OK && identifyPrepared(name, &sample)) {
        std::error_code error;
        sample.file = std::filesystem::absolute(this->path, error).lexically_normal().string();
        sample.bits = static_cast<uint32_t>(bits); // the text's c<bits>
        sample.fit = fit;
        sample.mode = mode;
        snprintf(text, sizeof text, "s%dc%d:%s", number, bits, name);
        return;
    }
    if (result == IMPORTER_OK) {
        unlink(name);
        failure = "its prepared sound could not be read";
        return;
    }
    diagnostics_note("Cannot prepare %s for slot %d: %s.\n", this->path.c_str(), number, report.text);
    // The reader cannot tell a missing file from a locked one; the file system can.
    failure = result == IMPORTER_ERROR_OPEN && access(this->path.c_str(), F_OK) != 0 ? "file not found" : report.text;
}

const char *CommandSampleTransport::getCommandText()
{
    return text;
}

const char *CommandSampleTransport::getTemporaryFile()
{
    return strchr(text, ':') + 1;
}

int CommandSampleTransport::getNumber() const
{
    return number;
}

const std::string &CommandSampleTransport::getPath() const
{
    return path;
}

const std::string &CommandSampleTransport::getFailure() const
{
    return failure;
}

const RecordSample &CommandSampleTransport::getSample() const
{
    return sample;
}

const ImporterReport &CommandSampleTransport::getReport() const
{
    return report;
}

RecordItem CommandSampleTransport::recordItem() const
{
    RecordItem item;
    item.kind = RecordItem::Sample;
    item.slot = number;
    item.sample = sample;
    return item;
}

CommandSampleErase::CommandSampleErase(int number) : number(number)
{
    snprintf(text, sizeof text, "e%d:", number);
}

const char *CommandSampleErase::getCommandText()
{
    return text;
}

int CommandSampleErase::getNumber() const
{
    return number;
}

RecordItem CommandSampleErase::recordItem() const
{
    RecordItem item;
    item.kind = RecordItem::Erase;
    item.slot = number;
    return item;
}

CommandLoadEmpty::CommandLoadEmpty()
{
    formatAllDataText(text, "all_sample_empty.alldata");
}

const char *CommandLoadEmpty::getCommandText()
{
    return text;
}

RecordItem CommandLoadEmpty::recordItem() const
{
    RecordItem item;
    item.kind = RecordItem::AllEmpty;
    return item;
}

CommandLoadPreset::CommandLoadPreset()
{
    formatAllDataText(text, "all_sample_preset.alldata");
}

const char *CommandLoadPreset::getCommandText()
{
    return text;
}

RecordItem CommandLoadPreset::recordItem() const
{
    RecordItem item;
    item.kind = RecordItem::AllPreset;
    return item;
}
