/*
 * Reads and writes RIFF/WAVE audio through the memory-file layer, and converts each sample between
 * its stored integer form and a double in [0.0, 1.0]. A handle goes through a fixed order of
 * calls. wavfile_open picks read or write mode, and the info call then walks or writes the header
 * and sets formatFlag. Only after that do the data, frames or raw calls move samples, each
 * checking the flag and the mode first. While reading, dataBytes counts down what is left of the
 * data chunk, so no call reads past it. While writing, it counts up, and wavfile_close uses it to
 * fill the two size fields that the header left as zero.
 */
#include "wavfile/wavfile.h"

#include "wavfile/memfile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The state behind a WAVFILE handle. wavfile_open allocates it zeroed, so both flags start clear
// and the format fields stay zero until an info call fills them.
struct WavFile {
    MEMFILE *file;
    int32_t mode;
    int32_t formatFlag; /* read: the data chunk is reached; write: the header is written */
    int32_t dataFlag;   /* write: a frame has been written */
    uint32_t dataBytes; /* read: bytes of the data chunk left; write: bytes written */
    // The read and write paths work out frame size from numChannels and bitsPerSample; blockAlign
    // is only carried along.
    uint16_t audioFormat;
    uint16_t numChannels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};

namespace {

// Packs the four characters with the first in the top byte. The array-reference parameter makes a
// literal of any other length fail to compile.
constexpr uint32_t fourcc(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

constexpr uint32_t kRiff = fourcc("RIFF");
constexpr uint32_t kWave = fourcc("WAVE");
constexpr uint32_t kFmt = fourcc("fmt ");
constexpr uint32_t kData = fourcc("data");
// The data size of a WAV written while streaming, whose length was not known.
constexpr uint32_t kSizeWhileStreaming = 0xFFFFFFFFu;

// Lengths of the headers that writeHeader produces: 12 bytes for RIFF and the form type, 8 plus 16
// or 40 for the format chunk, and 8 for the data chunk header, which gives 44 and 68.
constexpr uint32_t kPcmHeaderSize = 44;
constexpr uint32_t kExtensibleHeaderSize = 68;

/* The PCM sub-format of the extensible WAVE format. */
const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Indexed directly by result code, so the order must follow the enum in wavfile.h. The table ends
// at the invalid handler message, and any larger code gets the fallback text in
// wavfile_result_string.
const char *const kMessages[] = {
    "OK.",
    "Invalid file name found.",
    "Memory allocation error.",
    "File open error found.",
    "File write error found.",
    "Broken chunk ID found.",
    "Borken chunk size found.",
    "Borken chunk data found.",
    "Broken format ID found.",
    "Invalid format ID found.",
    "Broken audio format found.",
    "Invalid audio format found.",
    "Invalid number of channels found.",
    "Broken number of channels found.",
    "Broken sample rate found.",
    "Broken byte rate found.",
    "Invalid byte rate found.",
    "Broken block alignment found.",
    "Broken bits per sample found.",
    "Unsupported bits per sample found.",
    "Already checked info.",
    "Already checked data.",
    "No data chunk.",
    "Invalid mode.",
    "Need check info.",
    "Need check data.",
    "Invalid handler.",
};

/* Little-endian unsigned number of `bytes` bytes; false when the file ends first. */
bool readLittle(MEMFILE *file, uint32_t bytes, uint32_t *value)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const int c = memfile_fgetc(file);
        // A negative return is taken as end of file, and *value is left untouched.
        if (c < 0)
            return false;
        // Byte i lands at bit 8*i, so the bytes 0x34 0x12 read with bytes = 2 give 0x1234.
        v |= static_cast<uint32_t>(c) << (8 * i);
    }
    *value = v;
    return true;
}

/* A chunk ID, first byte most significant, so that it compares with fourcc(). */
bool readId(MEMFILE *file, uint32_t *id)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = memfile_fgetc(file);
        if (c < 0)
            return false;
        // Shifting before adding puts the first byte on top, the reverse of readLittle.
        v = v << 8 | static_cast<uint32_t>(c);
    }
    *id = v;
    return true;
}

/* Skipping stops at the end of the file, so a size near 4 GiB costs no more than the
 * file is long. */
