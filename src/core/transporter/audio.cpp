#include "transporter/audio.h"

#include "diagnostics/diagnostics.h"
#include "wavfile/wavfile.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

struct AUDIO {
    AUDIO_CALLBACK callback;
    AUDIO_CAPTURE_CALLBACK capture; // set for an input instead of callback
    int channels;
    void *userData;
    PaStream *stream;
    double sampleRate;
    PaStreamCallbackFlags status; // of the callback now running; written and read on the audio thread
};

struct AUDIO_STREAM {
    WAVFILE_INFO info;
    uint64_t capacity;
    float *left;
    float *right;
    uint64_t length;
    // The audio thread moves the position while the stream plays and others read it for
    // progress; head, jump, seek, play, pause and the offset may be set from any thread.
    std::atomic<uint64_t> position;
    std::atomic<int64_t> lipSync;
    std::atomic<bool> playing;
};

namespace {

constexpr unsigned long kFramesPerBuffer = 64;
constexpr uint64_t kInitialCapacity = 134217728; // frames: 2^27, about 50 minutes at 44100 Hz
constexpr uint64_t kDotInterval = 10000000;      // frames between two progress dots
constexpr uint64_t kFramesPerCancelCheck = 65536; // frames loaded between two looks at the cancel

// ALSA and JACK print on stderr whatever they meet while PortAudio looks for outputs:
// dozens of lines on a machine without a sound card or without a JACK server. Those
// lines are for a developer: they go to the diagnostic sink like the layer's own.
void alsaMessage(const char *file, int line, const char *function, int err, const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    diagnostics_failure("ALSA lib %s:%d:(%s) %s%s%s\n", file, line, function, text, err ? ": " : "",
                        err ? snd_strerror(err) : "");
}

void jackMessage(const char *text)
{
    diagnostics_failure("%s\n", text);
}

void routeLibraryMessages()
{
    snd_lib_error_set_handler(alsaMessage);
    jack_set_error_function(jackMessage);
    jack_set_info_function(jackMessage);
}

// PortAudio stays initialised until the process ends. The first caller pays for the
// initialisation; its outcome is kept for every later caller.
PaError initialise()
{
    static const PaError result = (routeLibraryMessages(), Pa_Initialize());
    return result;
}

int streamCallback(const void *input, void *output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags statusFlags, void *userData)
{
    AUDIO *audio = static_cast<AUDIO *>(userData);
    audio->status = statusFlags;
    if (audio->capture)
        return audio->capture(audio, static_cast<const float *>(input), frameCount, audio->userData) ? paContinue
                                                                                                      : paComplete;
    return audio->callback(audio, input, output, frameCount, audio->userData) ? paContinue
                                                                              : paComplete;
}

void streamFinished(void *)
{
}

// The device of that exact name (the default one for null): any device for an output,
// one that has an input for an input.
int deviceByName(const char *name, bool input, int *device)
{
    if (!name) {
        *device = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        return *device < 0 ? AUDIO_ERR_DEVICE : AUDIO_OK;
    }
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        diagnostics_failure("ERROR: Pa_CountDevices returned 0x%x\n", static_cast<unsigned>(count));
        return AUDIO_ERR_DEVICE;
    }
    for (int i = 0; i < count; i++) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (info && strcmp(info->name, name) == 0 && (!input || info->maxInputChannels > 0)) {
            *device = i;
            return AUDIO_OK;
        }
    }
    return AUDIO_ERR_DEVICE;
}

// The output every open asks for: stereo float at the device's low latency.
PaStreamParameters outputParameters(int device, const PaDeviceInfo *info)
{
    PaStreamParameters output;
    output.device = device;
    output.channelCount = 2;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info->defaultLowOutputLatency;
    output.hostApiSpecificStreamInfo = nullptr;
    return output;
}

// The input every capture asks for: stereo float (mono where the device has one channel)
// at the device's low latency.
PaStreamParameters inputParameters(int device, const PaDeviceInfo *info)
{
    PaStreamParameters input;
    input.device = device;
    input.channelCount = info->maxInputChannels >= 2 ? 2 : 1;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultLowInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;
    return input;
}

