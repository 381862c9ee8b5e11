// The importer's preparation: a sound file, read by the WAV library or the reader,
// fitted, pre-processed in its mode and stored as the sample for one slot.
#include "importer/importer.h"

#include "diagnostics/diagnostics.h"
#include "importer/fit.h"
#include "importer/reader.h"
#include "preprocessor/preprocessor.h"
#include "wavfile/memfile.h"
#include "wavfile/wavfile.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

const char *const kResultTexts[] = {
    "prepared",
    "cannot be opened",
    "not a sound file",
    "unsupported kind of sound file",
    "damaged: its sound data is broken or cut short",
    "not enough memory",
    "the prepared sample cannot be written",
    "fitting option out of range",
    "too long for one send",
    "no such pre-processing mode",
    "silent: nothing is above the trim level",
    "stopped",
    "not a regular file",
    "a rate the sampler does not take",
};

/* By mode and by channel choice. */
const char *const kModeNames[] = {"default", "x2", "x4"};
const char *const kChannelNames[] = {"first", "mix", "second"};

const char *const kExtensions[] = {".wav", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".opus", ".mp3"};

/* Codings of WAV files by format tag, to say which one a file has when it is refused. */
struct Coding {
    uint16_t tag;
    const char *name;
};
const Coding kWavCodings[] = {
    {0x0002, "ADPCM"},         {0x0006, "A-law"},         {0x0007, "mu-law"},        {0x0011, "IMA ADPCM"},
    {0x0031, "GSM"},           {0x0040, "G.721 ADPCM"},   {0x0050, "MPEG"},
    {0x0055, "MP3 in WAV"},    {0x00FF, "AAC"},           {0x0160, "WMA"},
};

/* Decoded samples that are not integers of 8, 16 or 24 bits enter the 24-bit path:
 * full scale 2^23. */
const int kDecodedBits = 24;

/* Frames worked on between two looks at the cancel request: a few milliseconds. */
const size_t kPieceFrames = 65536;