bool skip(MEMFILE *file, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (memfile_fgetc(file) < 0)
            return false;
    }
    return true;
}

// The widths the double conversions handle. 32 bits is accepted only by wavfile_read_raw, which
// copies bytes without converting them.
bool supportedBits(uint16_t bits)
{
    return bits == 8 || bits == 16 || bits == 24;
}

/* The format chunk's fields, each read only when it starts inside the chunk. The
 * fields read are kept in the handle and copied to info even when a later one fails. */
int readFormat(WAVFILE *wf, uint32_t size, WAVFILE_INFO *info)
{
    struct Field {
        uint32_t offset;
        uint32_t bytes;
        int failure;
    };
    // Offsets inside the chunk. A field is read only when its offset is below size, so a 12-byte
    // chunk reads the first four fields and does not read block alignment or bits per sample.
    static const Field kFields[] = {
        {0, 2, WAVFILE_ERROR_BROKEN_AUDIO_FORMAT},   {2, 2, WAVFILE_ERROR_BROKEN_NUM_CHANNELS},
        {4, 4, WAVFILE_ERROR_BROKEN_SAMPLE_RATE},    {8, 4, WAVFILE_ERROR_BROKEN_BYTE_RATE},
        {12, 2, WAVFILE_ERROR_BROKEN_BLOCK_ALIGN},   {14, 2, WAVFILE_ERROR_BROKEN_BITS_PER_SAMPLE},
    };
    // Seeded with the handle's current values, so a field that is not read keeps what the handle
    // had, which is zero on a first format chunk.
    uint32_t values[6] = {wf->audioFormat, wf->numChannels, wf->sampleRate, wf->byteRate, wf->blockAlign, wf->bitsPerSample};
    int result = WAVFILE_OK;
    for (int i = 0; i < 6 && kFields[i].offset < size; ++i) {
        if (!readLittle(wf->file, kFields[i].bytes, &values[i])) {
            result = kFields[i].failure;
            break;
        }
    }
    /* an extensible chunk's extension is skipped unread */
    if (result == WAVFILE_OK && size > 16 && !skip(wf->file, size - 16))
        result = WAVFILE_ERROR_BROKEN_CHUNK_DATA;

    wf->audioFormat = static_cast<uint16_t>(values[0]);
    wf->numChannels = static_cast<uint16_t>(values[1]);
    wf->sampleRate = values[2];
    wf->byteRate = values[3];
    wf->blockAlign = static_cast<uint16_t>(values[4]);
    wf->bitsPerSample = static_cast<uint16_t>(values[5]);
    info->audio_format = wf->audioFormat;
    info->num_channels = wf->numChannels;
    info->sample_rate = wf->sampleRate;
    info->byte_rate = wf->byteRate;
    info->block_align = wf->blockAlign;
    info->bits_per_sample = wf->bitsPerSample;

    // The tag test comes before the read result, so an unsupported tag is reported even when a
    // later field could not be read.
    if (wf->audioFormat != WAVFILE_AUDIO_FORMAT_PCM && wf->audioFormat != WAVFILE_AUDIO_FORMAT_EXTENSIBLE)
        return WAVFILE_ERROR_INVALID_AUDIO_FORMAT;
    if (result != WAVFILE_OK)
        return result;
    /* a frame record holds WAVFILE_MAX_CHANNELS values; a file of none has no frames */
    if (wf->numChannels == 0 || wf->numChannels > WAVFILE_MAX_CHANNELS)
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    // Bits per sample is not judged here; the data calls refuse unsupported widths when samples
    // are asked for.
    return WAVFILE_OK;
}

/* Truncation toward zero of a value clamped to [low, high]; NaN gives low. */
int32_t truncClamped(double d, int32_t low, int32_t high)
{
    // The negated comparison is what catches NaN, because d > low is false for it. It also catches
    // any d at or below low: -3.7 with low 0 gives 0.
    if (!(d > low))
        return low;
    if (d >= high)
        return high;
    // Values strictly inside the range truncate toward zero: 254.9 gives 254, and -0.5 gives 0.
    return static_cast<int32_t>(d);
}

