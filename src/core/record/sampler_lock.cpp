/*
 * Takes an exclusive lock on "playing.lock" in the record's directory so only one job plays into
 * the sampler at a time. sampler_lock_take polls a non-blocking flock every 50 ms and reports the
 * holder's text through `waiting` at most once. Once it has the lock, it writes what this job
 * plays into the file. The returned handle owns the descriptor until sampler_lock_release closes
 * it, which releases the lock.
 */
#include "record/sampler_lock.h"
#include "record/record_file.h"
#include "signal/format.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

// Owns the locked descriptor; closing it releases the flock.
struct SamplerLock {
    int fd;
};

namespace {

// Indexed by SamplerLockResult values, so its order must match the enum's.
const char *const kResultTexts[] = {
    "the sampler is ours",
    "another send is playing into the sampler",
    "stopped while waiting for another send",
    "the sampler's lock cannot be taken",
};

// What the holder wrote, bounded.
std::string holderOf(int fd)
{
    char text[256];
    // Reads at most 255 bytes from offset 0; a failed read (n < 0) or an empty file gives an empty
    // holder.
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string holder(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0'))
        holder.pop_back();
    return holder;
}

} // namespace

SamplerLockResult sampler_lock_take(const std::string &recordPath, const std::string &playing, bool wait,
                                    const std::function<void(const std::string &holder)> &waiting,
                                    const std::function<bool()> &stopped, SamplerLock **lock)
{
    *lock = nullptr;
    if (!record_file_make_directory(recordPath))
        return SAMPLER_LOCK_UNUSABLE;
    const std::string path = std::filesystem::path(recordPath).parent_path().string() + "/playing.lock";
    const int fd = record_file_open_lock(path);
    if (fd < 0)
        return SAMPLER_LOCK_UNUSABLE;
    bool told = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        // An interrupted flock retries at once rather than counting as a wait.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            close(fd);
            return SAMPLER_LOCK_UNUSABLE;
        }
        if (!told && waiting) {
            // The holder writes what it plays right after it takes the lock.
            std::string holder = holderOf(fd);
            // An empty text may mean the holder has the lock but has not written yet, so it is
            // read once more after 50 ms.
            if (holder.empty()) {
                usleep(50000);
                holder = holderOf(fd);
            }
            waiting(holder);
        }
        told = true;
        if (!wait) {
            close(fd);
            return SAMPLER_LOCK_BUSY;
        }
        if (stopped && stopped()) {
            close(fd);
            return SAMPLER_LOCK_STOPPED;
        }
        usleep(50000);
    }
    const std::string text = playing + "\n";
    // What is played is only for a waiting job's words: the lock is what counts.
    const bool said = ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) > 0;
    (void)said;
    *lock = new SamplerLock{fd};
    return SAMPLER_LOCK_TAKEN;
}

void sampler_lock_release(SamplerLock *lock)
{
    if (!lock)
        return;
    close(lock->fd);
    delete lock;
}

std::string sampler_lock_slots_text(const bool (&played)[SignalSlots], bool every)
{
    if (every)
        return "every slot";
    std::string text;
    int count = 0;
    // Consecutive slots merge into ranges: 10, 11, 12 and 15 give "slots 10-12, 15", and a single
    // slot 4 gives "slot 4".
    for (int slot = 0; slot < 100;) {
        if (!played[slot]) {
            ++slot;
            continue;
        }
        int last = slot;
        while (last + 1 < 100 && played[last + 1])
            ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(slot) + (last > slot ? "-" + std::to_string(last) : "");
        count += last - slot + 1;
        slot = last + 1;
    }
    return (count == 1 ? "slot " : "slots ") + text;
}

const char *sampler_lock_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    // A code outside the table gets the fallback text instead of a read past its end.
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
