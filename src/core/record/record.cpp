/*
 * Keeps a JSON record of what each sampler slot holds, in a file under the user's state directory,
 * and reads, changes and rewrites it under an exclusive flock on a ".lock" file beside it.
 * record_change is the main path: make the directory, take the lock, read and check the record,
 * apply the caller's change, then write a new file and rename it over the old one. Reading checks
 * every entry field by field; bad entries leave their slots unknown and are named in
 * RecordFindings, and a file that is not a record at all is renamed aside. Writing keeps only
 * entries that parse back, so the next read accepts what was written.
 */
#include "record/record.h"
#include "record/record_file.h"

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

#include <algorithm>
#include <filesystem>

using Json = nlohmann::ordered_json;

namespace {

// record_result_text indexes this table directly by the result number, so the order here is the
// order of the result values.
const char *const kResultTexts[] = {
    "recorded",
    "the record of the sampler was not a record; it is set aside and every slot is now unknown",
    "there is no place for the record of the sampler (neither XDG_STATE_HOME nor HOME)",
    "the record of the sampler cannot be locked",
    "the record of the sampler cannot be written",
    "the record of the sampler had bad entries; their slots are now unknown",
};

// record_state_name indexes these by RecordState, and parseEntry searches them from RECORD_UNKNOWN
// to RECORD_INTERRUPTED. These names are the "state" strings written in the file.
const char *const kStateNames[] = {"unknown", "empty", "sample", "preset", "interrupted"};

// The record's own name and version: a file of another version is not read as this one.
const char kFormatName[] = "vorlane sampler record";
const int kFormatVersion = 1;

// No record is larger: a hundred entries with the longest paths are well under it. A
// file that is, is not read into memory.
const off_t kRecordMaxBytes = 4 << 20;

// Only non-negative integers within low..high pass; 3.0 (a float), -1 and a numeric string all
// fail.
bool isWhole(const Json &value, uint64_t low, uint64_t high)
{
    return value.is_number_unsigned() && value.get<uint64_t>() >= low && value.get<uint64_t>() <= high;
}

// An empty string counts as no text.
bool isText(const Json &value)
{
    return value.is_string() && !value.get_ref<const std::string &>().empty();
}

// Accepts only the form record_format_time writes, YYYY-MM-DDTHH:MM:SSZ. %n is stored only when
// every field matched, and it must reach the end of the text, so trailing characters fail.
bool parseTime(const std::string &text, int64_t *seconds)
{
    struct tm t = {};
    int consumed = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &consumed) != 6 ||
        static_cast<size_t>(consumed) != text.size())
        return false;
    // struct tm counts years from 1900 and months from 0.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    *seconds = timegm(&t);
    // A day or an hour out of range would be carried over into another time.
    return record_format_time(*seconds) == text;
}

// Null means the level is off and leaves dbfs alone. A number turns the level on with that value,
// and anything else fails.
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

// A fit needs a channel name the importer knows. Rate is optional (null or absent becomes 0) but,
// when given, must lie in the importer's range. Trim and normalize may each be null, and the whole
// fit must pass importer_check_fit.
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

// Every sample field must be present with the right type before any is copied: a non-empty file
// name, bytes within 32 bits, a nonzero rate, bits within the signal's range, and hash, mode and
// time as strings.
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
    // The hash must be exactly 64 lowercase hex digits, so uppercase fails. The checks run left to
    // right, so a bad hash leaves fit and sentAt unparsed.
    return sample->sha256.size() == 64 && sample->sha256.find_first_not_of("0123456789abcdef") == std::string::npos &&
           sample->mode >= 0 && parseFit(entry.value("fit", Json()), &sample->fit) &&
           parseTime(entry["sentAt"].get<std::string>(), &sample->sentAt);
}

// The slot an entry names, -1 when it names none.
int slotOfEntry(const Json &entry)
{
    // get<int> runs only after isWhole has bounded the value to a slot index, so the value fits.
    return entry.is_object() && isWhole(entry.value("slot", Json()), 0, SignalSlots - 1) ? entry["slot"].get<int>() : -1;
}