/* The stored number of a normalised value, as an unsigned pattern of the sample's bytes. */
uint32_t storedSample(double value, uint16_t bits)
{
    switch (bits) {
    case 8:
        // 0.5 maps to 127 here, since 255 * 0.5 = 127.5 truncates to 127.
        return static_cast<uint32_t>(truncClamped(255.0 * value, 0, 255));
    case 16:
        // Offset so that 0.0 maps to -32768 and 1.0 to 32767. For 0.5, 32767.5 - 32768 = -0.5,
        // which truncates to 0. The mask keeps the two's-complement pattern, so -1 becomes 0xFFFF.
        return static_cast<uint32_t>(truncClamped(65535.0 * value - 32768.0, -32768, 32767)) & 0xFFFF;
    default:
        // Only 24 reaches this branch, because wavfile_write_info refuses any other width before
        // formatFlag lets a write call through.
        return static_cast<uint32_t>(truncClamped(16777215.0 * value - 8388608.0, -8388608, 8388607)) & 0xFFFFFF;
    }
}

/* The normalised value of a stored sample (8 bits unsigned, 16 and 24 signed). */
double sampleValue(uint32_t stored, uint16_t bits)
{
    switch (bits) {
    case 8:
        return stored / 255.0;
    case 16:
        // Flipping the sign bit turns the signed pattern into an offset one. -32768 (0x8000)
        // becomes 0, giving 0.0, and 0 becomes 32768, giving 32768 / 65535, just above 0.5.
        return (stored ^ 0x8000) / 65535.0;
    default:
        return (stored ^ 0x800000) / 16777215.0;
    }
}

/* sampleValue of every 16-bit pattern, computed once: a look-up instead of a division
 * per sample, with the very same values. */
struct Values16 {
    // 65536 doubles, 512 KiB, filled once when the first 16-bit conversion runs.
    double value[65536];
    Values16()
    {
        for (uint32_t stored = 0; stored < 65536; ++stored)
            value[stored] = sampleValue(stored, 16);
    }
};

/* sampleValue over a run of stored samples, a loop per width. */
void convertSamples(const uint8_t *bytes, size_t count, uint16_t bits, double *out)
{
    switch (bits) {
    case 8:
        for (size_t i = 0; i < count; ++i)
            out[i] = sampleValue(bytes[i], 8);
        break;
    case 16: {
        // A function-local static, constructed on first use; C++11 makes that first construction
        // thread-safe.
        static const Values16 table;
        for (size_t i = 0; i < count; ++i)
            out[i] = table.value[bytes[2 * i] | static_cast<uint32_t>(bytes[2 * i + 1]) << 8];
        break;
    }
    default:
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *p = bytes + 3 * i;
            // Three bytes per sample with no padding. The pattern goes in unsigned, and
            // sampleValue's sign-bit flip handles the sign, so 0xFFFFFF (-1) gives 0x7FFFFF /
            // 16777215, just under 0.5.
            out[i] = sampleValue(p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16, 24);
        }
        break;
    }
}

/* storedSample over a run of values, little-endian bytes out. The 16-bit loop clamps as
 * truncClamped does (a NaN gives the low end) without a branch. */
void storeSamples(const double *values, size_t count, uint16_t bits, uint8_t *out)
{
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            double d = 65535.0 * values[i] - 32768.0;
            d = d > -32768.0 ? d : -32768.0;
            d = d < 32767.0 ? d : 32767.0;
            const int32_t stored = static_cast<int32_t>(d);
            // Low byte first, so 258 is stored as 0x02 0x01.
            out[2 * i] = static_cast<uint8_t>(stored);
            out[2 * i + 1] = static_cast<uint8_t>(stored >> 8);
        }
        return;
    }
    // The 8- and 24-bit widths go through storedSample, one byte per pass of the inner loop.
    const uint32_t bytesPerSample = bits / 8u;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t stored = storedSample(values[i], bits);
        for (uint32_t b = 0; b < bytesPerSample; ++b)
            *out++ = static_cast<uint8_t>(stored >> (8 * b));
    }
}