bool stopped(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

/* The nearest whole number, ties to even, as nearbyint in the default rounding mode:
 * adding and taking away 1.5 x 2^52 leaves no fraction to a value below 2^51. Inline,
 * where nearbyint is a library call per sample. */
inline double roundToWhole(double x)
{
    const double shift = 6755399441055744.0;
    return (x + shift) - shift;
}

/* A decoded sample as the 24-bit number a 24-bit PCM WAV would store, full scale 1.0. */
inline double quantised24(double x)
{
    const double half = 8388608.0;
    double n = roundToWhole(x * half);
    n = n > -half ? n : -half; /* a NaN becomes the low end, as the WAV library clamps */
    n = n < half - 1.0 ? n : half - 1.0;
    return n / half;
}

uint32_t little(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

/* For a WAV file whose coding is not PCM or floating point: "unsupported: 12-bit
 * ADPCM" into text, and true. False for anything else. */
bool describeWavCoding(const uint8_t *data, size_t size, char *text, size_t textSize)
{
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = little(data + at + 4, 4);
        if (memcmp(data + at, "fmt ", 4) == 0) {
            if (length < 16 || at + 8 + 16 > size)
                return false;
            const uint16_t tag = static_cast<uint16_t>(little(data + at + 8, 2));
            const uint16_t bits = static_cast<uint16_t>(little(data + at + 8 + 14, 2));
            if (tag == 0x0001 || tag == 0x0003 || tag == 0xFFFE)
                return false;
            for (const Coding &coding : kWavCodings) {
                if (coding.tag == tag) {
                    snprintf(text, textSize, "unsupported: %u-bit %s", bits, coding.name);
                    return true;
                }
            }
            snprintf(text, textSize, "unsupported: WAV coding 0x%04X", tag);
            return true;
        }
        if (length > size - at - 8)
            return false;
        at += 8 + length + (length & 1);
    }
    return false;
}

/* Notes the result and its words in the report (unless words were given already); a
 * store that failed adds why, from the errno it left. */
ImporterResult finish(ImporterReport *report, int result)
{
    const int cause = errno;
    report->result = result;
    if (report->text[0] == '\0' && result == IMPORTER_ERROR_WRITE)
        snprintf(report->text, sizeof report->text, "%s: %s", importer_result_text(result), memfile_error_text(cause));
    else if (report->text[0] == '\0')
        snprintf(report->text, sizeof report->text, "%s", importer_result_text(result));
    return static_cast<ImporterResult>(result);
}

/* Whether a source of this rate is read with these fitting steps: a rate the sampler
 * takes, or with the rate step any rate that is read. The report's words name the rate
 * and the way out. */
int checkRate(uint32_t rate, const ImporterFit &fit, ImporterReport *report)
{
    if (rate < SignalRateMin)
        snprintf(report->text, sizeof report->text, "%u Hz is below the lowest rate read (%d Hz)", rate,
                 static_cast<int>(SignalRateMin));
    else if (rate > IMPORTER_SOURCE_RATE_MAX)
        snprintf(report->text, sizeof report->text, "%u Hz is above the highest rate read (%d Hz)", rate,
                 static_cast<int>(IMPORTER_SOURCE_RATE_MAX));
    else if (rate > SignalRateMax && fit.rate == 0)
        snprintf(report->text, sizeof report->text,
                 "%u Hz is above the highest rate the sampler takes (%d Hz): give it a lower rate", rate,
                 static_cast<int>(SignalRateMax));
    else
        return IMPORTER_OK;
    return IMPORTER_ERROR_RATE;
}

/* The sample's frames as the WAV library and the pre-processors see them: a stored
 * number of a `bits`-wide sample, full scale 1.0, becomes the library's normalised
 * value (0.5 the zero line). Exact for a value that is a whole stored number. */
double normalisedValue(double sample, int bits)
{
    const double half = ldexp(1.0, bits - 1);
    return (sample * half + half) / (2.0 * half - 1.0);
}

/* The channel step on one frame, full scale 1.0. */
double pickChannel(const double *frame, uint32_t channels, int channel)
{
    switch (channel) {
    case IMPORTER_CHANNEL_MIX: {
        double sum = 0.0;
        for (uint32_t c = 0; c < channels; ++c)
            sum += frame[c];
        return sum / channels;
    }
    case IMPORTER_CHANNEL_SECOND:
        return frame[channels > 1 ? 1 : 0];
    default:
        return frame[0];
    }
}

/* A source's sound, one channel after the channel step, full scale 1.0, and the width
 * of the stored numbers it came from. */
struct Mono {
    std::vector<double> samples;
    int bits = kDecodedBits;
};

/* Reads a WAV file that the WAV library takes. Its samples are the library's exact
 * values, given back as the stored numbers they are. */
int readWithWavLibrary(WAVFILE *wav, const WAVFILE_INFO &info, uint64_t fileBytes, int channel, Mono *mono,
                       const std::atomic<bool> *cancel)
{
    const uint32_t channels = info.num_channels;
    const int bits = info.bits_per_sample;
    const double steps = ldexp(1.0, bits) - 1.0;
    const double half = ldexp(1.0, bits - 1);
    // Room for as many frames as the file's bytes could hold.
    mono->samples.reserve(static_cast<size_t>(fileBytes / (channels * (bits / 8u))));
    std::vector<double> values(4096u * channels);
    std::vector<double> frame(channels);
    for (;;) {
        if (stopped(cancel))
            return IMPORTER_ERROR_CANCELLED;
        uint32_t got;
        const int status = wavfile_read_frames(wav, values.data(), 4096, &got);
        if (status == WAVFILE_END_OF_DATA)
            break;
        if (status != WAVFILE_OK)
            return IMPORTER_ERROR_DAMAGED;
        for (uint32_t i = 0; i < got; ++i) {
            for (uint32_t c = 0; c < channels; ++c)
                frame[c] = (roundToWhole(values[static_cast<size_t>(i) * channels + c] * steps) - half) / half;
            mono->samples.push_back(pickChannel(frame.data(), channels, channel));
        }
    }
    mono->bits = bits;
    return IMPORTER_OK;
}

/* Reads any other sound file. Integer PCM of 8, 16 or 24 bits is read as the integers
 * it stores, exactly; 32-bit integers and every other coding are rounded once to the
 * 24-bit number they would be stored as in a 24-bit PCM WAV. */
int readDecoded(Importer *im, uint64_t fileBytes, int channel, Mono *mono, const std::atomic<bool> *cancel)
{
    ImporterInfo info;
    importer_info(im, &info);
    const uint32_t channels = info.channels;
    const int stored = reader_integer_bits(im);
    std::vector<double> values(4096u * channels);
    std::vector<int> integers(stored ? 4096u * channels : 0);
    // Room for the frames the header claims, but never more than the file has bytes:
    // a header may claim any number.
    if (info.frames > 0)
        mono->samples.reserve(static_cast<size_t>(std::min(info.frames, fileBytes)));
    for (;;) {
        if (stopped(cancel))
            return IMPORTER_ERROR_CANCELLED;
        const int64_t got =
            stored ? reader_read_integers(im, integers.data(), 4096) : importer_read(im, values.data(), 4096);
        if (got < 0)
            return IMPORTER_ERROR_DAMAGED;
        if (got == 0)
            break;
        for (int64_t i = 0; i < got; ++i) {
            double *frame = values.data() + i * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                // An integer read is exact in a double: full scale 2^31.
                const double value = stored ? integers[i * channels + c] / 2147483648.0 : frame[c];
                frame[c] = stored == 8 || stored == 16 || stored == 24 ? value : quantised24(value);
            }
            mono->samples.push_back(pickChannel(frame, channels, channel));
        }
    }
    mono->bits = stored == 8 || stored == 16 || stored == 24 ? stored : kDecodedBits;
    return IMPORTER_OK;
}

