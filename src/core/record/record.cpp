#include "record/record.h"

#include "wavfile/memfile.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

using Json = nlohmann::ordered_json;

namespace {

const char *const kResultTexts[] = {
    "recorded",
    "the record of the sampler was damaged; it is set aside and every slot is now unknown",
    "there is no place for the record of the sampler (neither XDG_STATE_HOME nor HOME)",
    "the record of the sampler cannot be locked",
    "the record of the sampler cannot be written",
};

const char *const kStateNames[] = {"unknown", "empty", "sample", "preset", "interrupted"};

// The record's own name and version: a file of another version is not read as this one.
const char kFormatName[] = "vorlane sampler record";
const int kFormatVersion = 1;

// The exclusive lock on the file beside the record, held while the object lives. The
// lock file stays: removing it would let a waiting run lock a name nobody else uses.
class RecordLock
{
public:
    explicit RecordLock(const std::string &path)
    {
        fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (fd >= 0 && flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
    }
    ~RecordLock()
    {
        if (fd >= 0)
            close(fd);
    }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd;
};

bool isWhole(const Json &value, uint64_t low, uint64_t high)
{
    return value.is_number_unsigned() && value.get<uint64_t>() >= low && value.get<uint64_t>() <= high;
}

bool isText(const Json &value)
{
    return value.is_string() && !value.get_ref<const std::string &>().empty();
}

bool parseTime(const std::string &text, int64_t *seconds)
{
    struct tm t = {};
    int consumed = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &consumed) != 6 ||
        static_cast<size_t>(consumed) != text.size())
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    *seconds = timegm(&t);
    // A day or an hour out of range would be carried over into another time.
    return record_format_time(*seconds) == text;
}

bool parseLevel(const Json &value, int *on, double *dbfs)
{
    *on = !value.is_null();
    if (value.is_null())
        return true;
    if (!value.is_number())
        return false;
    *dbfs = value.get<double>();
    return true;
}

bool parseFit(const Json &fit, ImporterFit *out)
{
    if (!fit.is_object() || !fit.contains("channel") || !fit["channel"].is_string())
        return false;
    out->channel = importer_channel_of(fit["channel"].get_ref<const std::string &>().c_str());
    const Json rate = fit.value("rate", Json());
    if (!rate.is_null() && !isWhole(rate, IMPORTER_RATE_MIN, IMPORTER_RATE_MAX))
        return false;
    out->rate = rate.is_null() ? 0 : rate.get<uint32_t>();
    return out->channel >= 0 && parseLevel(fit.value("trim", Json()), &out->trim, &out->trim_dbfs) &&
           parseLevel(fit.value("normalize", Json()), &out->normalize, &out->normalize_dbfs) &&
           importer_check_fit(out) == IMPORTER_OK;
}

bool parseSample(const Json &entry, RecordSample *sample)
{
    const Json &sha = entry.value("sha256", Json());
    if (!isText(entry.value("file", Json())) || !isWhole(entry.value("bytes", Json()), 0, UINT32_MAX) ||
        !isWhole(entry.value("sampleRate", Json()), 1, UINT32_MAX) ||
        !isWhole(entry.value("bits", Json()), SignalMinBits, SignalMaxBits) || !sha.is_string() ||
        !entry.value("mode", Json()).is_string() || !entry.value("sentAt", Json()).is_string())
        return false;
    sample->file = entry["file"].get<std::string>();
    sample->bytes = entry["bytes"].get<uint32_t>();
    sample->sampleRate = entry["sampleRate"].get<uint32_t>();
    sample->bits = entry["bits"].get<uint32_t>();
    sample->sha256 = sha.get<std::string>();
    sample->mode = importer_mode_of(entry["mode"].get_ref<const std::string &>().c_str());
    return sample->sha256.size() == 64 && sample->sha256.find_first_not_of("0123456789abcdef") == std::string::npos &&
           sample->mode >= 0 && parseFit(entry.value("fit", Json()), &sample->fit) &&
           parseTime(entry["sentAt"].get<std::string>(), &sample->sentAt);
}

// The record from its text; false when it is not one, in any part.
bool parseRecord(const std::string &text, SamplerRecord *record)
{
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object() || document.value("format", Json()) != kFormatName ||
        document.value("version", Json()) != kFormatVersion || !document.value("slots", Json()).is_array())
        return false;
    bool seen[SignalSlots] = {};
    for (const Json &entry : document["slots"]) {
        if (!entry.is_object() || !isWhole(entry.value("slot", Json()), 0, SignalSlots - 1) ||
            !entry.value("state", Json()).is_string())
            return false;
        const int number = entry["slot"].get<int>();
        const std::string &state = entry["state"].get_ref<const std::string &>();
        RecordSlot &slot = record->slot[number];
        int found = -1;
        for (int s = RECORD_UNKNOWN; s <= RECORD_INTERRUPTED; ++s)
            found = state == kStateNames[s] ? s : found;
        if (seen[number] || found < 0)
            return false;
        seen[number] = true;
        slot.state = static_cast<RecordState>(found);
        if (slot.state == RECORD_SAMPLE && !parseSample(entry, &slot.sample))
            return false;
    }
    return true;
}

