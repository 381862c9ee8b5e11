/*
 * WAV file library: reads and writes RIFF/WAVE files one frame at a time, every sample
 * carried as a double normalised into [0.0, 1.0], 0.5 being the zero line. All input
 * and output goes through the memory file: a file read is loaded whole at the open, a
 * file written is stored to disk only by wavfile_close.
 *
 * Reading:  wavfile_open(name, WAVFILE_MODE_READ) -> wavfile_read_info once ->
 *           wavfile_read_data until it reports zero channels -> wavfile_close.
 * Writing:  wavfile_open(name, WAVFILE_MODE_WRITE) -> wavfile_write_info once ->
 *           wavfile_write_data per frame -> wavfile_close (or wavfile_discard).
 *
 * Samples are 8-bit unsigned, 16- and 24-bit signed PCM; the format tag is PCM or
 * extensible. A failed operation leaves the handle open; it must still be closed.
 */
#ifndef VORLANE_WAVFILE_H
#define VORLANE_WAVFILE_H

#include <stddef.h>
#include <stdint.h>

typedef struct WavFile WAVFILE;

enum {
    WAVFILE_MODE_READ = 0,
    WAVFILE_MODE_WRITE = 1,
    WAVFILE_MODE_WRITE_SCRATCH = 2, /* writing a file that does not outlive the program's
                                       run: stored without the flush to disk */
};

enum {
    WAVFILE_AUDIO_FORMAT_PCM = 1,
    WAVFILE_AUDIO_FORMAT_EXTENSIBLE = 0xFFFE,
};

enum {
    WAVFILE_PATH_SIZE = 1024, /* the name, terminator included */
    WAVFILE_MAX_CHANNELS = 32,
};

/* Result codes; wavfile_result_string gives each one's message. */
enum {
    WAVFILE_OK = 0,
    WAVFILE_ERROR_INVALID_FILE_NAME = 1,        /* null, empty or too long a name */
    WAVFILE_ERROR_MEMORY_ALLOCATION = 2,
    WAVFILE_ERROR_FILE_OPEN = 3,                /* bad mode, or the file cannot be loaded */
    WAVFILE_ERROR_FILE_WRITE = 4,               /* header, sample, size patch or store failed */
    WAVFILE_ERROR_BROKEN_CHUNK_ID = 5,
    WAVFILE_ERROR_BROKEN_CHUNK_SIZE = 6,
    WAVFILE_ERROR_BROKEN_CHUNK_DATA = 7,        /* the file ends inside a chunk or a frame */
    WAVFILE_ERROR_BROKEN_FORMAT_ID = 8,
    WAVFILE_ERROR_INVALID_FORMAT_ID = 9,        /* the form type is not "WAVE" */
    WAVFILE_ERROR_BROKEN_AUDIO_FORMAT = 10,
    WAVFILE_ERROR_INVALID_AUDIO_FORMAT = 11,    /* neither PCM nor extensible */
    WAVFILE_ERROR_INVALID_NUM_CHANNELS = 12,    /* 0 or more than WAVFILE_MAX_CHANNELS, or a frame that does not match */
    WAVFILE_ERROR_BROKEN_NUM_CHANNELS = 13,
    WAVFILE_ERROR_BROKEN_SAMPLE_RATE = 14,
    WAVFILE_ERROR_BROKEN_BYTE_RATE = 15,
    WAVFILE_ERROR_INVALID_BYTE_RATE = 16,
    WAVFILE_ERROR_BROKEN_BLOCK_ALIGN = 17,
    WAVFILE_ERROR_BROKEN_BITS_PER_SAMPLE = 18,
    WAVFILE_ERROR_UNSUPPORTED_BITS_PER_SAMPLE = 19,
    WAVFILE_ERROR_ALREADY_CHECKED_INFO = 20,
    WAVFILE_ERROR_ALREADY_CHECKED_DATA = 21,
    WAVFILE_ERROR_NO_DATA_CHUNK = 22,
    WAVFILE_ERROR_INVALID_MODE = 23,
    WAVFILE_ERROR_NEED_CHECK_INFO = 24,
    WAVFILE_ERROR_NEED_CHECK_DATA = 25,         /* no operation returns it */
    WAVFILE_ERROR_INVALID_HANDLER = 26,
    WAVFILE_END_OF_DATA = 27,                   /* not an error: the data chunk is used up */
};