/* Input frames per output frame in a mode. */
unsigned factorOf(int mode)
{
    return mode == IMPORTER_MODE_X4 ? 4 : mode == IMPORTER_MODE_X2 ? 2 : 1;
}

bool fitsNothing(const ImporterFit &fit)
{
    return fit.channel == IMPORTER_CHANNEL_FIRST && !fit.trim && !fit.normalize && fit.rate == 0;
}

/* Today's road for a WAV file that the WAV library reads, when nothing is fitted: the
 * pre-processor itself. */
int prepareWithPreProcessor(const char *source, const char *destination, int mode, ImporterReport *report,
                            const std::atomic<bool> *cancel, bool scratch)
{
    std::unique_ptr<PreProcessor> processor;
    if (mode == IMPORTER_MODE_DEFAULT)
        processor = std::make_unique<PreProcessorDefault>(source, destination);
    else if (mode == IMPORTER_MODE_X2)
        processor = std::make_unique<PreProcessorTimeStretch>(source, destination, PreProcessorTimeStretch::ModeX2);
    else
        processor = std::make_unique<PreProcessorTimeStretch>(source, destination, PreProcessorTimeStretch::ModeX4);
    processor->setCancelRequest(cancel);
    processor->setScratchOutput(scratch);
    const int result = processor->convert();
    report->source_frames = processor->inputFrames();
    report->fitted_frames = report->source_frames;
    report->frames = (report->source_frames + factorOf(mode) - 1) / factorOf(mode);
    switch (result) {
    case PreProcessor::ResultOk:
        return IMPORTER_OK;
    case PreProcessor::ResultInputOpen:
        return IMPORTER_ERROR_OPEN;
    case PreProcessor::ResultRead:
        return IMPORTER_ERROR_DAMAGED;
    case PreProcessor::ResultCancelled:
        return IMPORTER_ERROR_CANCELLED;
    default:
        // The input's format was read already: the output cannot be opened or written.
        return IMPORTER_ERROR_WRITE;
    }
}

/* Runs step(values, count) over the samples a piece at a time, with a look at the
 * cancel request before each piece; false when it was set. */
template <class Step>
bool inPieces(double *samples, size_t count, const std::atomic<bool> *cancel, Step step)
{
    for (size_t done = 0; done < count; done += kPieceFrames) {
        if (stopped(cancel))
            return false;
        step(samples + done, std::min(kPieceFrames, count - done));
    }
    return true;
}

/* Steps 2 to 5 on the sound and the store. Each looks at the cancel request every few
 * milliseconds; no sample longer than one send takes is made or allocated. */
