/*
 * Lets a user hear a sample as the sampler will reproduce it. audition_prepare builds the
 * transport command a send would make, loads the file through plan_job, then compresses the loaded
 * 16-bit values at the chosen depth and decodes them back chunk by chunk with the receiver's
 * decoder. audition_play feeds those decoded values to an audio output through a callback and
 * polls until the last one is handed over or a stop is asked for.
 */
#include "audition/audition.h"

#include "commands/commands.h"
#include "encoder/stream_comp.h"
#include "plan/plan.h"
#include "receiver/receiver.h"
#include "signal/format.h"
#include "transporter/audio.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// audition_result_text indexes this table by the result's value, so its order follows those
// values.
const char *const kResultTexts[] = {
    "played",
    "cannot be prepared",
    "the output cannot be opened at the sample's rate",
    "stopped",
    "the compressed sample does not decode",
};

// The encoder's compression of the loaded sample at `bits`, decoded chunk by chunk by
// the receiver's decoder, as the sampler decodes what arrives.
AuditionResult compressedAndBack(const StreamData &item, uint32_t bits, std::vector<int16_t> *samples)
{
    // The loaded data's size is in bytes, two per 16-bit sample: 1000 bytes give 500 samples.
    const uint32_t count = item.size / 2;
    const uint64_t room = StreamComp_MaxCompSize(count);
    // An empty sample has zero room, so one byte is allocated to keep the pointer valid; nothrow
    // turns an allocation failure into a result instead of an exception.
    std::unique_ptr<uint8_t[]> compressed(new (std::nothrow) uint8_t[room ? room : 1]);
    if (!compressed)
        return AUDITION_ERROR_DECODE;
    const uint32_t length = StreamComp_Comp(item.data, compressed.get(), count, bits, item.byteOrder);
    // A zero length means the compression failed, unless there was nothing to compress.
    if (length == 0 && count > 0)
        return AUDITION_ERROR_DECODE;
    samples->resize(count);
    int16_t chunk[SignalChunkSamples];
    uint32_t position = 0;
    for (uint32_t done = 0; done < count;) {
        ChunkInfo info = {};
        const ChunkStatus status =
            receiver_decode_chunk(compressed.get() + position, length - position, bits, count - done, chunk, &info);
        // A chunk of zero samples would stall the loop and one larger than what remains would
        // overrun `samples`, so both end the decode as a failure.
        if (status != ChunkOk || info.samples == 0 || info.samples > count - done)
            return AUDITION_ERROR_DECODE;
        std::copy(chunk, chunk + info.samples, samples->begin() + done);
        done += info.samples;
        position += info.length;
    }
    return AUDITION_OK;
}

// What plays the sample: its values on both channels, at full scale, then the end.
struct Player {
    const std::vector<int16_t> *samples;
    size_t position = 0;        // the callback's own
    std::atomic<bool> ended{false}; // the last value has been handed to the output
};

bool playerCallback(AUDIO *, const void *, void *output, unsigned long frameCount, void *userData)
{
    Player *player = static_cast<Player *>(userData);
    float *out = static_cast<float *>(output);
    const std::vector<int16_t> &samples = *player->samples;
    for (unsigned long i = 0; i < frameCount; ++i) {
        // Each value is scaled by 1/32768 into -1..1 and written to both interleaved channels;
        // once the values run out, the rest of the buffer is silence.
        const float value = player->position < samples.size() ? samples[player->position++] / 32768.0f : 0.0f;
        out[2 * i] = value;
        out[2 * i + 1] = value;
    }
    // Returning false after the last value ends the callbacks; `ended` is what audition_play polls
    // for.
    if (player->position < samples.size())
        return true;
    player->ended = true;
    return false;
}

// An empty device means the default output, a text that reads as an index opens by index, and
// anything else opens by name.
int openOutput(AUDIO **audio, const std::string &device, int rate, Player *player)
{
    if (device.empty())
        return audio_init_by_name(audio, nullptr, rate, playerCallback, player);
    if (audio_device_is_index(device.c_str()))
        return audio_init_by_index(audio, atoi(device.c_str()), rate, playerCallback, player);
    return audio_init_by_name(audio, device.c_str(), rate, playerCallback, player);
}

} // namespace

AuditionResult audition_prepare(const KitSlot &item, AuditionSample *out, const std::atomic<bool> *cancel)
{
    *out = AuditionSample();
    // The same command a send makes for the file, loaded as the send's plan loads it.
    CommandSampleTransport command(item.slot, item.file, item.mode, item.fit, item.bits, cancel);
    // The one file is planned against the default memory figure, as a send's plan would weigh it.
    const Plan plan = plan_job({{&command, item.file, item.slot, command.getFailure()}}, RecordMemoryBytesDefault, cancel);
    // The command's temporary file is removed whether or not the plan succeeded.
    if (*command.getTemporaryFile())
        unlink(command.getTemporaryFile());
    if (cancel && *cancel)
        return AUDITION_STOPPED;
    if (!plan.files[0].sent) {
        out->failure = plan.files[0].reason;
        return AUDITION_ERROR_PREPARE;
    }
    const StreamData &loaded = command.loadedItem();
    out->sampleRate = loaded.sampleRate;
    return compressedAndBack(loaded, static_cast<uint32_t>(item.bits), &out->samples);
}

AuditionResult audition_play(const AuditionSample &sample, const std::string &device, const std::atomic<bool> *stop)
{
    Player player;
    player.samples = &sample.samples;
    AUDIO *audio = nullptr;
    if (openOutput(&audio, device, static_cast<int>(sample.sampleRate), &player) != AUDIO_OK)
        return AUDITION_ERROR_OUTPUT;
    // Polls every 5 ms. A stop aborts the output at once, while a normal end lets audio_fini play
    // out what the output still holds.
    while (!player.ended && !(stop && *stop))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop && *stop) {
        audio_abort(audio);
        return AUDITION_STOPPED;
    }
    // What the output holds still plays out.
    audio_fini(audio);
    return AUDITION_OK;
}

const char *audition_result_text(int result)
{
    const int count = static_cast<int>(sizeof kResultTexts / sizeof kResultTexts[0]);
    // Any value outside the table, negative ones included, reads "unknown failure".
    return result >= 0 && result < count ? kResultTexts[result] : "unknown failure";
}
