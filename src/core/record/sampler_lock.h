/*
 * One send at a time: the lock that a job which plays into the sampler holds while it
 * plays. Two signals into one output garble each other, and the record would claim both;
 * so a second job waits for the first (or, asked not to wait, does not play at all).
 *
 * The lock is per user, beside the record: playing.lock in the record's directory, a
 * regular file of its own (a link or anything else there is refused, never followed).
 * Its holder writes into it what it plays ("slots 10-12"), for a waiting job to tell the
 * musician; the kernel lets go of it when the holder ends, however it ends.
 */
#ifndef VORLANE_SAMPLER_LOCK_H
#define VORLANE_SAMPLER_LOCK_H

#include "signal/format.h"

#include <functional>
#include <string>

typedef struct SamplerLock SamplerLock;

/* Result codes; sampler_lock_result_text gives each one's words. */
enum SamplerLockResult {
    SAMPLER_LOCK_TAKEN = 0,
    SAMPLER_LOCK_BUSY = 1,     /* another job plays, and this one was not to wait */
    SAMPLER_LOCK_STOPPED = 2,  /* stopped while it waited */
    SAMPLER_LOCK_UNUSABLE = 3, /* the lock's file cannot be made or opened as a regular file */
};

/* Takes the sampler's lock beside the record at recordPath, telling `playing` to whoever
 * waits for it. When another job holds it: with `wait`, waiting(what the holder plays)
 * is called once and the lock waited for, looking at stopped() every 50 ms; without,
 * SAMPLER_LOCK_BUSY with waiting called once all the same. *lock is set when taken. */
SamplerLockResult sampler_lock_take(const std::string &recordPath, const std::string &playing, bool wait,
                                    const std::function<void(const std::string &holder)> &waiting,
                                    const std::function<bool()> &stopped, SamplerLock **lock);
/* Lets the lock go (null: nothing). */
void sampler_lock_release(SamplerLock *lock);

/* "slots 10-12, 15", "every slot": what a job plays, in the words a waiting one says. */
std::string sampler_lock_slots_text(const bool (&played)[SignalSlots], bool every);

const char *sampler_lock_result_text(int result);

#endif
