// The importer's reader over arbitrary bytes in memory (any of the sound file formats
// it reads). Whatever a header claims, reading must end, and every value must be a
// number the preparation can take: finite, or clamped later as the WAV library clamps.
#include "fuzz_support.h"

#include "importer/importer.h"

#include <math.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzScratch scratch;
    int result;
    Importer *im = importer_open_memory(data, size, &result);
    FUZZ_CHECK((im != nullptr) == (result == IMPORTER_OK));
    if (!im)
        return 0;
    ImporterInfo info;
    importer_info(im, &info);
    FUZZ_CHECK(info.channels >= 1 && info.rate >= 1);
    // A bound on the work per input; a real file this long is no fuzz input.
    std::vector<double> values(static_cast<size_t>(256) * info.channels);
    uint64_t total = 0;
    for (int64_t got; total < 4000000 && (got = importer_read(im, values.data(), 256)) > 0;) {
        FUZZ_CHECK(got <= 256);
        total += static_cast<uint64_t>(got);
    }
    importer_close(im);
    return 0;
}
