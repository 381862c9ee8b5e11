/*
 * Audio layer: a PortAudio callback stream of interleaved 32-bit float stereo (AUDIO),
 * played out of an output or, opened with audio_capture_init_*, recorded from an input;
 * and a whole WAV file decoded into memory and handed out frame by frame
 * (AUDIO_STREAM). The two halves know nothing of each other; the caller joins them by
 * giving an AUDIO_STREAM as the user data of an AUDIO whose callback reads from it.
 *
 * Every operation returns 0 on success or a code from the table below. A failed open
 * or load leaves nothing allocated and sets the out-handle to null. Diagnostic lines go
 * to the core's diagnostic sink, and so do the messages of ALSA and JACK themselves.
 *
 * Threads: the callback runs on PortAudio's audio thread and reads the stream there;
 * the stream's position is atomic, so another thread may ask for the location while
 * the stream plays. Opening is done from one thread at a time.
 */
#ifndef VORLANE_AUDIO_H
#define VORLANE_AUDIO_H

#include <stdint.h>

typedef struct AUDIO AUDIO;
typedef struct AUDIO_STREAM AUDIO_STREAM;

/* Fills frameCount interleaved stereo floats (left first) into output. input is null:
 * the stream has no input. Returning false completes the stream after this buffer. */
typedef bool (*AUDIO_CALLBACK)(AUDIO *audio, const void *input, void *output,
                               unsigned long frameCount, void *userData);

/* Receives frameCount frames recorded from an input: `channels` interleaved floats each
 * (audio_channels; left first), full scale 1.0. Returning false completes the stream
 * after this buffer. Called on PortAudio's audio thread. */
typedef bool (*AUDIO_CAPTURE_CALLBACK)(AUDIO *audio, const float *input, unsigned long frameCount,
                                       void *userData);

/* Result codes. A number can mean different things in the two halves. */
enum {
    AUDIO_OK = 0,
    AUDIO_ERR_NULL_AUDIO = 1,          /* audio_start, audio_stop, audio_fini: null handle */
    AUDIO_ERR_WAV_OPEN = 1,            /* audio_stream_init: the file could not be opened */
    AUDIO_ERR_WAV_INFO = 2,            /* audio_stream_init: the format could not be read */
    AUDIO_ERR_NO_MEMORY = 2,           /* open operations: no memory for the handle */
    AUDIO_ERR_DEVICE = 3,              /* open operations: no such device, no default output,
                                          or the device count could not be had */
    AUDIO_ERR_NULL_STREAM = 3,         /* audio_stream_* but init: null handle */
    AUDIO_ERR_INITIALIZE = 4,          /* open operations: PortAudio could not be initialised */
    AUDIO_ERR_NO_DEVICE = 5,           /* open operations: device index -1 */
    AUDIO_ERR_FINISHED_CALLBACK = 6,   /* open operations: Pa_SetStreamFinishedCallback failed */
    AUDIO_ERR_OPEN_STREAM = 7,         /* open operations: Pa_OpenStream failed */
    AUDIO_ERR_START_STREAM = 8,        /* open operations: Pa_StartStream failed */
    AUDIO_ERR_WAV_DATA = 9,            /* audio_stream_init: a frame could not be read (truncated
                                          data, unsupported sample width); nothing is kept */
    AUDIO_ERR_STREAM_MEMORY = 10,      /* audio_stream_init: no memory for the sample arrays */
    AUDIO_ERR_ARGUMENT = 11,           /* audio_stream_jump, audio_stream_seek: denominator 0 */
    AUDIO_ERR_CANCELLED = 12,          /* audio_stream_load: the cancel callback said stop */
};

/* Prints every device PortAudio knows, input-only ones included, to standard output
 * (a listing asked for, not a diagnostic). Failures go to the diagnostic sink. */
int audio_device_list(void);

/* What one device is, as far as an output of the data signal cares. The texts are
 * PortAudio's and stay valid while the process runs. */
typedef struct AUDIO_DEVICE_INFO {
    int index;
    const char *name;
    const char *hostApi;
    int outputChannels;      /* 0 for an input-only device */
    bool isDefaultOutput;
    double defaultSampleRate;
    int inputChannels;       /* 0 for an output-only device */
    bool isDefaultInput;
} AUDIO_DEVICE_INFO;

/* The number of devices; AUDIO_ERR_INITIALIZE or AUDIO_ERR_DEVICE when none can be had. */
int audio_device_count(int *count);
/* Describes device index without opening it; AUDIO_ERR_DEVICE for an index that names
 * no device. */
int audio_device_info(int index, AUDIO_DEVICE_INFO *info);
/* Whether device index takes a stereo float output at sampleRate. It asks the device
 * itself, which for some outputs (a sound server, a network sink) takes a while. */
bool audio_device_opens_at(int index, int sampleRate);
/* The index that an open would take for this choice: the default output for null, the
 * decimal index for digits, else the device of that exact name. AUDIO_ERR_DEVICE when
 * there is none. */
