#include "commands/commands.h"

#include "commands/execpath.h"
#include "commands/tempfile.h"
#include "preprocessor/preprocessor.h"

#include <stdio.h>
#include <string.h>

namespace {

// Writes "ac:<executable's directory>/<fileName>". A directory too long for the text
// leaves "ac:", which names no file, rather than a cut-off path.
void formatAllDataText(char (&text)[512], const char *fileName)
{
    char directory[512];
    execpath_fetch(directory, sizeof directory);
    if (snprintf(text, sizeof text, "ac:%s/%s", directory, fileName) >= static_cast<int>(sizeof text)) {
        printf("The executable's directory is too long to name %s.\n", fileName);
        snprintf(text, sizeof text, "ac:");
    }
}

// Runs the chosen pre-processor; a type without one is a failure with this message.
const char *preprocess(CommandSampleTransport::PreProcessorType type, const char *source, const char *destination)
{
    int result;
    switch (type) {
    case CommandSampleTransport::TypeDefault:
        result = PreProcessorDefault(source, destination).convert();
        break;
    case CommandSampleTransport::TypeTimeStretch2:
        result = PreProcessorTimeStretch(source, destination, PreProcessorTimeStretch::Samples2).convert();
        break;
    case CommandSampleTransport::TypeTimeStretch4:
        result = PreProcessorTimeStretch(source, destination, PreProcessorTimeStretch::Samples4).convert();
        break;
    default:
        return "no such pre-processing";
    }
    return result == PreProcessor::ResultOk ? nullptr : PreProcessor::resultString(result);
}

} // namespace

CommandSampleTransport::CommandSampleTransport(int number, std::string path, PreProcessorType type)
    : number(number), path(std::move(path))
{
    // The text names the temporary file only once this run has written it: a file of
    // that name may be left from an earlier run and must never be sent in its place.
    snprintf(text, sizeof text, "s%dc16:", number);
    char name[256]; // temporary names are short; the text always has room for one
    tempfile_create(name, sizeof name);
    const char *failure = name[0] ? preprocess(type, this->path.c_str(), name) : "no private temporary directory";
    if (failure)
        printf("Cannot prepare %s for slot %d: %s.\n", this->path.c_str(), number, failure);
    else
        snprintf(text, sizeof text, "s%dc16:%s", number, name);
}

const char *CommandSampleTransport::getCommandText()
{
    return text;
}

const char *CommandSampleTransport::getTemporaryFile()
{
    return strchr(text, ':') + 1;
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
