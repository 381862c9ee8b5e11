// The record of the sampler: what Vorlane put into each slot, shown or forgotten.
#include "calls.h"

#include "job/job_account.h"
#include "plan/plan.h"
#include "record/record.h"

#include <nlohmann/json.hpp>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The three forms are exclusive; cli_slots refuses any combination of them.
const char kUsage[] = "usage: vorlane-cli slots [--json]\n"
                      "       vorlane-cli slots --forget\n"
                      "       vorlane-cli slots --memory BYTES\n";

// How a sample was sent, as the options that send it so: "--channel mix --rate 22050 --mode x2 --bits 12".
std::string sentWith(const RecordSample &sample)
{
    // Each option begins with a space, so the result is empty or starts with a space and can be
    // appended directly after the sent time. A trim at -60 dBFS adds " --trim -60" through %g.
    std::string options;
    // 64 bytes hold any single option written here, and the snprintf > 0 test appends only text
    // that was actually produced.
    char text[64];
    // Default values are left out: the first channel, the default mode and SignalMaxBits.
    if (sample.fit.channel != IMPORTER_CHANNEL_FIRST)
        options += std::string(" --channel ") + importer_channel_name(sample.fit.channel);
    if (sample.fit.trim && snprintf(text, sizeof text, " --trim %g", sample.fit.trim_dbfs) > 0)
        options += text;
    if (sample.fit.normalize && snprintf(text, sizeof text, " --normalize %g", sample.fit.normalize_dbfs) > 0)
        options += text;
    if (sample.fit.rate && snprintf(text, sizeof text, " --rate %u", sample.fit.rate) > 0)
        options += text;
    if (sample.mode != IMPORTER_MODE_DEFAULT)
        options += std::string(" --mode ") + importer_mode_name(sample.mode);
    if (sample.bits != SignalMaxBits && snprintf(text, sizeof text, " --bits %u", sample.bits) > 0)
        options += text;
    return options;
}

// Unknown slots are skipped. Slots not holding a sample show only their state name, and a summary
// line of memory use and unknown slots follows.
void printText(const SamplerRecord &record)
{
    for (int slot = 0; slot < SignalSlots; ++slot) {
        const RecordSlot &held = record.slot[slot];
        if (held.state == RECORD_UNKNOWN)
            continue;
        if (held.state != RECORD_SAMPLE) {
            printf("%3d  %s\n", slot, record_state_name(held.state));
            continue;
        }
        const RecordSample &s = held.sample;
        printf("%3d  %s  %u Hz  %u bytes  sent %s%s\n", slot, job_printable(s.file).c_str(), s.sampleRate, s.bytes,
               record_format_time(s.sentAt).c_str(), sentWith(s).c_str());
    }
    printf("used: %s of %s (%llu of %llu bytes); %d slots unknown\n", plan_format_bytes(record.usedBytes()).c_str(),
           plan_format_bytes(record.memoryBytes).c_str(), static_cast<unsigned long long>(record.usedBytes()),
           static_cast<unsigned long long>(record.memoryBytes), record.unknownSlots());
}