int startStream(AUDIO *audio, int device, int sampleRate)
{
    if (device == paNoDevice)
        return AUDIO_ERR_NO_DEVICE;
    // Out-of-range indices give no information; they are refused before any use.
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info || (audio->capture && info->maxInputChannels <= 0))
        return AUDIO_ERR_DEVICE;

    const PaStreamParameters output = outputParameters(device, info);
    const PaStreamParameters input = inputParameters(device, info);
    if (audio->capture)
        audio->channels = input.channelCount;
    const PaError error = Pa_OpenStream(&audio->stream, audio->capture ? &input : nullptr,
                                        audio->capture ? nullptr : &output, sampleRate,
                                        kFramesPerBuffer, paClipOff, streamCallback, audio);
    if (error != paNoError) {
        audio->stream = nullptr;
        diagnostics_failure("Pa_OpenStream error. (code=%d)\n", error);
        return AUDIO_ERR_OPEN_STREAM;
    }
    if (Pa_SetStreamFinishedCallback(audio->stream, streamFinished) != paNoError)
        return AUDIO_ERR_FINISHED_CALLBACK;
    if (Pa_StartStream(audio->stream) != paNoError)
        return AUDIO_ERR_START_STREAM;
    return AUDIO_OK;
}

// Every open operation: allocate, initialise, take the device (by name when byName,
// else the index), open and start; an input when capture is set, else an output.
int openStream(AUDIO **out, bool byName, const char *name, int index, int sampleRate,
               AUDIO_CALLBACK callback, AUDIO_CAPTURE_CALLBACK capture, void *userData)
{
    *out = nullptr;
    AUDIO *audio = static_cast<AUDIO *>(malloc(sizeof(AUDIO)));
    if (!audio)
        return AUDIO_ERR_NO_MEMORY;
    audio->callback = callback;
    audio->capture = capture;
    audio->channels = 2;
    audio->userData = userData;
    audio->stream = nullptr;
    audio->sampleRate = sampleRate;
    audio->status = 0;

    int result = AUDIO_ERR_INITIALIZE;
    if (initialise() == paNoError) {
        int device = index;
        result = byName ? deviceByName(name, capture != nullptr, &device) : AUDIO_OK;
        if (result == AUDIO_OK)
            result = startStream(audio, device, sampleRate);
    }
    if (result != AUDIO_OK) {
        if (audio->stream)
            Pa_CloseStream(audio->stream);
        free(audio);
        return result;
    }
    *out = audio;
    return AUDIO_OK;
}

// The sample arrays are reserved as address space only: pages become resident as
// frames are written, so a short stream costs memory for its own frames, not for the
// whole reservation.
float *reserveFrames(uint64_t frames)
{
    void *block = mmap(nullptr, frames * sizeof(float), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<float *>(block);
}

bool growFrames(float **array, uint64_t oldFrames, uint64_t newFrames)
{
    void *block = mremap(*array, oldFrames * sizeof(float), newFrames * sizeof(float),
                         MREMAP_MAYMOVE);
    if (block == MAP_FAILED)
        return false;
    *array = static_cast<float *>(block);
    return true;
}

void releaseStream(AUDIO_STREAM *stream)
{
    if (stream->left)
        munmap(stream->left, stream->capacity * sizeof(float));
    if (stream->right)
        munmap(stream->right, stream->capacity * sizeof(float));
    free(stream);
}

// Fills the arrays from the open file. A read error before the end of the data fails
// the whole load: a partly played data stream would hand the instrument a cut item.
int loadFrames(AUDIO_STREAM *stream, WAVFILE *wav, AUDIO_CANCEL cancel, void *cancelData)
{
    WAVFILE_DATA frame;
    memset(&frame, 0, sizeof(frame));
    for (;;) {
        const int result = wavfile_read_data(wav, &frame);
        if (frame.num_channels == 0)
            return AUDIO_OK;
        if (result != WAVFILE_OK)
            return AUDIO_ERR_WAV_DATA;
        if (stream->length >= stream->capacity) {
            const uint64_t capacity = stream->capacity * 2;
            diagnostics_note("Old size=%u bytes\n", static_cast<unsigned>(stream->capacity));
            diagnostics_note("New size=%u bytes\n", static_cast<unsigned>(capacity));
            if (!growFrames(&stream->left, stream->capacity, capacity))
                return AUDIO_ERR_STREAM_MEMORY;
            if (!growFrames(&stream->right, stream->capacity, capacity)) {
                // left already has the new size; release it with that size
                munmap(stream->left, capacity * sizeof(float));
                stream->left = nullptr;
                return AUDIO_ERR_STREAM_MEMORY;
            }
            stream->capacity = capacity;
        }
        // A mono file has no second value: it is heard on both channels.
        const double right = frame.num_channels > 1 ? frame.channel_data[1] : frame.channel_data[0];
        stream->left[stream->length] = static_cast<float>(frame.channel_data[0]) - 0.5f;
        stream->right[stream->length] = static_cast<float>(right) - 0.5f;
        stream->length++;
        if (stream->length % kDotInterval == 0)
            diagnostics_note(".");
        if (stream->length % kFramesPerCancelCheck == 0 && cancel && cancel(cancelData))
            return AUDIO_ERR_CANCELLED;
    }
}

} // namespace

