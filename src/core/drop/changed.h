#ifndef VORLANE_DROP_CHANGED_H
#define VORLANE_DROP_CHANGED_H

#include "drop/drop.h"
#include "record/record.h"

// Sending only what changed: leaves out, as unchanged, the inputs of a prepared drop
// whose slot the record says holds exactly what they would send (a sample with the same
// sample data, rate and bits: so a changed fitting is a change), or is empty for an
// erase. Their commands are released, their prepared files removed; each input keeps its
// reason, which starts with "unchanged". Returns how many were left out.
int drop_leave_unchanged(PreparedDrop *drop, const SamplerRecord &record);

// What the command line and the window say of the inputs left out so:
// "unchanged: 3 slots, as the record says the sampler holds them".
std::string drop_unchanged_line(int count);

#endif
