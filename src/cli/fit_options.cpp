/*
 * Holds the usage and help texts for the fitting options and --bits, and parses those options for
 * the calls that take them. cli_parse_fit_option looks only at argv[*i]. It either takes the
 * option and its value, moving *i onto the value, or reports that the argument is not a fitting
 * option, so a caller can offer it any unknown -- argument. Each value must be a whole number text
 * within the importer's or signal's range.
 */
#include "fit_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char kFitUsage[] = "[--channel first|mix|second] [--trim DBFS] [--normalize DBFS] [--rate HZ]";

const char kFitHelp[] =
    "Fitting steps, all off by default, applied in this order:\n"
    "  --channel first|mix|second  the channel taken: the first (default), all mixed\n"
    "                              to mono, or the second (a mono file's only one)\n"
    "  --trim DBFS                 cut leading and trailing audio below this level\n"
    "                              (-120 to 0, e.g. -60)\n"
    "  --normalize DBFS            scale so that the peak is at this level (-120 to 0)\n"
    "  --rate HZ                   resample to this rate (1000 to 96000, e.g. 31250,\n"
    "                              22050, 16000); the sample carries its real rate\n"
    "A source is read at 1000 to 768000 Hz; one above 124998 Hz, the highest rate\n"
    "the sampler takes, only when --rate brings it down.\n"
    "Then MODE: x2 and x4 halve or quarter the length and raise the pitch one or two\n"
    "octaves (the rate field is not changed).\n";

const char kBitsHelp[] =
    "Then the compression on the way to the sampler:\n"
    "  --bits N                    the compression depth: the bits of each sample kept\n"
    "                              on the way, 8 to 16 (default 16, lossless). The\n"
    "                              sampler stores 16 bits whatever the depth: a lower\n"
    "                              one shortens the transfer (12 bits by about a\n"
    "                              third) and costs quality, not memory (a noise floor\n"
    "                              near -6 dBFS a bit: -72 dBFS at 12 bits)\n";

namespace {

// errno is cleared first so an overflow's ERANGE is seen. The text must be non-empty and fully
// consumed, so "12dB" is refused.
bool parseDouble(const char *text, double *value)
{
    char *end;
    errno = 0;
    *value = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

bool cli_parse_bits(const char *text, int *bits)
{
    char *end;
    errno = 0;
    // A null text, an option given no value, is refused like a bad number. *bits is written only
    // once the value lies within SignalMinBits to SignalMaxBits.
    const long value = text ? strtol(text, &end, 10) : 0;
    if (!text || errno != 0 || end == text || *end != '\0' || value < SignalMinBits || value > SignalMaxBits)
        return false;
    *bits = static_cast<int>(value);
    return true;
}

FitOption cli_parse_fit_option(int argc, char **argv, int *i, ImporterFit *fit, const char *call)
{
    const char *arg = argv[*i];
    // Null when the option is the last argument, and every branch refuses a missing value.
    const char *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
    if (strcmp(arg, "--channel") == 0) {
        // fit->channel is written even when the name is refused, and is left negative.
        fit->channel = value ? importer_channel_of(value) : -1;
        if (fit->channel < 0) {
            fprintf(stderr, "vorlane-cli %s: --channel needs first, mix or second\n", call);
            return FitInvalid;
        }
    } else if (strcmp(arg, "--trim") == 0 || strcmp(arg, "--normalize") == 0) {
        // The third character separates --trim from --normalize; each sets its own flag and level
        // in the same fit.
        const bool trim = arg[2] == 't';
        double level;
        // Written so that a NaN, which compares false with everything, is out of range.
        if (!value || !parseDouble(value, &level) ||
            !(level >= IMPORTER_LEVEL_MIN_DBFS && level <= IMPORTER_LEVEL_MAX_DBFS)) {
            fprintf(stderr, "vorlane-cli %s: %s needs a level in dBFS from -120 to 0\n", call, arg);
            return FitInvalid;
        }
        (trim ? fit->trim : fit->normalize) = 1;
        (trim ? fit->trim_dbfs : fit->normalize_dbfs) = level;
    } else if (strcmp(arg, "--rate") == 0) {
        char *end;
        errno = 0;
        const long rate = value ? strtol(value, &end, 10) : 0;
        if (!value || errno != 0 || end == value || *end != '\0' || rate < IMPORTER_RATE_MIN ||
            rate > IMPORTER_RATE_MAX) {
            fprintf(stderr, "vorlane-cli %s: --rate needs a rate in Hz from 1000 to 96000\n", call);
            return FitInvalid;
        }
        fit->rate = static_cast<uint32_t>(rate);
    } else {
        return FitNotOne;
    }
    // Moves onto the value, and the caller's loop increment then steps past it. On FitNotOne or
    // FitInvalid, *i is unchanged.
    ++*i;
    return FitTaken;
}
