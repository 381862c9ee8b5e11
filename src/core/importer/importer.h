/*
 * Importer: reads the sound files musicians have (WAV of every common kind, AIFF/AIFC,
 * FLAC, Ogg Vorbis, Opus, MP3) and prepares one of them as the sample for one slot.
 *
 * importer_prepare is the one road from a dropped file to the mono 16-bit PCM WAV that
 * the converter sends; the window's drop and `vorlane-cli send` and `prepare` all take
 * it. Its steps, in this order, each off unless asked for:
 *
 *   1. channel    the first channel (the default), the mean of all channels, or the
 *                 second one (a mono file's only channel);
 *   2. trim       leading and trailing frames below a level are cut: the sample starts
 *                 at the first frame at or above it and ends with the last one;
 *   3. normalize  one gain for the whole sample, so that its peak is at a level;
 *   4. rate       resampled to a rate (high-quality band-limited resampling); the
 *                 sample carries that rate, so its pitch and length stay as they were;
 *   5. mode       the pre-processing mode: as it is, or the mean of every two or four
 *                 frames (half or a quarter of the length under the same rate field, so
 *                 one or two octaves higher).
 *
 * A WAV file that the WAV library reads (PCM 8, 16 or 24 bits, plain or extensible, 1
 * to 32 channels) goes through the WAV library and the pre-processors as it always has,
 * byte for byte. Every other file is decoded: integer PCM of 8, 16 or 24 bits as the
 * integers it stores, so that it enters the same arithmetic as the WAV file of those
 * integers and prepares to the same sample; anything else (32-bit integers, floating
 * point, the lossy codings) rounded once to the 24-bit numbers of the 24-bit PCM WAV it
 * would convert to.
 *
 * Only a regular file is read (a FIFO or a device is refused without waiting on it).
 * A sample is prepared only when the sampler takes it: its rate from SignalRateMin to
 * SignalRateMax (a source of a higher rate, up to IMPORTER_SOURCE_RATE_MAX, is taken
 * when the rate step brings it down), and at most SignalSampleMaxBytes long, which also
 * bounds what preparing it may allocate.
 *
 * The reader (importer_open ... importer_close) decodes any of these formats from a
 * path or from memory, for callers that want the sound itself.
 */
#ifndef VORLANE_IMPORTER_H
#define VORLANE_IMPORTER_H

#include <stddef.h>
#include <stdint.h>

#include "signal/format.h"

#include <atomic>

typedef struct Importer Importer;

/* Result codes; importer_result_text gives each one's words. */
enum ImporterResult {
    IMPORTER_OK = 0,
    IMPORTER_ERROR_OPEN = 1,        /* the file cannot be opened or read */
    IMPORTER_ERROR_NOT_SOUND = 2,   /* not a sound file */
    IMPORTER_ERROR_UNSUPPORTED = 3, /* a sound file of a kind not read (the report says which) */
    IMPORTER_ERROR_DAMAGED = 4,     /* its sound data is broken or cut short */
    IMPORTER_ERROR_MEMORY = 5,
    IMPORTER_ERROR_WRITE = 6,       /* the prepared sample cannot be written */
    IMPORTER_ERROR_FIT = 7,         /* a fitting option is out of its range */
    IMPORTER_ERROR_TOO_LONG = 8,    /* longer than one send takes (SignalSampleMaxBytes) */
    IMPORTER_ERROR_MODE = 9,        /* no such pre-processing mode */
    IMPORTER_ERROR_SILENT = 10,     /* nothing is left above the trim level */
    IMPORTER_ERROR_CANCELLED = 11,  /* the cancel request was set */
    IMPORTER_ERROR_NOT_REGULAR = 12, /* a FIFO, a device or a directory */
    IMPORTER_ERROR_RATE = 13,       /* a rate the sampler does not take (the report says which) */
};

/* The pre-processing modes, by the window's selector index. */
enum {
    IMPORTER_MODE_DEFAULT = 0,
    IMPORTER_MODE_X2 = 1,
    IMPORTER_MODE_X4 = 2,
};

enum {
    IMPORTER_CHANNEL_FIRST = 0,
    IMPORTER_CHANNEL_MIX = 1,
    IMPORTER_CHANNEL_SECOND = 2,
};

