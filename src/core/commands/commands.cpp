#include "commands/commands.h"

#include "commands/datafile.h"
#include "commands/execpath.h"
#include "commands/tempfile.h"
#include "diagnostics/diagnostics.h"
#include "importer/importer.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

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

} // namespace

CommandSampleTransport::CommandSampleTransport(int number, std::string path, PreProcessorType type,
                                               const IMPORTER_FIT &fit, const std::atomic<bool> *cancel)
    : number(number), path(std::move(path))
{
    // The text names the temporary file only once this run has written it: a file of
    // that name may be left from an earlier run and must never be sent in its place.
    snprintf(text, sizeof text, "s%dc16:", number);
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
    IMPORTER_REPORT report;
    // The prepared file lives as long as this run: it needs no flush to disk.
    const int result = importer_prepare(this->path.c_str(), name, type, &fit, &report, cancel, true);
    if (result == IMPORTER_OK) {
        snprintf(text, sizeof text, "s%dc16:%s", number, name);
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

CommandSampleErase::CommandSampleErase(int number) : number(number)
{
    snprintf(text, sizeof text, "e%d:", number);
}

const char *CommandSampleErase::getCommandText()
{
    return text;
}

CommandLoadEmpty::CommandLoadEmpty()
{
    formatAllDataText(text, "all_sample_empty.alldata");
}

const char *CommandLoadEmpty::getCommandText()
{
    return text;
}

CommandLoadPreset::CommandLoadPreset()
{
    formatAllDataText(text, "all_sample_preset.alldata");
}

const char *CommandLoadPreset::getCommandText()
{
    return text;
}