// Unlike the text, every slot, unknown ones included, goes into the array, so an entry's index is
// its slot number; it is printed with a one-space indent.
void printJson(const SamplerRecord &record)
{
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (int slot = 0; slot < SignalSlots; ++slot)
        entries.push_back(record_slot_json(record, slot));
    const nlohmann::ordered_json document = {{"memoryBytes", record.memoryBytes},
                                             {"usedBytes", record.usedBytes()},
                                             {"unknownSlots", record.unknownSlots()},
                                             {"slots", entries}};
    printf("%s\n", document.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

} // namespace

// Prints one stderr warning for each kind of finding from reading the record. Bad slots {3, 7}
// give "entry for slots 3, 7; they are now unknown".
void cli_warn_record_findings(const RecordFindings &findings)
{
    if (!findings.setAsideAs.empty())
        fprintf(stderr, "vorlane-cli: warning: %s (kept as %s)\n", record_result_text(RECORD_SET_ASIDE),
                findings.setAsideAs.c_str());
    if (!findings.badSlots.empty()) {
        std::string named;
        for (int slot : findings.badSlots)
            named += (named.empty() ? "" : ", ") + std::to_string(slot);
        const char *word = findings.badSlots.size() == 1 ? "slot" : "slots";
        fprintf(stderr, "vorlane-cli: warning: the record of the sampler had a bad entry for %s %s; %s now unknown\n",
                word, named.c_str(), findings.badSlots.size() == 1 ? "it is" : "they are");
    }
    // "entr" plus "y" or "ies" gives the singular or plural.
    if (findings.slotlessEntries > 0)
        fprintf(stderr, "vorlane-cli: warning: the record of the sampler had %d entr%s naming no slot; left out\n",
                findings.slotlessEntries, findings.slotlessEntries == 1 ? "y" : "ies");
    if (findings.badMemory)
        fprintf(stderr, "vorlane-cli: warning: the record of the sampler had a bad memory figure; taking %llu bytes\n",
                static_cast<unsigned long long>(RecordMemoryBytesDefault));
}

// Never fails: problems reading the record are only warned about, and the caller gets a record in
// every case.
SamplerRecord cli_read_record()
{
    SamplerRecord record;
    RecordFindings findings;
    const std::string path = record_path();
    const int result = record_read(path, &record, &findings);
    cli_warn_record_findings(findings);
    if (result == RECORD_ERROR_LOCK || result == RECORD_ERROR_WRITE || result == RECORD_ERROR_PLACE)
        fprintf(stderr, "vorlane-cli: warning: %s (%s); every slot is taken as unknown\n", record_result_text(result),
                path.c_str());
    return record;
}

int cli_slots(int argc, char **argv)
{
    bool json = false;
    bool forget = false;
    unsigned long long memory = 0;
    // --help is honoured at any position, but an invalid argument before it ends the call first.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("%s\n"
                   "Shows the record of what each slot of the sampler holds, as far as Vorlane\n"
                   "put it there: one line per slot that is not unknown (empty, preset,\n"
                   "interrupted, or the sample with its source file, rate, bytes, when it was\n"
                   "sent and the options it was sent with), then the memory the samples use of\n"
                   "the sampler's memory and how many slots are unknown; preset and\n"
                   "interrupted slots count as unknown, as their sizes are not known. --json\n"
                   "prints the same as one JSON object.\n"
                   "The sampler's memory is a figure of the record (default %llu bytes): --memory\n"
                   "BYTES sets it, for every call and the window alike.\n"
                   "The record lies in $XDG_STATE_HOME/vorlane/sampler.json (without that\n"
                   "variable ~/.local/state/vorlane/sampler.json). A job that plays records what\n"
                   "arrived; a stream that is not played changes nothing.\n"
                   "--forget makes every slot unknown, after the sampler was changed by hand.\n"
                   "An entry of the record that makes no sense makes its slot unknown, with a\n"
                   "warning naming it; a file there that is not a record at all is set aside as\n"
                   "sampler.json.bad-<UTC time> (never over an earlier one).\n"
                   "Exit status 0, 1 when the record cannot be written, 2 for a usage error.\n",
                   kUsage, static_cast<unsigned long long>(RecordMemoryBytesDefault));
            return CliOk;
        }
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (strcmp(argv[i], "--forget") == 0) {
            forget = true;
        } else if (strcmp(argv[i], "--memory") == 0 && i + 1 < argc) {
            char *end;
            errno = 0;
            const char *text = argv[++i];
            memory = strtoull(text, &end, 10);
            // strtoull would accept a leading minus and wrap it to a huge value, so the first
            // character is checked. "12x" stops at 'x' and "" leaves end at text, so both are
            // refused. Zero is refused as well, because 0 means "not given" below.
            if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || memory == 0) {
                fprintf(stderr, "vorlane-cli slots: --memory needs a number of bytes\n%s", kUsage);
                return CliUsage;
            }
        } else {
            fprintf(stderr, "%s", kUsage);
            return CliUsage;
        }
    }
    // At most one of the three forms is allowed; --json with --forget is a usage error.
    if ((json ? 1 : 0) + (forget ? 1 : 0) + (memory ? 1 : 0) > 1) {
        fprintf(stderr, "%s", kUsage);
        return CliUsage;
    }
    // record_change hands the lambda the record to change, so forgetting keeps the memory figure
    // and a new figure keeps the slots.
    if (forget || memory) {
        const std::string path = record_path();
        RecordFindings findings;
        const int result = record_change(
            path,
            [forget, memory](SamplerRecord *record) {
                if (forget)
                    record->forget();
                else
                    record->memoryBytes = memory;
            },
            &findings);
        cli_warn_record_findings(findings);
        // A record that was set aside or had bad entries still counts as success, because its
        // warnings are already printed.
        if (result == RECORD_OK || result == RECORD_SET_ASIDE || result == RECORD_BAD_ENTRIES)
            return CliOk;
        fprintf(stderr, "vorlane-cli slots: %s (%s)\n", record_result_text(result), path.c_str());
        // CliNothingToSend gives the exit status 1 that the help promises when the record cannot
        // be written.
        return CliNothingToSend;
    }
    // Without --forget or --memory the record is only read, never written.
    const SamplerRecord record = cli_read_record();
    if (json)
        printJson(record);
    else
        printText(record);
    return CliOk;
}
