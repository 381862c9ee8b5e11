#include "importer/importer.h"

#include "importer/fit.h"
#include "preprocessor/preprocessor.h"
#include "wavfile/memfile.h"
#include "wavfile/wavfile.h"

#include <sndfile.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

struct Importer {
    SNDFILE *file;
    SF_INFO info;
    const uint8_t *data; /* the file's bytes */
    sf_count_t size;
    sf_count_t position;
    uint8_t *owned;      /* the bytes, when the reader loaded them */
};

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
    "too long for a sample",
    "no such pre-processing mode",
    "silent: nothing is above the trim level",
    "stopped",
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

/* Decoded samples enter the 24-bit path: full scale 2^23. */
const int kDecodedBits = 24;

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

/* Virtual I/O over the bytes in memory. */
sf_count_t memoryLength(void *user)
{
    return static_cast<Importer *>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void *user)
{
    Importer *im = static_cast<Importer *>(user);
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target += im->position;
    else if (whence == SEEK_END)
        target += im->size;
    if (target < 0 || target > im->size)
        return -1;
    im->position = target;
    return target;
}

sf_count_t memoryRead(void *buffer, sf_count_t count, void *user)
{
    Importer *im = static_cast<Importer *>(user);
    const sf_count_t left = im->size - im->position;
    const sf_count_t n = count < left ? count : left;
    if (n > 0) {
        memcpy(buffer, im->data + im->position, static_cast<size_t>(n));
        im->position += n;
    }
    return n > 0 ? n : 0;
}

sf_count_t memoryWrite(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t memoryTell(void *user)
{
    return static_cast<Importer *>(user)->position;
}

int resultOfOpen(int sfError)
{
    switch (sfError) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return IMPORTER_ERROR_NOT_SOUND;
    case SF_ERR_UNSUPPORTED_ENCODING:
        return IMPORTER_ERROR_UNSUPPORTED;
    case SF_ERR_SYSTEM:
        return IMPORTER_ERROR_OPEN;
    default:
        return IMPORTER_ERROR_DAMAGED;
    }
}