int audio_device_list(void)
{
    initialise();
    printf("===[Audio Device List]====================================================\n");
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        printf("ERROR: Pa_CountDevices returned 0x%x\n", static_cast<unsigned>(count));
        return 0;
    }
    for (int i = 0; i < count; i++) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        printf("%02d: %s\n", i, info ? info->name : "");
    }
    return 0;
}

int audio_device_count(int *count)
{
    if (initialise() != paNoError)
        return AUDIO_ERR_INITIALIZE;
    const int devices = Pa_GetDeviceCount();
    if (devices < 0)
        return AUDIO_ERR_DEVICE;
    *count = devices;
    return AUDIO_OK;
}

int audio_device_info(int index, AUDIO_DEVICE_INFO *info)
{
    if (initialise() != paNoError)
        return AUDIO_ERR_INITIALIZE;
    const PaDeviceInfo *device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    if (!device)
        return AUDIO_ERR_DEVICE;
    const PaHostApiInfo *host = Pa_GetHostApiInfo(device->hostApi);
    info->index = index;
    info->name = device->name;
    info->hostApi = host ? host->name : "";
    info->outputChannels = device->maxOutputChannels;
    info->isDefaultOutput = index == Pa_GetDefaultOutputDevice();
    info->defaultSampleRate = device->defaultSampleRate;
    info->inputChannels = device->maxInputChannels;
    info->isDefaultInput = index == Pa_GetDefaultInputDevice();
    return AUDIO_OK;
}

bool audio_device_opens_at(int index, int sampleRate)
{
    if (initialise() != paNoError)
        return false;
    const PaDeviceInfo *device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    if (!device || device->maxOutputChannels == 0)
        return false;
    const PaStreamParameters output = outputParameters(index, device);
    return Pa_IsFormatSupported(nullptr, &output, sampleRate) == paFormatIsSupported;
}

int audio_device_find(const char *nameOrIndex, int *index)
{
    if (initialise() != paNoError)
        return AUDIO_ERR_INITIALIZE;
    if (!audio_device_is_index(nameOrIndex))
        return deviceByName(nameOrIndex, false, index);
    const long value = strtol(nameOrIndex, nullptr, 10);
    if (value >= Pa_GetDeviceCount())
        return AUDIO_ERR_DEVICE;
    *index = static_cast<int>(value);
    return AUDIO_OK;
}

bool audio_device_is_index(const char *nameOrIndex)
{
    return nameOrIndex && *nameOrIndex && strlen(nameOrIndex) <= 9 &&
           strspn(nameOrIndex, "0123456789") == strlen(nameOrIndex);
}

int audio_input_find(const char *nameOrIndex, int *index)
{
    if (initialise() != paNoError)
        return AUDIO_ERR_INITIALIZE;
    if (!audio_device_is_index(nameOrIndex))
        return deviceByName(nameOrIndex, true, index);
    const long value = strtol(nameOrIndex, nullptr, 10);
    const PaDeviceInfo *device = value < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(static_cast<int>(value)) : nullptr;
    if (!device || device->maxInputChannels <= 0)
        return AUDIO_ERR_DEVICE;
    *index = static_cast<int>(value);
    return AUDIO_OK;
}

bool audio_input_opens_at(int index, int sampleRate)
{
    if (initialise() != paNoError)
        return false;
    const PaDeviceInfo *device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    if (!device || device->maxInputChannels <= 0)
        return false;
    const PaStreamParameters input = inputParameters(index, device);
    return Pa_IsFormatSupported(&input, nullptr, sampleRate) == paFormatIsSupported;
}