// One entry to its slot; false when it is not a good one.
bool parseEntry(const Json &entry, RecordSlot *slot)
{
    // The state must match one of kStateNames exactly. The slot is reset before it is filled, so
    // no field of an earlier entry survives, and only the sample state needs the further fields.
    if (!entry.value("state", Json()).is_string())
        return false;
    const std::string &state = entry["state"].get_ref<const std::string &>();
    int found = -1;
    for (int s = RECORD_UNKNOWN; s <= RECORD_INTERRUPTED; ++s)
        found = state == kStateNames[s] ? s : found;
    if (found < 0)
        return false;
    *slot = RecordSlot();
    slot->state = static_cast<RecordState>(found);
    return slot->state != RECORD_SAMPLE || parseSample(entry, &slot->sample);
}

void addBadSlot(RecordFindings *findings, int slot)
{
    // Each slot is added once, so a slot that is bad for two reasons is named once.
    if (std::find(findings->badSlots.begin(), findings->badSlots.end(), slot) == findings->badSlots.end())
        findings->badSlots.push_back(slot);
}

// The record from its text; false when it is not one at all. Bad entries make their
// slots unknown and are named in the findings.
bool parseRecord(const std::string &text, SamplerRecord *record, RecordFindings *findings)
{
    // Parsing without exceptions yields a discarded value on broken JSON, which is not an object,
    // so broken text counts as no record at all.
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object() || document.value("format", Json()) != kFormatName ||
        document.value("version", Json()) != kFormatVersion || !document.value("slots", Json()).is_array())
        return false;
    // memoryBytes is optional. When present it must be a whole number of at least 1; otherwise it
    // is flagged and the record keeps its default.
    const Json memory = document.value("memoryBytes", Json());
    if (!memory.is_null() && !isWhole(memory, 1, UINT64_MAX))
        findings->badMemory = true;
    else if (!memory.is_null())
        record->memoryBytes = memory.get<uint64_t>();
    int seen[SignalSlots] = {};
    for (const Json &entry : document["slots"]) {
        // Entries that are not objects or have no valid slot number are only counted, since there
        // is no slot to mark.
        const int number = slotOfEntry(entry);
        if (number < 0) {
            findings->slotlessEntries++;
            continue;
        }
        // A slot named twice is known by neither entry.
        if (seen[number]++ > 0 || !parseEntry(entry, &record->slot[number])) {
            // This also clears a slot whose earlier entry parsed well: with two entries for slot
            // 3, the second finds seen[3] already at 1, and slot 3 ends unknown.
            record->slot[number] = RecordSlot();
            addBadSlot(findings, number);
        }
    }
    // Sorting names the bad slots in order, whatever the order of the entries.
    std::sort(findings->badSlots.begin(), findings->badSlots.end());
    return true;
}

// "20240501T120000Z": a set-aside name's time, without characters other tools mind.
std::string compactTime(time_t seconds)
{
    struct tm utc;
    char text[32];
    if (!gmtime_r(&seconds, &utc) || strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc) == 0)
        return "0";
    return text;
}