/* The highest rate a source is read at: the highest of any sound card or converter; a
 * header that claims more is no sound's. (The lowest is SignalRateMin.) */
enum { IMPORTER_SOURCE_RATE_MAX = 768000 };

/* The ranges the fitting steps take. */
#define IMPORTER_LEVEL_MIN_DBFS (-120.0)
#define IMPORTER_LEVEL_MAX_DBFS 0.0
enum {
    IMPORTER_RATE_MIN = SignalRateMin,
    IMPORTER_RATE_MAX = 96000,
};

/* The fitting steps; all zero is "none", today's sample. */
typedef struct {
    int channel;           /* IMPORTER_CHANNEL_* */
    int trim;              /* cut below trim_dbfs */
    double trim_dbfs;
    int normalize;         /* peak to normalize_dbfs */
    double normalize_dbfs;
    uint32_t rate;         /* resample to this rate; 0 keeps the file's */
} ImporterFit;

enum { IMPORTER_TEXT_SIZE = 96 };

/* What importer_prepare did, for messages and plans. */
typedef struct {
    int result;
    char text[IMPORTER_TEXT_SIZE]; /* the result in words: "not a sound file", "unsupported: ..." */
    uint32_t channels;             /* the file's */
    uint32_t source_rate;
    uint64_t source_frames;
    uint64_t fitted_frames;        /* after the channel and trim steps, before the rate step */
    uint32_t rate;                 /* the prepared sample's rate field */
    uint64_t frames;               /* and its frames (two bytes each) */
} ImporterReport;

/* What a reader holds. */
typedef struct {
    uint32_t channels;
    uint32_t rate;
    uint64_t frames; /* as the file declares it (an estimate for MP3); reading says */
} ImporterInfo;

/* Whether a name ends in one of the extensions read, in any case: .wav .aif .aiff .aifc
 * .flac .ogg .oga .opus .mp3. The window and `send` take only such names. */
int importer_accepts_name(const char *path);

/* Is the fitting valid (0 or an IMPORTER_ERROR_FIT)? */
ImporterResult importer_check_fit(const ImporterFit *fit);

/* The names of the modes ("default", "x2", "x4") and of the channel choices ("first",
 * "mix", "second"), as the command line and kit files write them; null for no such value. */
const char *importer_mode_name(int mode);
const char *importer_channel_name(int channel);
/* The value a name stands for, or -1 for no such name. */
int importer_mode_of(const char *name);
int importer_channel_of(const char *name);

/* The frames of the sample importer_prepare makes when the rate step resamples to `rate`
 * (0 keeps the source's): from the report's fitted_frames and source_rate, without
 * preparing it again. Exact: the resampler's output length and the mode's reduction. */
uint64_t importer_prepared_frames(uint64_t fitted_frames, uint32_t source_rate, uint32_t rate, int mode);

/* Prepares `source` for one slot into `destination` (mono 16-bit PCM WAV, 44-byte
 * header) with the fitting steps (null for none) and the mode. The destination is
 * written only on success; the report (may be null) says what happened. In every step,
 * from the reading to the store, *cancel (when given) is looked at every few
 * milliseconds of work; once it is set the preparation ends with
 * IMPORTER_ERROR_CANCELLED. A scratch destination, a temporary file that does not
 * outlive the run, is stored without the flush to disk. */
ImporterResult importer_prepare(const char *source, const char *destination, int mode,
                                const ImporterFit *fit, ImporterReport *report,
                                const std::atomic<bool> *cancel = nullptr, bool scratch = false);

/* A reader over a file or over memory (the bytes must outlive the handle); null with
 * the reason in *result (may be null). */
Importer *importer_open(const char *path, int *result);
Importer *importer_open_memory(const void *data, size_t size, int *result);
void importer_info(const Importer *im, ImporterInfo *info);
/* Up to `frames` interleaved frames, full scale 1.0; the count read (0 at the end), or
 * -1 when the data is damaged. */
int64_t importer_read(Importer *im, double *values, uint64_t frames);
void importer_close(Importer *im);

/* The words for a result code. */
const char *importer_result_text(int result);

#endif
