// The compressor over arbitrary samples. The first input byte picks the bit width
// (8..16) and the byte order; the rest are the samples, two bytes each. The written
// size must be the announced one, and the output buffer is exactly that long, so that
// a write past it is caught.
#include "fuzz_support.h"

#include "encoder/stream_comp.h"

#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t bits = 8 + data[0] % 9;
    const int32_t order = data[0] & 0x80 ? 1 : 0;
    const uint32_t n = static_cast<uint32_t>((size - 1) / 2);
    // the samples alone, in a buffer of their own, so that reading past them is caught
    std::vector<uint8_t> samples(data + 1, data + 1 + 2 * n);

    const uint32_t announced = StreamComp_GetCompSize(samples.data(), n, bits, order);
    FUZZ_CHECK(announced >= 6);
    std::vector<uint8_t> out(announced);
    FUZZ_CHECK(StreamComp_Comp(samples.data(), out.data(), n, bits, order) == announced);

    // the same samples in the other byte order compress to the same bytes
    std::vector<uint8_t> swapped(samples.size());
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        swapped[i] = samples[i + 1];
        swapped[i + 1] = samples[i];
    }
    const int32_t otherOrder = order ? 0 : 1;
    FUZZ_CHECK(StreamComp_GetCompSize(swapped.data(), n, bits, otherOrder) == announced);
    std::vector<uint8_t> again(announced);
    FUZZ_CHECK(StreamComp_Comp(swapped.data(), again.data(), n, bits, otherOrder) == announced);
    FUZZ_CHECK(memcmp(out.data(), again.data(), announced) == 0);
    return 0;
}