// Moves what lies at path aside under a name that is no other file's: the name itself,
// not what a link there points to. Under the lock.
bool setAside(const std::string &path, std::string *name)
{
    // The name carries the current time. A second set-aside within the same second tries base-2,
    // base-3 and so on, up to 999.
    const std::string base = path + ".bad-" + compactTime(time(nullptr));
    for (int n = 1; n < 1000; ++n) {
        *name = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting a name that is already taken.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name->c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the exclusive rename: no other writer works here
            // under the lock, so a name seen free stays free.
            struct stat st;
            // lstat also finds a link sitting at the name, without following it.
            if (lstat(name->c_str(), &st) == 0)
                continue;
            return rename(path.c_str(), name->c_str()) == 0;
        }
        // Any other failure, such as the record vanishing, ends the attempt.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The partial files of writers killed before their rename: under the lock no other
// writer is at work beside the record.
void removePartialFiles(const std::string &directory)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return;
    while (const struct dirent *entry = readdir(dir)) {
        const size_t length = strlen(entry->d_name);
        // Matches names that start with ".vorlane-" and end in ".part", the pattern storeText
        // creates its partial files under.
        if (strncmp(entry->d_name, ".vorlane-", 9) == 0 && length > 5 && strcmp(entry->d_name + length - 5, ".part") == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

std::string directoryOf(const std::string &path)
{
    return std::filesystem::path(path).parent_path().string();
}

// The text of the record: every slot that is not unknown and reads back as written.
std::string recordText(const SamplerRecord &record, RecordFindings *findings)
{
    Json entries = Json::array();
    for (int slot = 0; slot < SignalSlots; ++slot) {
        // Unknown slots are left out, and a slot missing from the file reads back as unknown.
        if (record.slot[slot].state == RECORD_UNKNOWN)
            continue;
        const Json entry = record_slot_json(record, slot);
        RecordSlot back;
        // The round trip drops any entry that would not parse back and names its slot as bad. One
        // example is a sample whose mode has no name, so "mode" is written as null.
        if (!parseEntry(entry, &back)) {
            addBadSlot(findings, slot);
            continue;
        }
        entries.push_back(entry);
    }
    // memoryBytes is written as at least 1, since reading flags any smaller value.
    const Json document = {{"format", kFormatName},
                           {"version", kFormatVersion},
                           {"memoryBytes", std::max<uint64_t>(record.memoryBytes, 1)},
                           {"slots", entries}};
    // A file name need not be UTF-8; the record keeps the rest of it.
    return document.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Writes text to a new file beside path, flushes it, renames it over path and flushes
// the directory. false with errno set; no partial file is left.
bool storeText(const std::string &path, const std::string &text)
{
    const std::string directory = directoryOf(path);
    std::string partial = directory + "/.vorlane-record-XXXXXX.part";
    // The six X's become a unique name while the last 5 characters (".part") stay as the suffix;
    // the file is created exclusively.
    const int fd = mkostemps(&partial[0], 5, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool stored = true;
    // Loops over short writes. EINTR retries, while a return of 0 or any other error stops the
    // loop.
    for (size_t done = 0; stored && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        stored = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    stored = stored && fsync(fd) == 0;
    // errno is kept from the first failure, so that close, rename and unlink do not replace the
    // cause reported to the caller.
    int error = errno;
    stored = close(fd) == 0 && stored;
    error = stored ? 0 : (error ? error : errno);
    stored = stored && rename(partial.c_str(), path.c_str()) == 0;
    if (!stored) {
        error = error ? error : errno;
        unlink(partial.c_str());
        errno = error;
        return false;
    }
    // fsync on the directory makes the rename itself durable. Its failure is not reported, because
    // the new file is already in place.
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Reads a regular file of at most kRecordMaxBytes at path without waiting on it or
// following a link. 1 read, 0 missing, -1 not a record's file or unreadable.
int readRegular(const std::string &path, std::string *text)
{
    // O_NOFOLLOW fails on a link, and O_NONBLOCK keeps a FIFO from blocking the open. A missing
    // file gives 0, and any other open failure gives -1.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    // Only a regular file of at most 4 << 20 = 4194304 bytes is read.
    bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kRecordMaxBytes;
    char buffer[65536];
    // Bounded though the file grow while it is read.
    while (read && text->size() <= static_cast<size_t>(kRecordMaxBytes)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        read = n > 0 || errno == EINTR;
        if (n > 0)
            text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // A file that grew past the bound while it was read gives -1 as well.
    return read && text->size() <= static_cast<size_t>(kRecordMaxBytes) ? 1 : -1;
}

Json levelJson(int on, double dbfs)
{
    return on ? Json(dbfs) : Json();
}

RecordResult worse(RecordResult a, RecordResult b)
{
    // The first result that is not RECORD_OK wins, so a problem found while reading is reported
    // over one found while writing.
    return a != RECORD_OK ? a : b;
}

} // namespace

int record_file_open_lock(const std::string &path)
{
    // Creates the lock file with mode 0600 if needed. A link at that name fails the open, and any
    // other non-regular file is refused with EINVAL.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Waits until the exclusive flock is granted, retrying after signals. On any other failure fd is
// -1 and no lock is held; the destructor's close releases the lock.
RecordLock::RecordLock(const std::string &path)
{
    fd = record_file_open_lock(path + ".lock");
    while (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
}

RecordLock::~RecordLock()
{
    if (fd >= 0)
        close(fd);
}

// Creates every missing directory above the record, and a directory that already exists is fine.
// The empty path that record_path gives without a usable home fails.
bool record_file_make_directory(const std::string &path)
{
    if (path.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(directoryOf(path), error);
    return !error;
}

// Caller holds the lock. A missing file gives an empty record and OK, and a record with bad
// entries gives RECORD_BAD_ENTRIES with the good slots kept. Anything else (unreadable, not
// regular, too large, not this format) is cleared and renamed aside; a failed rename gives
// RECORD_ERROR_WRITE.
RecordResult record_file_read(const std::string &path, SamplerRecord *record, RecordFindings *findings)
{
    *record = SamplerRecord();
    std::string text;
    const int read = readRegular(path, &text);
    if (read == 0)
        return RECORD_OK;
    if (read > 0 && parseRecord(text, record, findings))
        return findings->badSlots.empty() && findings->slotlessEntries == 0 && !findings->badMemory
                   ? RECORD_OK
                   : RECORD_BAD_ENTRIES;
    *record = SamplerRecord();
    *findings = RecordFindings();
    return setAside(path, &findings->setAsideAs) ? RECORD_SET_ASIDE : RECORD_ERROR_WRITE;
}

// Caller holds the lock. Leftover partial files are removed first. Slots newly named bad by the
// round trip in recordText, found by comparing the count before and after, make the result
// RECORD_BAD_ENTRIES.
RecordResult record_file_write(const std::string &path, const SamplerRecord &record, RecordFindings *findings)
{
    removePartialFiles(directoryOf(path));
    const size_t bad = findings->badSlots.size();
    const std::string text = recordText(record, findings);
    if (!storeText(path, text))
        return RECORD_ERROR_WRITE;
    return findings->badSlots.size() > bad ? RECORD_BAD_ENTRIES : RECORD_OK;
}

// Clears the given slots by overwriting the record file itself rather than renaming a new file
// over it. It does so only when the new text is no longer than the file: pwrite at offset 0, then
// ftruncate cuts off the old tail. Each slot must be a valid index, and no lock is taken here.
bool record_file_forget_in_place(const std::string &path, const std::vector<int> &slots)
{
    SamplerRecord record;
    RecordFindings findings;
    const RecordResult read = record_file_read(path, &record, &findings);
    if (read == RECORD_SET_ASIDE)
        return true; // no record now: every slot unknown
    if (read == RECORD_ERROR_WRITE)
        return false;
    for (int slot : slots)
        record.slot[slot] = RecordSlot();
    const std::string text = recordText(record, &findings);
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // no record: every slot unknown
    struct stat st;
    bool written = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<off_t>(text.size()) <= st.st_size;
    written = written && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
              ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    close(fd);
    return written;
}

bool RecordSlot::holds(const RecordSample &other) const
{
    // Same content means the same hash, rate and bits; file name, fit and mode are not compared.
    return state == RECORD_SAMPLE && sample.sha256 == other.sha256 && sample.sampleRate == other.sampleRate &&
           sample.bits == other.bits;
}

uint64_t SamplerRecord::usedBytes() const
{
    uint64_t bytes = 0;
    // Only slots in the sample state add bytes; every other state adds 0.
    for (const RecordSlot &held : slot)
        bytes += held.state == RECORD_SAMPLE ? held.sample.bytes : 0;
    return bytes;
}

int SamplerRecord::unknownSlots() const
{
    int count = 0;
    // Counts every slot that is neither sample nor empty, so preset and interrupted slots count as
    // unknown too.
    for (const RecordSlot &held : slot)
        count += held.state == RECORD_SAMPLE || held.state == RECORD_EMPTY ? 0 : 1;
    return count;
}

void SamplerRecord::forget()
{
    for (RecordSlot &held : slot)
        held = RecordSlot();
}

std::string record_path()
{
    // XDG_STATE_HOME is used only if it is absolute, then HOME under the same rule; with neither,
    // the path is empty.
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/vorlane/sampler.json";
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/vorlane/sampler.json";
    return std::string();
}

// findings may be null. An empty path, or one where lstat finds nothing, gives an empty record and
// OK without creating the lock file. Otherwise the file is read under the lock and may be set
// aside as in any read.
RecordResult record_read(const std::string &path, SamplerRecord *record, RecordFindings *findings)
{
    RecordFindings none;
    findings = findings ? findings : &none;
    *findings = RecordFindings();
    *record = SamplerRecord();
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return RECORD_OK;
    RecordLock lock(path);
    if (!lock.held())
        return RECORD_ERROR_LOCK;
    return record_file_read(path, record, findings);
}

// If the read could neither parse nor set aside the file, nothing changes. Otherwise change sees
// the record as read, which is empty after a set-aside. A write failure wins, then the read's
// problem, then the write's bad entries.
RecordResult record_change(const std::string &path, const std::function<void(SamplerRecord *)> &change,
                           RecordFindings *findings)
{
    RecordFindings none;
    findings = findings ? findings : &none;
    *findings = RecordFindings();
    if (!record_file_make_directory(path))
        return RECORD_ERROR_PLACE;
    RecordLock lock(path);
    if (!lock.held())
        return RECORD_ERROR_LOCK;
    SamplerRecord record;
    const RecordResult read = record_file_read(path, &record, findings);
    if (read == RECORD_ERROR_WRITE)
        return read;
    change(&record);
    const RecordResult written = record_file_write(path, record, findings);
    return written == RECORD_ERROR_WRITE ? written : worse(read, written);
}

// Every key is written for every state, and a slot that is not a sample writes null for all sample
// fields. A zero rate and a level that is off are written as null, which parseFit reads back the
// same way. A channel without a name also becomes null, which parseFit rejects.
nlohmann::ordered_json record_slot_json(const SamplerRecord &record, int slot)
{
    const RecordSlot &s = record.slot[slot];
    const bool sample = s.state == RECORD_SAMPLE;
    const RecordSample &r = s.sample;
    const Json fit = {{"channel", importer_channel_name(r.fit.channel) ? Json(importer_channel_name(r.fit.channel)) : Json()},
                      {"trim", levelJson(r.fit.trim, r.fit.trim_dbfs)},
                      {"normalize", levelJson(r.fit.normalize, r.fit.normalize_dbfs)},
                      {"rate", r.fit.rate ? Json(r.fit.rate) : Json()}};
    const char *mode = importer_mode_name(r.mode);
    return {{"slot", slot},
            {"state", record_state_name(s.state)},
            {"file", sample ? Json(r.file) : Json()},
            {"bytes", sample ? Json(r.bytes) : Json()},
            {"sampleRate", sample ? Json(r.sampleRate) : Json()},
            {"bits", sample ? Json(r.bits) : Json()},
            {"sha256", sample ? Json(r.sha256) : Json()},
            {"fit", sample ? fit : Json()},
            {"mode", sample && mode ? Json(mode) : Json()},
            {"sentAt", sample ? Json(record_format_time(r.sentAt)) : Json()}};
}

const char *record_state_name(RecordState state)
{
    // Indexes kStateNames directly by the state value.
    return kStateNames[state];
}

// Converts seconds since the epoch into UTC in the form YYYY-MM-DDTHH:MM:SSZ, which parseTime
// accepts. It returns an empty string when gmtime_r or strftime fails.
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
    // A result outside the table, negative ones included, gives "unknown failure".
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
