// The plan: what a job would send, counted before any signal is made.
#ifndef VORLANE_PLAN_H
#define VORLANE_PLAN_H

#include "converter/command.h"
#include "record/record.h"

#include <atomic>
#include <stdint.h>
#include <string>
#include <vector>

// What a job would send, known before any signal is made: for each input the bytes the
// sampler stores and the frames its transfer takes, and for the whole job the bytes
// against the sampler's memory and the exact length of the stream. The items are loaded
// by the conversion driver, as the job itself loads them, and counted by the encoder
// without generating the signal.

struct PlanEntry {
    int slot = -1;          // -1 for an item without a slot (an all-data image)
    std::string file;       // as the user named it; "" for a slot to be made empty
    bool sent = false;
    std::string reason;     // why it would not be sent
    uint32_t frames = 0;    // frames of the stream this item takes
    uint32_t sampleRate = 0;
    uint32_t bytes = 0;     // what the sampler stores
    uint32_t bits = 0;      // the depth a sample is compressed to on the way; 0 for other items
    // For a prepared file, what fixes its length at another rate (importer_prepared_frames);
    // sourceRate 0 for any other item.
    uint64_t fittedFrames = 0;
    uint32_t sourceRate = 0;
    int mode = 0;

    double seconds() const;  // transfer time
    double duration() const; // playing time of the sample
};

struct Plan {
    std::vector<PlanEntry> files;
    uint64_t totalBytes = 0;     // of the samples, the entries with a slot (an all-data
                                 // image replaces the whole memory)
    uint32_t transferFrames = 0; // the whole stream; 0 when nothing would be sent
    uint64_t memoryBytes = RecordMemoryBytesDefault;
    // Set by plan_weigh: what the slots this plan does not replace hold by the record, the
    // slots among them of unknown size (counted as empty), and the highest rate at which
    // every sample of the plan would make it fit (0 when it fits already or none would).
    uint64_t otherSlotsBytes = 0;
    int unknownSlots = 0;
    uint32_t fitRate = 0;
    // Set by plan_budget: the time budget (0 for none) and, when the transfer takes
    // longer, the highest depth at which it would not (0 when none would), with the
    // frames of the whole stream at that depth.
    uint32_t withinSeconds = 0;
    int fitBits = 0;
    uint32_t fitBitsFrames = 0;

    int sentCount() const;
    // The depth of the samples sent: the lowest, the one whose noise floor bounds them
    // all (SignalMaxBits when none is sent).
    int bits() const;
    // Of what is sent, the erases (an entry with a slot and no file) and the rest.
    int sentErases() const;
    bool fits() const { return otherSlotsBytes + totalBytes <= memoryBytes; }
    // Whether the transfer takes no longer than the time budget (true without one).
    bool fitsTime() const;
    // fitRate when the transfer surely keeps to the time budget at that rate whatever
    // the depth; else 0.
    uint32_t timeRate() const;
    double transferSeconds() const;
    // "12 samples · 1.3 MB · 2:41", "3 samples and 2 erases · 1.2 MB · 4:10"
    std::string summary() const;
    // The warning to give before sending when the samples do not fit ("" when they do).
    std::string memoryWarning() const;
    // The warning to give before sending when the transfer takes longer than the time
    // budget ("" when it does not): how long, and at which depth or rate it would not.
    std::string timeWarning() const;
};

// One input of a job: the command that sends it, or none with the reason it was refused
// before a command was made, or that it is left out as unchanged.
struct PlanInput {
    Command *command = nullptr; // not owned
    std::string file;
    int slot = -1;
    std::string reason;
    bool unchanged = false;     // the record says its slot holds it already: not left out
};

// Loads what the commands name (their temporary files stay where they are) and counts
// their frames. Each command keeps its loaded item, ready to send, so that the job that
// follows reads and compresses nothing again. Loading stops soon after *cancel is set;
// the inputs not loaded by then are not sent. The conversion driver's messages go where
// they always go.
Plan plan_job(const std::vector<PlanInput> &inputs, uint64_t memoryBytes,
              const std::atomic<bool> *cancel = nullptr);

// Weighs the plan against the whole sampler by its record (otherSlotsBytes, unknownSlots)
// and works out fitRate: the resampled lengths at any rate are known exactly from each
// prepared file's, so no rate is tried by preparing.
void plan_weigh(Plan *plan, const SamplerRecord &record);

// The noise floor of a depth in dBFS, the level of one step of its last bit against
// full scale: 20 log10(2^-bits), about -6.02 dB a bit (-72.2 dBFS at 12 bits).
double plan_noise_floor_db(int bits);

// Weighs the plan against a time budget of withinSeconds (0: none). When the transfer
// takes longer, the inputs' loaded samples (those the plan sends) are counted by the
// encoder at each lower depth in turn, without making the signal, down to the first at
// which it would not: fitBits. When not even 8 bits is enough, fitRate becomes the
// highest rate at which the transfer surely keeps to the budget whatever the depth
// (each sample counted at that rate as if nothing of it compressed, the most frames
// the signal gives a sample of its bytes) and the memory figure too. Counting stops
// soon after *cancel is set.
void plan_budget(Plan *plan, const std::vector<PlanInput> &inputs, uint32_t withinSeconds,
                 const std::atomic<bool> *cancel = nullptr);

// "m:ss", or "h:mm:ss" from an hour on, rounded to the nearest second.
std::string plan_format_time(double seconds);
// Bytes in MB with one decimal: "1.3 MB".
std::string plan_format_bytes(uint64_t bytes);

#endif
