// The conversion driver's source reader (setup_file_sample) over arbitrary file
// contents. A file it takes must yield whole 16-bit samples and a well-formed progress
// report; a file it refuses must leave nothing allocated.
#include "fuzz_support.h"

#include "converter/converter.h"

#include <string>

namespace {

class CheckingConverter : public Converter
{
public:
    void convertStarted() override
    {
        FUZZ_CHECK(!running);
        running = true;
        last = -1;
    }
    void convertProgress(int current, int total) override
    {
        FUZZ_CHECK(running && current > last && current <= total);
        last = current;
    }
    void convertFinished() override
    {
        FUZZ_CHECK(running);
        running = false;
    }

    bool running = false;
    int last = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = scratch().put("source.wav", data, size);
    CheckingConverter converter;
    StreamData item = {};
    if (converter.setup_file_sample(path.c_str(), &item)) {
        FUZZ_CHECK(!converter.running);
        FUZZ_CHECK(item.data && item.size >= 4 && item.size % 2 == 0);
        // every sample comes from the data inside the file
        FUZZ_CHECK(item.size <= size);
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < item.size; ++i)
            sink = sink ^ item.data[i];
        Converter::free_streamdata(&item, 1);
    } else {
        FUZZ_CHECK(!item.data);
    }
    return 0;
}