// A fixed buffer sized for the longer, extensible header. id and little append at length with no
// bound check, so writeHeader's sequence is what keeps length within 68.
struct HeaderBytes {
    uint8_t bytes[kExtensibleHeaderSize];
    uint32_t length = 0;

    void id(const char (&text)[5])
    {
        memcpy(bytes + length, text, 4);
        length += 4;
    }
    void little(uint32_t value, uint32_t size)
    {
        for (uint32_t i = 0; i < size; ++i)
            bytes[length++] = static_cast<uint8_t>(value >> (8 * i));
    }
};

int writeHeader(WAVFILE *wf)
{
    const bool extensible = wf->audioFormat == WAVFILE_AUDIO_FORMAT_EXTENSIBLE;
    HeaderBytes h;
    h.id("RIFF");
    // The RIFF size, left zero until wavfile_close writes it at offset 4.
    h.little(0, 4);
    h.id("WAVE");
    h.id("fmt ");
    // 16 for the six plain fields, or 40 when the 24-byte extension follows.
    h.little(extensible ? 40 : 16, 4);
    h.little(wf->audioFormat, 2);
    h.little(wf->numChannels, 2);
    h.little(wf->sampleRate, 4);
    h.little(wf->byteRate, 4);
    h.little(wf->blockAlign, 2);
    h.little(wf->bitsPerSample, 2);
    if (extensible) {
        // The extension: its own length 22, the valid bits (the full sample width), a channel mask
        // of 0, and the sub-format bytes.
        h.little(22, 2);
        h.little(wf->bitsPerSample, 2);
        h.little(0, 4);
        memcpy(h.bytes + h.length, kPcmSubFormat, sizeof kPcmSubFormat);
        h.length += sizeof kPcmSubFormat;
    }
    h.id("data");
    // The data size, written later by wavfile_close at offset headerSize - 4.
    h.little(0, 4);
    // A failure part-way returns at once, with formatFlag still clear.
    for (uint32_t i = 0; i < h.length; ++i) {
        if (memfile_fputc(h.bytes[i], wf->file) < 0)
            return WAVFILE_ERROR_FILE_WRITE;
    }
    return WAVFILE_OK;
}

// Seeks back and overwrites four little-endian bytes. The position is left just past them, which
// is why wavfile_close calls this only after all data is written.
bool patch(MEMFILE *file, uint64_t offset, uint32_t value)
{
    if (memfile_fseek(file, offset, MEMFILE_SEEK_SET) != 0)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (memfile_fputc(static_cast<uint8_t>(value >> (8 * i)), file) < 0)
            return false;
    }
    return true;
}

} // namespace

WAVFILE *wavfile_open(const char *filename, int mode, int *result)
{
    // The local absorbs the result, so every path below can store through result without a null
    // check.
    int ignored;
    if (!result)
        result = &ignored;
    // The longest name accepted is 1023 characters; a strlen of 1024 is refused.
    if (!filename || filename[0] == '\0' || strlen(filename) >= WAVFILE_PATH_SIZE) {
        *result = WAVFILE_ERROR_INVALID_FILE_NAME;
        return nullptr;
    }
    MEMFILE *file = nullptr;
    // Any other mode leaves file null and is reported as an open failure.
    if (mode == WAVFILE_MODE_READ)
        file = memfile_fopen(filename, "rb");
    else if (mode == WAVFILE_MODE_WRITE)
        file = memfile_fopen(filename, "wb");
    else if (mode == WAVFILE_MODE_WRITE_SCRATCH)
        file = memfile_fopen(filename, "wbs");
    if (!file) {
        *result = WAVFILE_ERROR_FILE_OPEN;
        return nullptr;
    }
    WAVFILE *wf = static_cast<WAVFILE *>(calloc(1, sizeof(WAVFILE)));
    if (!wf) {
        // Dropped with discard, not close, so a failed open in write mode stores nothing.
        memfile_discard(file);
        *result = WAVFILE_ERROR_MEMORY_ALLOCATION;
        return nullptr;
    }
    wf->file = file;
    // Scratch mode becomes plain write here; its different storing is left to the memory file
    // opened with "wbs".
    wf->mode = mode == WAVFILE_MODE_READ ? WAVFILE_MODE_READ : WAVFILE_MODE_WRITE;
    *result = WAVFILE_OK;
    return wf;
}

