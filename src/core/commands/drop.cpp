#include "commands/drop.h"

#include "importer/importer.h"
#include "plan/drop.h"

bool dropAcceptsName(const std::string &path)
{
    // A URL that names no local file is not one either.
    return path.find("://") == std::string::npos && importer_accepts_name(path.c_str());
}

void addDrop(ProcessThread *job, int first, const std::vector<std::string> &files,
             CommandSampleTransport::PreProcessorType type, const IMPORTER_FIT &fit, const std::atomic<bool> *cancel)
{
    PreparedDrop drop = prepare_drop(files, first, type, fit, {}, cancel);
    give_drop(job, &drop);
}
