#include "converter/converter.h"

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
    return SampleStream_StartReady(&handle, ready.data(), static_cast<uint32_t>(ready.size()), 0, &frames);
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
