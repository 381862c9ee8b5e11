#include "converter/converter.h"

#include "diagnostics/diagnostics.h"

ConverterStream::~ConverterStream()
{
    if (handle)
        SampleStream_End(handle);
}

int ConverterStream::start(const std::vector<Command *> &commands)
{
    std::vector<SampleStreamItem *> ready;
    for (Command *command : commands) {
        if (command->readyItem() && sent.size() < Converter::ConverterMaxItems) {
            ready.push_back(command->readyItem());
            sent.push_back(command);
        }
    }
    const EncodeStatus status =
        SampleStream_StartReady(&handle, ready.data(), static_cast<uint32_t>(ready.size()), 0, &frames);
    // No stream longer than one WAV file holds is made, played or not: what is played is
    // always what the stream file of the same items holds.
    if (status == StatusOk && !signal_stream_fits(frames)) {
        diagnostics_note(" The stream is longer than one send makes, %u frames.\n", frames);
        return StatusTooLong;
    }
    return status;
}

void ConverterStream::read(int16_t *samples, uint32_t count)
{
    for (uint32_t i = 0; i < count;) {
        // An item's header begins with a cycle: the count can change only where one does.
        const uint32_t inCycle = position % SignalCycleFrames;
        if (inCycle == 0) {
            uint32_t begun = 0;
            SampleStream_ItemsBegun(handle, &begun);
            while (headers.size() < begun)
                headers.push_back(position);
        }
        const uint32_t wanted = count - i < SignalCycleFrames - inCycle ? count - i : SignalCycleFrames - inCycle;
        uint32_t made = 0;
        SampleStream_GetFrames(handle, samples + 2 * i, wanted, &made);
        if (made > 0) {
            last[0] = samples[2 * (i + made) - 2];
            last[1] = samples[2 * (i + made) - 1];
        }
        // Past the encoder's last frame the announced length is filled with that frame.
        for (uint32_t k = made; k < wanted; ++k) {
            samples[2 * (i + k)] = last[0];
            samples[2 * (i + k) + 1] = last[1];
        }
        i += wanted;
        position += wanted;
    }
}