int audio_init_by_name(AUDIO **audio, const char *name, int sampleRate,
                       AUDIO_CALLBACK callback, void *userData)
{
    return openStream(audio, true, name, paNoDevice, sampleRate, callback, nullptr, userData);
}

int audio_init_by_index(AUDIO **audio, int index, int sampleRate,
                        AUDIO_CALLBACK callback, void *userData)
{
    return openStream(audio, false, nullptr, index, sampleRate, callback, nullptr, userData);
}

int audio_capture_init_by_name(AUDIO **audio, const char *name, int sampleRate,
                               AUDIO_CAPTURE_CALLBACK callback, void *userData)
{
    return openStream(audio, true, name, paNoDevice, sampleRate, nullptr, callback, userData);
}

int audio_capture_init_by_index(AUDIO **audio, int index, int sampleRate,
                                AUDIO_CAPTURE_CALLBACK callback, void *userData)
{
    return openStream(audio, false, nullptr, index, sampleRate, nullptr, callback, userData);
}

int audio_channels(const AUDIO *audio)
{
    return audio ? audio->channels : 2;
}

bool audio_callback_overflowed(const AUDIO *audio)
{
    return (audio->status & paInputOverflow) != 0;
}


int audio_start(AUDIO *audio)
{
    if (!audio)
        return AUDIO_ERR_NULL_AUDIO;
    Pa_StartStream(audio->stream);
    return AUDIO_OK;
}

int audio_stop(AUDIO *audio)
{
    if (!audio)
        return AUDIO_ERR_NULL_AUDIO;
    Pa_StopStream(audio->stream);
    return AUDIO_OK;
}

int audio_fini(AUDIO *audio)
{
    if (!audio)
        return AUDIO_ERR_NULL_AUDIO;
    // An input has nothing to play out, and one that waits for audio that never comes
    // would hold a stop for ever: it is aborted.
    if (audio->capture)
        Pa_AbortStream(audio->stream);
    else
        Pa_StopStream(audio->stream);
    Pa_CloseStream(audio->stream);
    free(audio);
    return AUDIO_OK;
}

int audio_abort(AUDIO *audio)
{
    if (!audio)
        return AUDIO_ERR_NULL_AUDIO;
    Pa_AbortStream(audio->stream);
    Pa_CloseStream(audio->stream);
    free(audio);
    return AUDIO_OK;
}

float audio_level_16(int16_t sample)
{
    // The WAV library's value of the stored pattern, as a stream WAV's frames are read.
    const double value = (static_cast<uint16_t>(sample) ^ 0x8000) / 65535.0;
    return static_cast<float>(value) - 0.5f;
}

bool audio_callback_underflowed(const AUDIO *audio)
{
    return (audio->status & paOutputUnderflow) != 0;
}

uint64_t audio_output_latency_frames(const AUDIO *audio)
{
    const PaStreamInfo *info = audio && audio->stream ? Pa_GetStreamInfo(audio->stream) : nullptr;
    return info ? static_cast<uint64_t>(info->outputLatency * audio->sampleRate + 0.5) : 0;
}

int audio_stream_init(AUDIO_STREAM **out, const char *path)
{
    return audio_stream_load(out, path, nullptr, nullptr);
}

int audio_stream_load(AUDIO_STREAM **out, const char *path, AUDIO_CANCEL cancel, void *cancelData)
{
    *out = nullptr;
    // calloc gives zero counts, a zero offset and null arrays
    AUDIO_STREAM *stream = static_cast<AUDIO_STREAM *>(calloc(1, sizeof(AUDIO_STREAM)));
    if (!stream)
        return AUDIO_ERR_STREAM_MEMORY;
    stream->capacity = kInitialCapacity;
    stream->left = reserveFrames(stream->capacity);
    stream->right = reserveFrames(stream->capacity);
    stream->playing = true;
    if (!stream->left || !stream->right) {
        releaseStream(stream);
        return AUDIO_ERR_STREAM_MEMORY;
    }

    WAVFILE *wav = wavfile_open(path, WAVFILE_MODE_READ, nullptr);
    if (!wav) {
        releaseStream(stream);
        return AUDIO_ERR_WAV_OPEN;
    }
    int result = AUDIO_ERR_WAV_INFO;
    if (wavfile_read_info(wav, &stream->info) == WAVFILE_OK)
        result = loadFrames(stream, wav, cancel, cancelData);
    wavfile_close(wav);
    if (result != AUDIO_OK) {
        releaseStream(stream);
        return result;
    }
    *out = stream;
    return AUDIO_OK;
}

