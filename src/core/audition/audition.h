// The audition: a sound file heard first, as the sampler would hold it, through a monitor output.
#ifndef VORLANE_AUDITION_H
#define VORLANE_AUDITION_H

#include "kit/kit.h"

#include <atomic>
#include <stdint.h>
#include <string>
#include <vector>

// What a musician hears before spending minutes at the instrument: the sample exactly as
// the sampler would hold it once sent. The file is prepared as a send prepares it (the
// fitting, the pre-processing mode: the same command), its sample loaded as the
// conversion driver loads it, compressed by the encoder's compressor at the depth and
// decompressed by the receiver's chunk decoder, which decodes as the sampler does. The
// result is played as ordinary audio, at full scale, at the sample's own rate, through
// the output the caller names (a monitor, not the sampler's cable). Nothing here makes
// the data signal or touches the record of the sampler.

// Result codes; audition_result_text gives each one's words.
enum AuditionResult {
    AUDITION_OK = 0,
    AUDITION_ERROR_PREPARE = 1, // the file cannot be prepared (AuditionSample::failure says why)
    AUDITION_ERROR_OUTPUT = 2,  // the output cannot be opened at the sample's rate
    AUDITION_STOPPED = 3,       // the stop request came
    AUDITION_ERROR_DECODE = 4,  // the compressed sample does not decode (a fault of Vorlane's)
};

// The sample as the sampler would hold it: 16-bit values at its rate.
struct AuditionSample {
    std::vector<int16_t> samples;
    uint32_t sampleRate = 0;
    std::string failure; // why the file could not be prepared, in a musician's words
};

// Prepares what a kit's slot or a dropped file (item.file, with its mode, fitting and
// depth) would put into the sampler. Its temporary file is removed again. Stops soon
// after *cancel is set (AUDITION_STOPPED).
AuditionResult audition_prepare(const KitSlot &item, AuditionSample *out, const std::atomic<bool> *cancel = nullptr);

// Plays the sample through the output named by `device` (a name or an index; "" for
// the system's default) to its end; stops at once, dropping what the output holds,
// when *stop is set (AUDITION_STOPPED).
AuditionResult audition_play(const AuditionSample &sample, const std::string &device, const std::atomic<bool> *stop);

// The words for a result code.
const char *audition_result_text(int result);

#endif