int wavfile_read_info(WAVFILE *wf, WAVFILE_INFO *info)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    // The flags are tested before the mode, so a write handle that wrote its header reports
    // already checked info rather than invalid mode.
    if (wf->formatFlag)
        return WAVFILE_ERROR_ALREADY_CHECKED_INFO;
    if (wf->dataFlag)
        return WAVFILE_ERROR_ALREADY_CHECKED_DATA;
    if (wf->mode != WAVFILE_MODE_READ)
        return WAVFILE_ERROR_INVALID_MODE;
    /* The chunks inside "RIFF" are walked as one flat sequence; sizes are used as
     * stored, with no pad byte after an odd one. */
    for (;;) {
        uint32_t id;
        uint32_t size;
        // Running out of bytes here means no data chunk when memfile_feof reports 1, and a broken
        // chunk ID otherwise.
        if (!readId(wf->file, &id))
            return memfile_feof(wf->file) == 1 ? WAVFILE_ERROR_NO_DATA_CHUNK : WAVFILE_ERROR_BROKEN_CHUNK_ID;
        if (!readLittle(wf->file, 4, &size))
            return WAVFILE_ERROR_BROKEN_CHUNK_SIZE;
        // The RIFF chunk is entered, not skipped. Its size is ignored, and the walk goes on with
        // the chunks after the form type.
        if (id == kRiff) {
            uint32_t form;
            if (!readId(wf->file, &form))
                return WAVFILE_ERROR_BROKEN_FORMAT_ID;
            if (form != kWave)
                return WAVFILE_ERROR_INVALID_FORMAT_ID;
        } else if (id == kData) {
            // Lets the data calls run. It is set even when no format chunk came first, and then
            // the format fields are still zero.
            wf->formatFlag = 1;
            wf->dataBytes = size;
            /* A writer that streams puts the largest size in and never comes back to
             * correct it: its data runs to the end of the file, whole frames of it. */
            if (size == kSizeWhileStreaming) {
                const uint64_t left = memfile_remaining(wf->file);
                const uint32_t frameBytes = wf->numChannels * (wf->bitsPerSample / 8u);
                const uint32_t bytes = left < size ? static_cast<uint32_t>(left) : size;
                // With 2 channels of 16 bits, frameBytes is 4, so 1003 bytes left give 1003 - 3 =
                // 1000 data bytes.
                wf->dataBytes = frameBytes ? bytes - bytes % frameBytes : bytes;
            }
            return WAVFILE_OK;
        } else if (id == kFmt) {
            // Each format chunk met is read into the handle and info, so a later one overrides an
            // earlier one.
            const int result = readFormat(wf, size, info);
            if (result != WAVFILE_OK)
                return result;
        } else if (!skip(wf->file, size)) {
            return WAVFILE_ERROR_BROKEN_CHUNK_DATA;
        }
    }
}

int wavfile_read_data(WAVFILE *wf, WAVFILE_DATA *data)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    // In read mode only wavfile_read_info sets formatFlag, and it does so on reaching the data
    // chunk.
    if (!wf->formatFlag)
        return WAVFILE_ERROR_NEED_CHECK_INFO;
    if (wf->mode != WAVFILE_MODE_READ)
        return WAVFILE_ERROR_INVALID_MODE;
    /* reached only by calling wavfile_read_info again after it refused the channel count */
    if (wf->numChannels > WAVFILE_MAX_CHANNELS) {
        data->num_channels = 0;
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    }
    const uint32_t bytesPerSample = wf->bitsPerSample / 8u;
    /* A trailing partial frame is not data: reading it would run into what follows the
     * data chunk. */
    if (wf->dataBytes == 0 || wf->dataBytes < wf->numChannels * bytesPerSample) {
        // The 0.5 fill covers only the handle's channel count; later entries keep what the caller
        // left there.
        data->num_channels = 0;
        for (uint32_t i = 0; i < wf->numChannels; ++i)
            data->channel_data[i] = 0.5;
        return WAVFILE_END_OF_DATA;
    }
    // Set before the width check, so a frame refused for its width still reports the channel count
    // rather than the end marker.
    data->num_channels = wf->numChannels;
    if (!supportedBits(wf->bitsPerSample))
        return WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE;
    // dataBytes drops once per sample read, so a failure mid-frame leaves it counting from the
    // last whole sample.
    for (uint32_t i = 0; i < wf->numChannels; ++i) {
        uint32_t stored;
        if (!readLittle(wf->file, bytesPerSample, &stored))
            return WAVFILE_ERROR_BROKEN_CHUNK_DATA;
        wf->dataBytes -= bytesPerSample;
        data->channel_data[i] = sampleValue(stored, wf->bitsPerSample);
    }
    return WAVFILE_OK;
}