/* The format record: 16 bytes, no gaps. */
typedef struct {
    uint16_t audio_format;
    uint16_t num_channels;
    uint32_t sample_rate;
    uint32_t byte_rate;
    uint16_t block_align;
    uint16_t bits_per_sample;
} WAVFILE_INFO;

#define WAVFILE_INFO_AUDIO_FORMAT(info) ((info)->audio_format)
#define WAVFILE_INFO_NUM_CHANNELS(info) ((info)->num_channels)
#define WAVFILE_INFO_SAMPLE_RATE(info) ((info)->sample_rate)
#define WAVFILE_INFO_BYTE_RATE(info) ((info)->byte_rate)
#define WAVFILE_INFO_BLOCK_ALIGN(info) ((info)->block_align)
#define WAVFILE_INFO_BITS_PER_SAMPLE(info) ((info)->bits_per_sample)

/* One frame, in the file's channel order (index 0 is the left one of a stereo file).
 * A channel count of 0 marks the end of the data. */
typedef struct {
    uint16_t num_channels;
    double channel_data[WAVFILE_MAX_CHANNELS];
} WAVFILE_DATA;

/* A new handle, or null with the reason in *result (which may be null). */
WAVFILE *wavfile_open(const char *filename, int mode, int *result);

/* Walks the chunks up to the data chunk, filling info from the format chunk, and
 * leaves the handle at the first sample. */
int wavfile_read_info(WAVFILE *wf, WAVFILE_INFO *info);

/* Reads one frame. At the end of the data (also when less than a whole frame is left)
 * it returns WAVFILE_END_OF_DATA with zero channels and the zero line, 0.5, in the
 * handle's channel values, so that frames read past the end count as silence. */
int wavfile_read_data(WAVFILE *wf, WAVFILE_DATA *data);

/* Reads up to `frames` frames at once, the values of wavfile_read_data interleaved
 * (the handle's channel count per frame); *framesRead says how many. WAVFILE_OK,
 * WAVFILE_END_OF_DATA when no whole frame was left, or wavfile_read_data's failure
 * (the frames before it are in values). */
int wavfile_read_frames(WAVFILE *wf, double *values, uint32_t frames, uint32_t *framesRead);

/* After wavfile_read_info: the whole frames the data chunk has left to read, as its
 * header declares them. */
uint32_t wavfile_frames_left(const WAVFILE *wf);

/* Copies up to `frames` whole frames of the data chunk (8, 16, 24 or 32 bits) into
 * buffer as stored. */
int wavfile_read_raw(WAVFILE *wf, uint8_t *buffer, uint32_t frames, uint32_t *framesRead);

/* Validates the format and writes the 44-byte PCM or 68-byte extensible header. */
int wavfile_write_info(WAVFILE *wf, const WAVFILE_INFO *info);

/* Writes one frame; values outside [0.0, 1.0] are clamped. */
int wavfile_write_data(WAVFILE *wf, const WAVFILE_DATA *data);

/* Writes `frames` interleaved frames at once, as wavfile_write_data would one by one. */
int wavfile_write_frames(WAVFILE *wf, const double *values, uint32_t frames);

/* Patches the size fields of a file written, stores it, and releases the handle in
 * every case. */
int wavfile_close(WAVFILE *wf);

/* Releases the handle; a file being written is not stored, so a file of that name
 * stays as it was. */
void wavfile_discard(WAVFILE *wf);

/* The message of a result code; every message fits in 35 bytes. */
void wavfile_result_string(int result, char *buffer, size_t size);

#endif
