#ifndef VORLANE_DROP_CHANGED_H
#define VORLANE_DROP_CHANGED_H

#include "drop/drop.h"
#include "record/record.h"

// Sending only what changed: leaves out, as unchanged, the inputs of a prepared drop
// whose slot the record says holds exactly what they would send (a sample with the same
// sample data, rate and bits: so a changed fitting is a change), or is empty for an
// erase. Their commands are released, their prepared files removed; each input keeps its
// reason, which starts with "unchanged". A sample found so under another path than the
// record's is noted in the drop's `moved`. Returns how many were left out.
int drop_leave_unchanged(PreparedDrop *drop, const SamplerRecord &record);

// For a drop that is sent: the record keeps the newest path of each sample found
// unchanged under another one (where its slot still holds that sample). The record's
// result.
RecordResult drop_keep_newest_paths(const PreparedDrop &drop);

// What the command line and the window say of the inputs left out so:
// "unchanged: 3 slots, as the record says the sampler holds them".
std::string drop_unchanged_line(int count);

#endif