int wavfile_read_frames(WAVFILE *wf, double *values, uint32_t frames, uint32_t *framesRead)
{
    *framesRead = 0;
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    if (!wf->formatFlag)
        return WAVFILE_ERROR_NEED_CHECK_INFO;
    if (wf->mode != WAVFILE_MODE_READ)
        return WAVFILE_ERROR_INVALID_MODE;
    // Unlike wavfile_read_data, zero channels is refused here, because frameBytes becomes a
    // divisor below.
    if (wf->numChannels == 0 || wf->numChannels > WAVFILE_MAX_CHANNELS)
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    const uint32_t bytesPerSample = wf->bitsPerSample / 8u;
    const uint32_t frameBytes = wf->numChannels * bytesPerSample;
    // At the end there is no 0.5 fill; only the return code and *framesRead = 0 report it.
    if (wf->dataBytes == 0 || wf->dataBytes < frameBytes)
        return WAVFILE_END_OF_DATA;
    if (!supportedBits(wf->bitsPerSample))
        return WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE;
    /* the same values as frame by frame, a piece of the data chunk at a time */
    uint8_t piece[4096 * 3];
    // 12288 bytes hold 4096 frames of one 24-bit channel, or 128 frames of 32 such channels at 96
    // bytes each.
    const uint32_t pieceFrames = sizeof piece / frameBytes;
    // Capped at the whole frames left, so the loop never reads into what follows the data chunk.
    uint32_t wanted = wf->dataBytes / frameBytes;
    if (wanted > frames)
        wanted = frames;
    while (*framesRead < wanted) {
        uint32_t n = wanted - *framesRead;
        if (n > pieceFrames)
            n = pieceFrames;
        const size_t got = memfile_fread(piece, static_cast<size_t>(n) * frameBytes, wf->file);
        // A short read still converts and counts the whole frames it got. The bytes of a trailing
        // partial frame are taken off dataBytes but never converted.
        const uint32_t whole = static_cast<uint32_t>(got / frameBytes);
        convertSamples(piece, whole * wf->numChannels, wf->bitsPerSample,
                       values + static_cast<size_t>(*framesRead) * wf->numChannels);
        wf->dataBytes -= static_cast<uint32_t>(got);
        *framesRead += whole;
        // Only a short read ends the loop early; values then holds *framesRead frames.
        if (got < static_cast<size_t>(n) * frameBytes)
            return WAVFILE_ERROR_BROKEN_CHUNK_DATA;
    }
    return WAVFILE_OK;
}

uint32_t wavfile_frames_left(const WAVFILE *wf)
{
    // Any state that is not a reading handle past the header, or that would make the divisor zero,
    // gives 0.
    if (!wf || !wf->formatFlag || wf->mode != WAVFILE_MODE_READ || wf->numChannels == 0 || wf->bitsPerSample < 8)
        return 0;
    // For example, 4000 bytes left in 2 channels of 16 bits gives 4000 / 4 = 1000 frames.
    return wf->dataBytes / (wf->numChannels * (wf->bitsPerSample / 8u));
}