int fitAndStore(Mono &mono, uint32_t rate, int mode, const ImporterFit &fit, const char *source,
                const char *destination, bool scratch, const std::atomic<bool> *cancel, ImporterReport *report)
{
    const size_t longest = SignalSampleMaxBytes / 2;
    const unsigned factor = factorOf(mode);
    std::vector<double> &samples = mono.samples;
    size_t first = 0;
    size_t end = samples.size();
    if (fit.trim) {
        diagnostics_note("%s: trimming below %g dBFS.\n", source, fit.trim_dbfs);
        const int trimmed =
            fit_trim_range(samples.data(), samples.size(), fit_amplitude(fit.trim_dbfs), &first, &end, cancel);
        if (trimmed != IMPORTER_OK)
            return trimmed;
        // An empty sample is no sample: say so rather than send nothing.
        if (first == end)
            return IMPORTER_ERROR_SILENT;
    }
    report->fitted_frames = end - first;
    if (fit.normalize) {
        diagnostics_note("%s: normalizing the peak to %g dBFS.\n", source, fit.normalize_dbfs);
        const int normalized =
            fit_normalize(samples.data() + first, end - first, fit_amplitude(fit.normalize_dbfs), cancel);
        if (normalized != IMPORTER_OK)
            return normalized;
    }
    if (fit.rate != 0 && fit.rate != rate) {
        // Bounded before the room for it is taken: a few bytes of a low rate may stand
        // for a long sample at a higher one.
        if (fit_resampled_frames(end - first, rate, fit.rate) / factor > longest)
            return IMPORTER_ERROR_TOO_LONG;
        diagnostics_note("%s: resampling from %u Hz to %u Hz.\n", source, rate, fit.rate);
        std::vector<double> resampled;
        const int result =
            fit_resample(samples.data() + first, end - first, rate, fit.rate, &resampled, cancel);
        if (result != IMPORTER_OK)
            return result;
        samples.swap(resampled);
        first = 0;
        end = samples.size();
        rate = fit.rate;
    }
    double *values = samples.data() + first;
    size_t count = end - first;
    if ((count + factor - 1) / factor > longest)
        return IMPORTER_ERROR_TOO_LONG;
    const int bits = mono.bits;
    if (!inPieces(values, count, cancel, [bits](double *piece, size_t n) {
            for (size_t i = 0; i < n; ++i)
                piece[i] = normalisedValue(piece[i], bits);
        }))
        return IMPORTER_ERROR_CANCELLED;
    if (factor > 1) {
        diagnostics_note("%s: the mean of every %u frames.\n", source, factor);
        // In place: a piece's means land at or before the piece (the pieces are whole
        // groups of frames, but for the last).
        size_t made = 0;
        if (!inPieces(values, count, cancel, [values, factor, &made](double *piece, size_t n) {
                made += PreProcessor::average(piece, n, factor, values + made);
            }))
            return IMPORTER_ERROR_CANCELLED;
        count = made;
    }
    report->rate = rate;
    report->frames = count;
    diagnostics_note("%s: storing %zu frames at %u Hz.\n", source, count, rate);
    switch (PreProcessor::store(destination, rate, values, count, scratch, cancel)) {
    case PreProcessor::ResultOk:
        return IMPORTER_OK;
    case PreProcessor::ResultCancelled:
        return IMPORTER_ERROR_CANCELLED;
    default:
        return IMPORTER_ERROR_WRITE;
    }
}

} // namespace

int importer_accepts_name(const char *path)
{
    const size_t length = strlen(path);
    for (const char *extension : kExtensions) {
        const size_t n = strlen(extension);
        if (length > n && strncasecmp(path + length - n, extension, n) == 0)
            return 1;
    }
    return 0;
}

ImporterResult importer_check_fit(const ImporterFit *fit)
{
    const auto level = [](double dbfs) { return dbfs >= IMPORTER_LEVEL_MIN_DBFS && dbfs <= IMPORTER_LEVEL_MAX_DBFS; };
    if (fit->channel < IMPORTER_CHANNEL_FIRST || fit->channel > IMPORTER_CHANNEL_SECOND)
        return IMPORTER_ERROR_FIT;
    if ((fit->trim && !level(fit->trim_dbfs)) || (fit->normalize && !level(fit->normalize_dbfs)))
        return IMPORTER_ERROR_FIT;
    if (fit->rate != 0 && (fit->rate < IMPORTER_RATE_MIN || fit->rate > IMPORTER_RATE_MAX))
        return IMPORTER_ERROR_FIT;
    return IMPORTER_OK;
}

const char *importer_mode_name(int mode)
{
    return mode >= IMPORTER_MODE_DEFAULT && mode <= IMPORTER_MODE_X4 ? kModeNames[mode] : nullptr;
}

const char *importer_channel_name(int channel)
{
    return channel >= IMPORTER_CHANNEL_FIRST && channel <= IMPORTER_CHANNEL_SECOND ? kChannelNames[channel] : nullptr;
}

int importer_mode_of(const char *name)
{
    for (int mode = IMPORTER_MODE_DEFAULT; mode <= IMPORTER_MODE_X4; ++mode)
        if (strcmp(name, kModeNames[mode]) == 0)
            return mode;
    return -1;
}