/* Loads a whole regular file; null when it cannot be. */
uint8_t *loadFile(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return nullptr;
    uint8_t *bytes = nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        *size = static_cast<size_t>(st.st_size);
        bytes = static_cast<uint8_t *>(malloc(*size + 1));
        if (bytes && fread(bytes, 1, *size, file) != *size) {
            free(bytes);
            bytes = nullptr;
        }
    }
    fclose(file);
    return bytes;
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
int finish(IMPORTER_REPORT *report, int result)
{
    const int cause = errno;
    report->result = result;
    if (report->text[0] == '\0' && result == IMPORTER_ERROR_WRITE)
        snprintf(report->text, sizeof report->text, "%s: %s", importer_result_text(result), memfile_error_text(cause));
    else if (report->text[0] == '\0')
        snprintf(report->text, sizeof report->text, "%s", importer_result_text(result));
    return result;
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
int readWithWavLibrary(WAVFILE *wav, const WAVFILE_INFO &info, int channel, Mono *mono,
                       const std::atomic<bool> *cancel)
{
    const uint32_t channels = info.num_channels;
    const int bits = info.bits_per_sample;
    const double steps = ldexp(1.0, bits) - 1.0;
    const double half = ldexp(1.0, bits - 1);
    std::vector<double> values(4096u * channels);
    std::vector<double> frame(channels);
    for (;;) {
        if (cancel && cancel->load())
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

/* Reads any other sound file, each sample rounded to the 24-bit number it would be
 * stored as in a 24-bit PCM WAV. */
int readDecoded(IMPORTER *im, int channel, Mono *mono, const std::atomic<bool> *cancel)
{
    const uint32_t channels = static_cast<uint32_t>(im->info.channels);
    std::vector<double> values(4096u * channels);
    if (im->info.frames > 0 && static_cast<uint64_t>(im->info.frames) < (1ull << 32))
        mono->samples.reserve(static_cast<size_t>(im->info.frames));
    for (;;) {
        if (cancel && cancel->load())
            return IMPORTER_ERROR_CANCELLED;
        const int64_t got = importer_read(im, values.data(), 4096);
        if (got < 0)
            return IMPORTER_ERROR_DAMAGED;
        if (got == 0)
            break;
        for (int64_t i = 0; i < got; ++i) {
            double *frame = values.data() + i * channels;
            for (uint32_t c = 0; c < channels; ++c)
                frame[c] = quantised24(frame[c]);
            mono->samples.push_back(pickChannel(frame, channels, channel));
        }
    }
    mono->bits = kDecodedBits;
    return IMPORTER_OK;
}

/* Input frames per output frame in a mode. */
unsigned factorOf(int mode)
{
    return mode == IMPORTER_MODE_X4 ? 4 : mode == IMPORTER_MODE_X2 ? 2 : 1;
}

bool fitsNothing(const IMPORTER_FIT &fit)
{
    return fit.channel == IMPORTER_CHANNEL_FIRST && !fit.trim && !fit.normalize && fit.rate == 0;
}

/* Today's road for a WAV file that the WAV library reads, when nothing is fitted: the
 * pre-processor itself. IMPORTER_ERROR_NOT_SOUND when the library does not read the
 * file, so that the general reader gets it. */
int prepareWithPreProcessor(const char *source, const char *destination, int mode, IMPORTER_REPORT *report,
                            const std::atomic<bool> *cancel, bool scratch)
{
    std::unique_ptr<PreProcessor> preProcessor;
    if (mode == IMPORTER_MODE_DEFAULT)
        preProcessor = std::make_unique<PreProcessorDefault>(source, destination);
    else if (mode == IMPORTER_MODE_X2)
        preProcessor = std::make_unique<PreProcessorTimeStretch>(source, destination, PreProcessorTimeStretch::Samples2);
    else
        preProcessor = std::make_unique<PreProcessorTimeStretch>(source, destination, PreProcessorTimeStretch::Samples4);
    preProcessor->setCancelRequest(cancel);
    preProcessor->setScratchOutput(scratch);
    const int result = preProcessor->convert();
    const WAVFILE_INFO &format = preProcessor->inputFormat();
    report->channels = format.num_channels;
    report->source_rate = format.sample_rate;
    report->rate = format.sample_rate;
    report->source_frames = preProcessor->inputFrames();
    report->fitted_frames = report->source_frames;
    report->frames = (report->source_frames + factorOf(mode) - 1) / factorOf(mode);
    switch (result) {
    case PreProcessor::ResultOk:
        return IMPORTER_OK;
    case PreProcessor::ResultInputOpen:
        return IMPORTER_ERROR_OPEN;
    case PreProcessor::ResultFormat:
        // Also when the output cannot be opened: the general reader then meets the
        // same destination and says so.
        return IMPORTER_ERROR_NOT_SOUND;
    case PreProcessor::ResultRead:
        return IMPORTER_ERROR_DAMAGED;
    case PreProcessor::ResultCancelled:
        return IMPORTER_ERROR_CANCELLED;
    default:
        return IMPORTER_ERROR_WRITE;
    }
}

/* Steps 2 to 5 on the sound and the store. */
int fitAndStore(Mono &mono, uint32_t rate, int mode, const IMPORTER_FIT &fit, const char *destination,
                bool scratch, IMPORTER_REPORT *report)
{
    std::vector<double> &samples = mono.samples;
    if (fit.trim) {
        size_t first, end;
        fit_trim_range(samples, fit_amplitude(fit.trim_dbfs), &first, &end);
        samples.erase(samples.begin() + static_cast<ptrdiff_t>(end), samples.end());
        samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(first));
        // An empty sample is no sample: say so rather than send nothing.
        if (samples.empty())
            return IMPORTER_ERROR_SILENT;
    }
    report->fitted_frames = samples.size();
    if (fit.normalize)
        fit_normalize(samples, fit_amplitude(fit.normalize_dbfs));
    if (fit.rate != 0 && fit.rate != rate) {
        if (!fit_resample(samples, rate, fit.rate))
            return IMPORTER_ERROR_MEMORY;
        rate = fit.rate;
    }
    for (double &s : samples)
        s = normalisedValue(s, mono.bits);
    const unsigned factor = factorOf(mode);
    const size_t count =
        factor > 1 ? PreProcessor::average(samples.data(), samples.size(), factor, samples.data()) : samples.size();
    // The RIFF size field counts the 36 bytes of header after it.
    if (count > (UINT32_MAX - 36) / 2)
        return IMPORTER_ERROR_TOO_LONG;
    report->rate = rate;
    report->frames = count;
    return PreProcessor::store(destination, rate, samples.data(), count, scratch) == PreProcessor::ResultOk
               ? IMPORTER_OK
               : IMPORTER_ERROR_WRITE;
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

int importer_check_fit(const IMPORTER_FIT *fit)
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

int importer_prepare(const char *source, const char *destination, int mode, const IMPORTER_FIT *fit,
                     IMPORTER_REPORT *report, const std::atomic<bool> *cancel, bool scratch)
{
    IMPORTER_REPORT ignored;
    if (!report)
        report = &ignored;
    memset(report, 0, sizeof *report);
    const IMPORTER_FIT none = {};
    if (!fit)
        fit = &none;
    if (mode < IMPORTER_MODE_DEFAULT || mode > IMPORTER_MODE_X4)
        return finish(report, IMPORTER_ERROR_MODE);
    if (importer_check_fit(fit) != IMPORTER_OK)
        return finish(report, IMPORTER_ERROR_FIT);

    // A WAV file that the WAV library reads keeps its road through the library.
    if (fitsNothing(*fit)) {
        const int result = prepareWithPreProcessor(source, destination, mode, report, cancel, scratch);
        if (result != IMPORTER_ERROR_NOT_SOUND)
            return finish(report, result);
        memset(report, 0, sizeof *report);
    }
    WAVFILE *wav = fitsNothing(*fit) ? nullptr : wavfile_open(source, WAVFILE_MODE_READ, nullptr);
    WAVFILE_INFO info = {};
    if (wav && wavfile_read_info(wav, &info) == WAVFILE_OK && info.num_channels >= 1 &&
        info.num_channels <= WAVFILE_MAX_CHANNELS &&
        (info.bits_per_sample == 8 || info.bits_per_sample == 16 || info.bits_per_sample == 24)) {
        report->channels = info.num_channels;
        report->source_rate = info.sample_rate;
        Mono mono;
        int result;
        try {
            result = readWithWavLibrary(wav, info, fit->channel, &mono, cancel);
        } catch (const std::bad_alloc &) {
            result = IMPORTER_ERROR_MEMORY;
        }
        wavfile_close(wav);
        report->source_frames = mono.samples.size();
        if (result == IMPORTER_OK)
            result = fitAndStore(mono, info.sample_rate, mode, *fit, destination, scratch, report);
        return finish(report, result);
    }
    if (wav)
        wavfile_close(wav);

    size_t size = 0;
    uint8_t *bytes = loadFile(source, &size);
    if (!bytes)
        return finish(report, IMPORTER_ERROR_OPEN);
    int result;
    IMPORTER *im = importer_open_memory(bytes, size, &result);
    if (!im) {
        // The general reader names no coding it refuses; a WAV file's header does.
        if (describeWavCoding(bytes, size, report->text, sizeof report->text))
            result = IMPORTER_ERROR_UNSUPPORTED;
        free(bytes);
        return finish(report, result);
    }
    IMPORTER_INFO decoded;
    importer_info(im, &decoded);
    report->channels = decoded.channels;
    report->source_rate = decoded.rate;
    Mono mono;
    try {
        result = readDecoded(im, fit->channel, &mono, cancel);
    } catch (const std::bad_alloc &) {
        result = IMPORTER_ERROR_MEMORY;
    }
    importer_close(im);
    free(bytes);
    report->source_frames = mono.samples.size();
    if (result == IMPORTER_OK)
        result = fitAndStore(mono, decoded.rate, mode, *fit, destination, scratch, report);
    return finish(report, result);
}

IMPORTER *importer_open(const char *path, int *result)
{
    int ignored;
    if (!result)
        result = &ignored;
    size_t size = 0;
    uint8_t *bytes = loadFile(path, &size);
    if (!bytes) {
        *result = IMPORTER_ERROR_OPEN;
        return nullptr;
    }
    IMPORTER *im = importer_open_memory(bytes, size, result);
    if (!im) {
        free(bytes);
        return nullptr;
    }
    im->owned = bytes;
    return im;
}

IMPORTER *importer_open_memory(const void *data, size_t size, int *result)
{
    int ignored;
    if (!result)
        result = &ignored;
    IMPORTER *im = static_cast<IMPORTER *>(calloc(1, sizeof(IMPORTER)));
    if (!im) {
        *result = IMPORTER_ERROR_MEMORY;
        return nullptr;
    }
    im->data = static_cast<const uint8_t *>(data);
    im->size = static_cast<sf_count_t>(size);
    SF_VIRTUAL_IO io = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    int openError = SF_ERR_NO_ERROR;
    {
        // The library keeps the error of a failed open in one variable for the whole
        // process: an open and the reading of its error are one step, so that files
        // opened at once on several threads each get their own reason.
        static std::mutex openGuard;
        std::lock_guard<std::mutex> lock(openGuard);
        im->file = sf_open_virtual(&io, SFM_READ, &im->info, im);
        if (!im->file)
            openError = sf_error(nullptr);
    }
    if (!im->file) {
        *result = resultOfOpen(openError);
        free(im);
        return nullptr;
    }
    if (im->info.channels < 1 || im->info.samplerate < 1) {
        sf_close(im->file);
        free(im);
        *result = IMPORTER_ERROR_DAMAGED;
        return nullptr;
    }
    *result = IMPORTER_OK;
    return im;
}

void importer_info(const IMPORTER *im, IMPORTER_INFO *info)
{
    info->channels = static_cast<uint32_t>(im->info.channels);
    info->rate = static_cast<uint32_t>(im->info.samplerate);
    info->frames = im->info.frames > 0 ? static_cast<uint64_t>(im->info.frames) : 0;
}

int64_t importer_read(IMPORTER *im, double *values, uint64_t frames)
{
    const sf_count_t got = sf_readf_double(im->file, values, static_cast<sf_count_t>(frames));
    if (got < 0 || (static_cast<uint64_t>(got) < frames && sf_error(im->file) != SF_ERR_NO_ERROR))
        return -1;
    return got;
}

void importer_close(IMPORTER *im)
{
    if (!im)
        return;
    sf_close(im->file);
    free(im->owned);
    free(im);
}

const char *importer_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