int wavfile_read_raw(WAVFILE *wf, uint8_t *buffer, uint32_t frames, uint32_t *framesRead)
{
    *framesRead = 0;
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    if (!wf->formatFlag)
        return WAVFILE_ERROR_NEED_CHECK_INFO;
    if (wf->mode != WAVFILE_MODE_READ)
        return WAVFILE_ERROR_INVALID_MODE;
    // Tested before the width, so a used-up chunk reports end of data even for an unsupported
    // width.
    if (wf->dataBytes == 0)
        return WAVFILE_END_OF_DATA;
    const uint16_t bits = wf->bitsPerSample;
    if (!supportedBits(bits) && bits != 32)
        return WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE;
    if (wf->numChannels == 0)
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    const uint32_t frameBytes = wf->numChannels * (bits / 8u);
    /* whole frames of the data chunk only, as wavfile_read_data */
    const uint32_t available = wf->dataBytes / frameBytes;
    if (available == 0)
        return WAVFILE_END_OF_DATA;
    const uint64_t wanted = static_cast<uint64_t>(frames < available ? frames : available) * frameBytes;
    uint64_t got = 0;
    // buffer must hold frames * frameBytes bytes. *framesRead counts only whole frames, though a
    // short read may leave a partial frame's bytes in buffer.
    for (; got < wanted; ++got) {
        const int c = memfile_fgetc(wf->file);
        if (c < 0)
            break;
        buffer[got] = static_cast<uint8_t>(c);
    }
    wf->dataBytes -= static_cast<uint32_t>(got);
    *framesRead = static_cast<uint32_t>(got / frameBytes);
    return got == wanted ? WAVFILE_OK : WAVFILE_ERROR_BROKEN_CHUNK_DATA;
}

int wavfile_write_info(WAVFILE *wf, const WAVFILE_INFO *info)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    if (wf->formatFlag)
        return WAVFILE_ERROR_ALREADY_CHECKED_INFO;
    if (wf->mode != WAVFILE_MODE_WRITE)
        return WAVFILE_ERROR_INVALID_MODE;
    // Stored before validation, so a refused call still leaves these fields in the handle.
    // formatFlag stays clear, so no data call uses them.
    wf->audioFormat = info->audio_format;
    wf->numChannels = info->num_channels;
    wf->sampleRate = info->sample_rate;
    wf->byteRate = info->byte_rate;
    wf->blockAlign = info->block_align;
    wf->bitsPerSample = info->bits_per_sample;
    if (wf->audioFormat != WAVFILE_AUDIO_FORMAT_PCM && wf->audioFormat != WAVFILE_AUDIO_FORMAT_EXTENSIBLE)
        return WAVFILE_ERROR_INVALID_AUDIO_FORMAT;
    if (!supportedBits(wf->bitsPerSample))
        return WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE;
    if (wf->numChannels == 0 || wf->numChannels > WAVFILE_MAX_CHANNELS)
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    // Must equal channels × rate × bytes per sample, for example 2 × 44100 × 2 = 176400.
    // blockAlign is written as given and not checked.
    if (wf->numChannels * wf->sampleRate * (wf->bitsPerSample / 8u) != wf->byteRate)
        return WAVFILE_ERROR_INVALID_BYTE_RATE;
    const int result = writeHeader(wf);
    if (result != WAVFILE_OK)
        return result;
    // Set only once the header is out, so after a failed header write the handle still accepts
    // another wavfile_write_info.
    wf->formatFlag = 1;
    return WAVFILE_OK;
}

int wavfile_write_data(WAVFILE *wf, const WAVFILE_DATA *data)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    if (!wf->formatFlag)
        return WAVFILE_ERROR_NEED_CHECK_INFO;
    if (wf->mode != WAVFILE_MODE_WRITE)
        return WAVFILE_ERROR_INVALID_MODE;
    // The frame's count must match exactly; channel_data past it is ignored.
    if (data->num_channels != wf->numChannels)
        return WAVFILE_ERROR_INVALID_NUM_CHANNELS;
    const uint32_t bytesPerSample = wf->bitsPerSample / 8u;
    /* the RIFF size field must still hold header and data */
    if (wf->dataBytes > UINT32_MAX - kExtensibleHeaderSize - wf->numChannels * bytesPerSample)
        return WAVFILE_ERROR_FILE_WRITE;
    // A failing byte returns at once, leaving dataBytes at the samples fully written, and dataFlag
    // is not set by a call that fails.
    for (uint32_t i = 0; i < wf->numChannels; ++i) {
        const uint32_t stored = storedSample(data->channel_data[i], wf->bitsPerSample);
        for (uint32_t b = 0; b < bytesPerSample; ++b) {
            if (memfile_fputc(static_cast<uint8_t>(stored >> (8 * b)), wf->file) < 0)
                return WAVFILE_ERROR_FILE_WRITE;
        }
        wf->dataBytes += bytesPerSample;
    }
    // Tells wavfile_close there are sizes to write. A file with a header but no frame keeps zero
    // sizes.
    wf->dataFlag = 1;
    return WAVFILE_OK;
}