// Reads the record under the lock. Missing, it is all unknown; unreadable or damaged,
// it is set aside, all unknown (RECORD_SET_ASIDE), or RECORD_ERROR_WRITE when it
// cannot be moved.
RecordResult readLocked(const std::string &path, SamplerRecord *record)
{
    *record = SamplerRecord();
    FILE *file = fopen(path.c_str(), "rb");
    if (!file && errno == ENOENT)
        return RECORD_OK;
    std::string text;
    bool read = false;
    if (file) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        read = !ferror(file);
        fclose(file);
    }
    if (read && parseRecord(text, record))
        return RECORD_OK;
    *record = SamplerRecord();
    return rename(path.c_str(), (path + ".bad").c_str()) == 0 ? RECORD_SET_ASIDE : RECORD_ERROR_WRITE;
}

// The partial files of writers killed before their rename (see memfile_store): under
// the lock no other writer is at work beside the record.
void removePartialFiles(const std::string &directory)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return;
    while (const struct dirent *entry = readdir(dir)) {
        const size_t length = strlen(entry->d_name);
        if (strncmp(entry->d_name, ".vorlane-", 9) == 0 && length > 5 && strcmp(entry->d_name + length - 5, ".part") == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

RecordResult writeLocked(const std::string &path, const SamplerRecord &record)
{
    Json entries = Json::array();
    for (int slot = 0; slot < SignalSlots; ++slot) {
        if (record.slot[slot].state == RECORD_UNKNOWN)
            continue;
        Json entry = record_slot_json(record, slot);
        if (record.slot[slot].state == RECORD_SAMPLE)
            entry["bits"] = record.slot[slot].sample.bits;
        entries.push_back(entry);
    }
    const Json document = {{"format", kFormatName}, {"version", kFormatVersion}, {"slots", entries}};
    // A file name need not be UTF-8; the record keeps the rest of it.
    const std::string text = document.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    return memfile_store(path.c_str(), text.data(), text.size()) == 0 ? RECORD_OK : RECORD_ERROR_WRITE;
}

Json levelJson(int on, double dbfs)
{
    return on ? Json(dbfs) : Json();
}

} // namespace

bool RecordSlot::holds(const RecordSample &other) const
{
    return state == RECORD_SAMPLE && sample.sha256 == other.sha256 && sample.sampleRate == other.sampleRate &&
           sample.bits == other.bits;
}

uint64_t SamplerRecord::usedBytes() const
{
    uint64_t bytes = 0;
    for (const RecordSlot &held : slot)
        bytes += held.state == RECORD_SAMPLE ? held.sample.bytes : 0;
    return bytes;
}

int SamplerRecord::unknownSlots() const
{
    int count = 0;
    for (const RecordSlot &held : slot)
        count += held.state == RECORD_SAMPLE || held.state == RECORD_EMPTY ? 0 : 1;
    return count;
}

void SamplerRecord::forget()
{
    *this = SamplerRecord();
}

std::string record_path()
{
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/vorlane/sampler.json";
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/vorlane/sampler.json";
    return std::string();
}

RecordResult record_read(const std::string &path, SamplerRecord *record)
{
    *record = SamplerRecord();
    if (path.empty() || access(path.c_str(), F_OK) != 0)
        return RECORD_OK;
    RecordLock lock(path);
    if (!lock.held())
        return RECORD_ERROR_LOCK;
    return readLocked(path, record);
}

RecordResult record_change(const std::string &path, const std::function<void(SamplerRecord *)> &change)
{
    if (path.empty())
        return RECORD_ERROR_PLACE;
    const std::string directory = std::filesystem::path(path).parent_path().string();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return RECORD_ERROR_PLACE;
    RecordLock lock(path);
    if (!lock.held())
        return RECORD_ERROR_LOCK;
    removePartialFiles(directory);
    SamplerRecord record;
    const RecordResult read = readLocked(path, &record);
    if (read == RECORD_ERROR_WRITE)
        return read;
    change(&record);
    const RecordResult written = writeLocked(path, record);
    return written == RECORD_OK ? read : written;
}

nlohmann::ordered_json record_slot_json(const SamplerRecord &record, int slot)
{
    const RecordSlot &s = record.slot[slot];
    const bool sample = s.state == RECORD_SAMPLE;
    const RecordSample &r = s.sample;
    const Json fit = {{"channel", importer_channel_name(r.fit.channel)},
                      {"trim", levelJson(r.fit.trim, r.fit.trim_dbfs)},
                      {"normalize", levelJson(r.fit.normalize, r.fit.normalize_dbfs)},
                      {"rate", r.fit.rate ? Json(r.fit.rate) : Json()}};
    return {{"slot", slot},
            {"state", record_state_name(s.state)},
            {"file", sample ? Json(r.file) : Json()},
            {"bytes", sample ? Json(r.bytes) : Json()},
            {"sampleRate", sample ? Json(r.sampleRate) : Json()},
            {"sha256", sample ? Json(r.sha256) : Json()},
            {"fit", sample ? fit : Json()},
            {"mode", sample ? Json(importer_mode_name(r.mode)) : Json()},
            {"sentAt", sample ? Json(record_format_time(r.sentAt)) : Json()}};
}

const char *record_state_name(RecordState state)
{
    return kStateNames[state];
}

std::string record_format_time(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    char text[32];
    if (!gmtime_r(&t, &utc) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return std::string();
    return text;
}

const char *record_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