int audio_device_find(const char *nameOrIndex, int *index);
/* Whether a choice is a decimal index (opened with audio_init_by_index) rather than a
 * name (audio_init_by_name). */
bool audio_device_is_index(const char *nameOrIndex);
/* The index that an input open would take for this choice: the default input for null,
 * the decimal index of a device that has an input, else the first device of that exact
 * name that has one. AUDIO_ERR_DEVICE when there is none. */
int audio_input_find(const char *nameOrIndex, int *index);
/* Whether device index records stereo float (mono where it has one channel only) at
 * sampleRate, as the device itself says. */
bool audio_input_opens_at(int index, int sampleRate);

/* Opens and starts an output on the device of that exact name, or on the default output
 * when name is null. The stream is running when this returns 0. */
int audio_init_by_name(AUDIO **audio, const char *name, int sampleRate,
                       AUDIO_CALLBACK callback, void *userData);
/* As above for a device index; an index that names no device gives AUDIO_ERR_DEVICE. */
int audio_init_by_index(AUDIO **audio, int index, int sampleRate,
                        AUDIO_CALLBACK callback, void *userData);
/* Opens and starts an input on the device of that exact name that has one (the default
 * input for null) or of that index: two channels, or one where the device has no more.
 * The stream is running when this returns 0; audio_fini ends it as it ends an output. */
int audio_capture_init_by_name(AUDIO **audio, const char *name, int sampleRate,
                               AUDIO_CAPTURE_CALLBACK callback, void *userData);
int audio_capture_init_by_index(AUDIO **audio, int index, int sampleRate,
                                AUDIO_CAPTURE_CALLBACK callback, void *userData);
/* The channels an input hands to its callback (1 or 2), known from the open on (the
 * callback may ask); 2 for an output. */
int audio_channels(const AUDIO *audio);
/* For the capture callback's own use: whether the input overflowed (frames were lost)
 * before the buffer it is handed now, as PortAudio reports it. */
bool audio_callback_overflowed(const AUDIO *audio);
int audio_start(AUDIO *audio);
int audio_stop(AUDIO *audio);
/* Stops (letting queued buffers play out), closes and releases the output; an input is
 * aborted (a read that waits for audio does not hold it), closed and released. */
int audio_fini(AUDIO *audio);
/* Stops at once, dropping what the output holds, closes and releases it: for an output
 * that has stopped taking audio, whose buffers would never play out. */
int audio_abort(AUDIO *audio);

/* The level an output plays for a 16-bit sample of the data signal: its value as the WAV
 * library reads it, in [0, 1], minus 0.5. The signal goes out at half of full scale, as the
 * sampler expects it, whether it comes from a stream WAV or straight from the encoder. */
float audio_level_16(int16_t sample);

/* For the callback's own use: whether the output ran dry (an underflow) before the buffer
 * that the callback now running fills, as PortAudio reports it. */
bool audio_callback_underflowed(const AUDIO *audio);

/* The frames between one handed to the callback and its leaving the output, as the
 * output reports its latency; 0 for a null handle. */
uint64_t audio_output_latency_frames(const AUDIO *audio);

/* Asked by a long operation between blocks of work; true stops it. */
typedef bool (*AUDIO_CANCEL)(void *userData);

/* Loads the whole WAV file. Samples are kept as the WAV library's [0, 1] values minus
 * 0.5; a mono file is heard on both channels. Playing starts at frame 0. */
int audio_stream_init(AUDIO_STREAM **stream, const char *path);
/* audio_stream_init that asks cancel (when not null) with cancelData every few
 * milliseconds of loading, and gives up with AUDIO_ERR_CANCELLED when it says stop. */
int audio_stream_load(AUDIO_STREAM **stream, const char *path, AUDIO_CANCEL cancel, void *cancelData);
int audio_stream_info(AUDIO_STREAM *stream, int *sampleRate);
int audio_stream_set_lip_sync_samples(AUDIO_STREAM *stream, int64_t frames);
int audio_stream_head(AUDIO_STREAM *stream);
int audio_stream_play(AUDIO_STREAM *stream);
/* While paused, reads produce silence and the position still advances. */
int audio_stream_pause(AUDIO_STREAM *stream);
/* Moves by numerator/denominator seconds of the file's rate, within [0, length]. */
int audio_stream_jump(AUDIO_STREAM *stream, int numerator, int denominator);
/* Goes to numerator/denominator seconds from the start, at most to the length. */
int audio_stream_seek(AUDIO_STREAM *stream, unsigned int numerator, int denominator);
/* Writes frameCount values to each destination; silence outside the stream. */
int audio_stream_read(AUDIO_STREAM *stream, float *left, float *right, uint64_t frameCount);
int audio_stream_end_of_stream(AUDIO_STREAM *stream, bool *ended);
/* current is the frame about to play and last is length - 1; both 0 outside the stream. */
int audio_stream_location(AUDIO_STREAM *stream, uint64_t *current, uint64_t *last);
int audio_stream_fini(AUDIO_STREAM *stream);

#endif
