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
    if (status == StatusOk && !Signal_StreamFits(frames)) {
        diagnostics_note(" The stream is longer than one send makes, %u frames.\n", frames);
        return StatusTooLong;
    }
    return status;
}

void ConverterStream::read(int16_t *samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i, ++position) {
        uint32_t begun = 0;
        SampleStream_ItemsBegun(handle, &begun);
        while (headers.size() < begun)
            headers.push_back(position);
        // Past the encoder's last frame the announced length is filled with that frame.
        SampleStream_GetSample(handle, &last[0], &last[1]);
        samples[2 * i] = last[0];
        samples[2 * i + 1] = last[1];
    }
}