int audio_stream_info(AUDIO_STREAM *stream, int *sampleRate)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    *sampleRate = static_cast<int>(WAVFILE_INFO_SAMPLE_RATE(&stream->info));
    return AUDIO_OK;
}

int audio_stream_set_lip_sync_samples(AUDIO_STREAM *stream, int64_t frames)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    stream->lipSync = frames;
    return AUDIO_OK;
}

int audio_stream_head(AUDIO_STREAM *stream)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    stream->position = 0;
    return AUDIO_OK;
}

int audio_stream_play(AUDIO_STREAM *stream)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    stream->playing = true;
    return AUDIO_OK;
}

int audio_stream_pause(AUDIO_STREAM *stream)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    stream->playing = false;
    return AUDIO_OK;
}

int audio_stream_jump(AUDIO_STREAM *stream, int numerator, int denominator)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    if (denominator == 0)
        return AUDIO_ERR_ARGUMENT;
    const float frames = static_cast<float>(numerator) / static_cast<float>(denominator) *
                         static_cast<float>(WAVFILE_INFO_SAMPLE_RATE(&stream->info));
    const uint64_t position = stream->position.load(std::memory_order_relaxed);
    // Clamped before the conversion to an integer, which far-out values would overflow.
    uint64_t target;
    if (frames <= -static_cast<float>(position))
        target = 0;
    else if (frames >= static_cast<float>(stream->length - position))
        target = stream->length;
    else
        target = position + static_cast<int64_t>(frames);
    stream->position.store(target, std::memory_order_relaxed);
    return AUDIO_OK;
}

int audio_stream_seek(AUDIO_STREAM *stream, unsigned int numerator, int denominator)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    if (denominator == 0)
        return AUDIO_ERR_ARGUMENT;
    const float frames = static_cast<float>(numerator) / static_cast<float>(denominator) *
                         static_cast<float>(WAVFILE_INFO_SAMPLE_RATE(&stream->info));
    uint64_t target;
    if (frames <= 0.0f)
        target = 0;
    else if (frames >= static_cast<float>(stream->length))
        target = stream->length;
    else
        target = static_cast<uint64_t>(frames);
    stream->position.store(target, std::memory_order_relaxed);
    return AUDIO_OK;
}

int audio_stream_read(AUDIO_STREAM *stream, float *left, float *right, uint64_t frameCount)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    const uint64_t length = stream->length;
    const int64_t lipSync = stream->lipSync.load(std::memory_order_relaxed);
    const bool playing = stream->playing.load(std::memory_order_relaxed);
    uint64_t position = stream->position.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < frameCount; i++) {
        const int64_t index = static_cast<int64_t>(position) + lipSync;
        // Past the end nothing more is produced, whatever the offset: a negative one
        // would otherwise repeat one frame for ever.
        if (playing && position < length && index >= 0 && index < static_cast<int64_t>(length)) {
            left[i] = stream->left[index];
            right[i] = stream->right[index];
        } else {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        if (position < length)
            position++;
    }
    stream->position.store(position, std::memory_order_relaxed);
    return AUDIO_OK;
}

int audio_stream_end_of_stream(AUDIO_STREAM *stream, bool *ended)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    const uint64_t position = stream->position.load(std::memory_order_relaxed);
    const int64_t index = static_cast<int64_t>(position) + stream->lipSync.load(std::memory_order_relaxed);
    *ended = position >= stream->length || index < 0 || index >= static_cast<int64_t>(stream->length);
    return AUDIO_OK;
}

int audio_stream_location(AUDIO_STREAM *stream, uint64_t *current, uint64_t *last)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    const int64_t index = static_cast<int64_t>(stream->position.load(std::memory_order_relaxed)) +
                          stream->lipSync.load(std::memory_order_relaxed);
    if (index >= 0 && index < static_cast<int64_t>(stream->length)) {
        *current = static_cast<uint64_t>(index);
        *last = stream->length - 1;
    } else {
        *current = 0;
        *last = 0;
    }
    return AUDIO_OK;
}

int audio_stream_fini(AUDIO_STREAM *stream)
{
    if (!stream)
        return AUDIO_ERR_NULL_STREAM;
    releaseStream(stream);
    return AUDIO_OK;
}