int wavfile_write_frames(WAVFILE *wf, const double *values, uint32_t frames)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    if (!wf->formatFlag)
        return WAVFILE_ERROR_NEED_CHECK_INFO;
    if (wf->mode != WAVFILE_MODE_WRITE)
        return WAVFILE_ERROR_INVALID_MODE;
    const uint32_t bytesPerSample = wf->bitsPerSample / 8u;
    const uint32_t frameBytes = wf->numChannels * bytesPerSample;
    // The RIFF limit of wavfile_write_data, applied to the whole batch before any byte goes out.
    if (frames > (UINT32_MAX - kExtensibleHeaderSize - wf->dataBytes) / frameBytes)
        return WAVFILE_ERROR_FILE_WRITE;
    uint8_t piece[4096 * 3];
    // 6144 16-bit or 4096 24-bit samples per piece. A piece may end mid-frame, which is harmless
    // because the pieces are written back to back.
    const uint32_t pieceSamples = sizeof piece / bytesPerSample;
    const size_t total = static_cast<size_t>(frames) * wf->numChannels;
    for (size_t done = 0; done < total;) {
        size_t n = total - done;
        if (n > pieceSamples)
            n = pieceSamples;
        storeSamples(values + done, n, wf->bitsPerSample, piece);
        const size_t bytes = n * bytesPerSample;
        const size_t written = memfile_fwrite(piece, bytes, wf->file);
        // Counted before the check, so after a short write dataBytes still matches the bytes in
        // the file.
        wf->dataBytes += static_cast<uint32_t>(written);
        if (written != bytes)
            return WAVFILE_ERROR_FILE_WRITE;
        done += n;
    }
    // Zero frames writes nothing and leaves dataFlag as it was.
    if (frames > 0)
        wf->dataFlag = 1;
    return WAVFILE_OK;
}

int wavfile_close(WAVFILE *wf)
{
    if (!wf)
        return WAVFILE_ERROR_INVALID_HANDLER;
    int result = WAVFILE_OK;
    // Sizes are filled in only for a write handle with a header and at least one frame. The RIFF
    // size is the file length minus 8, and the data size is dataBytes.
    if (wf->mode == WAVFILE_MODE_WRITE && wf->formatFlag && wf->dataFlag) {
        const uint32_t headerSize =
            wf->audioFormat == WAVFILE_AUDIO_FORMAT_EXTENSIBLE ? kExtensibleHeaderSize : kPcmHeaderSize;
        // For example, 1000 data bytes in a PCM file put 1036 at offset 4 and 1000 at offset 40.
        if (!patch(wf->file, 4, wf->dataBytes + headerSize - 8) || !patch(wf->file, headerSize - 4, wf->dataBytes))
            result = WAVFILE_ERROR_FILE_WRITE;
    }
    // Closed even after a failed size write, and the handle is freed either way, so wf must not be
    // used after this call.
    if (memfile_fclose(wf->file) != 0)
        result = WAVFILE_ERROR_FILE_WRITE;
    free(wf);
    return result;
}

void wavfile_discard(WAVFILE *wf)
{
    if (!wf)
        return;
    // memfile_discard rather than memfile_fclose, so nothing is stored, whatever the mode.
    memfile_discard(wf->file);
    free(wf);
}

void wavfile_result_string(int result, char *buffer, size_t size)
{
    const int count = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
    // Negative codes and codes past the table get the fallback text.
    const char *message = result >= 0 && result < count ? kMessages[result] : "Unkonwn error found.";
    // A zero size writes nothing; otherwise snprintf truncates to size - 1 characters and
    // terminates.
    if (size > 0)
        snprintf(buffer, size, "%s", message);
}