int importer_channel_of(const char *name)
{
    for (int channel = IMPORTER_CHANNEL_FIRST; channel <= IMPORTER_CHANNEL_SECOND; ++channel)
        if (strcmp(name, kChannelNames[channel]) == 0)
            return channel;
    return -1;
}

uint64_t importer_prepared_frames(uint64_t fitted_frames, uint32_t source_rate, uint32_t rate, int mode)
{
    const uint64_t resampled =
        rate == 0 ? fitted_frames : fit_resampled_length(static_cast<size_t>(fitted_frames), source_rate, rate);
    return (resampled + factorOf(mode) - 1) / factorOf(mode);
}

ImporterResult importer_prepare(const char *source, const char *destination, int mode,
                                const ImporterFit *fit, ImporterReport *report,
                                const std::atomic<bool> *cancel, bool scratch)
{
    ImporterReport ignored;
    if (!report)
        report = &ignored;
    memset(report, 0, sizeof *report);
    const ImporterFit none = {};
    if (!fit)
        fit = &none;
    if (mode < IMPORTER_MODE_DEFAULT || mode > IMPORTER_MODE_X4)
        return finish(report, IMPORTER_ERROR_MODE);
    if (importer_check_fit(fit) != IMPORTER_OK)
        return finish(report, IMPORTER_ERROR_FIT);
    // Looked at before any reader opens it: an open of a FIFO would wait for a writer.
    int result;
    uint64_t fileBytes = 0;
    const int fd = reader_open_regular(source, &fileBytes, &result);
    if (fd < 0)
        return finish(report, result);
    close(fd);

    // A WAV file that the WAV library reads keeps its road through the library.
    WAVFILE *wav = wavfile_open(source, WAVFILE_MODE_READ, nullptr);
    WAVFILE_INFO info = {};
    if (wav && wavfile_read_info(wav, &info) == WAVFILE_OK && info.num_channels >= 1 &&
        info.num_channels <= WAVFILE_MAX_CHANNELS &&
        (info.bits_per_sample == 8 || info.bits_per_sample == 16 || info.bits_per_sample == 24)) {
        report->channels = info.num_channels;
        report->source_rate = info.sample_rate;
        report->rate = info.sample_rate;
        result = checkRate(info.sample_rate, *fit, report);
        if (result == IMPORTER_OK && fitsNothing(*fit)) {
            wavfile_close(wav);
            return finish(report, prepareWithPreProcessor(source, destination, mode, report, cancel, scratch));
        }
        Mono mono;
        try {
            if (result == IMPORTER_OK)
                result = readWithWavLibrary(wav, info, fileBytes, fit->channel, &mono, cancel);
        } catch (const std::bad_alloc &) {
            result = IMPORTER_ERROR_MEMORY;
        }
        wavfile_close(wav);
        report->source_frames = mono.samples.size();
        if (result == IMPORTER_OK)
            result = fitAndStore(mono, info.sample_rate, mode, *fit, source, destination, scratch, cancel, report);
        return finish(report, result);
    }
    if (wav)
        wavfile_close(wav);

    size_t size = 0;
    uint8_t *bytes = reader_load_file(source, &size, &result);
    if (!bytes)
        return finish(report, result);
    Importer *im = importer_open_memory(bytes, size, &result);
    if (!im) {
        // The general reader names no coding it refuses; a WAV file's header does.
        if (describeWavCoding(bytes, size, report->text, sizeof report->text))
            result = IMPORTER_ERROR_UNSUPPORTED;
        free(bytes);
        return finish(report, result);
    }
    ImporterInfo decoded;
    importer_info(im, &decoded);
    report->channels = decoded.channels;
    report->source_rate = decoded.rate;
    report->rate = decoded.rate;
    result = checkRate(decoded.rate, *fit, report);
    Mono mono;
    try {
        if (result == IMPORTER_OK)
            result = readDecoded(im, size, fit->channel, &mono, cancel);
    } catch (const std::bad_alloc &) {
        result = IMPORTER_ERROR_MEMORY;
    }
    importer_close(im);
    free(bytes);
    report->source_frames = mono.samples.size();
    if (result == IMPORTER_OK)
        result = fitAndStore(mono, decoded.rate, mode, *fit, source, destination, scratch, cancel, report);
    return finish(report, result);
}

const char *importer_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
