// The kit reader over arbitrary text: kits are passed from user to user. Whatever the
// text, reading ends without a crash (a key or a table nested thousands deep included),
// and a kit that is read says only what a drop can take.
#include "fuzz_support.h"

#include "kit/kit.h"
#include "signal/format.h"

#include <math.h>

#include <string>
#include <vector>

namespace {

bool levelTaken(int on, double dbfs)
{
    return !on || (isfinite(dbfs) && dbfs >= IMPORTER_LEVEL_MIN_DBFS && dbfs <= IMPORTER_LEVEL_MAX_DBFS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = scratch().put("kit.toml", data, size);
    std::vector<KitSlot> items;
    std::string error;
    const KitResult result = kit_read(path, &items, &error);
    FUZZ_CHECK(result >= KIT_OK && result <= KIT_ERROR_BOUNDS);
    if (result != KIT_OK) {
        FUZZ_CHECK(items.empty());
        FUZZ_CHECK(error.compare(0, path.size(), path) == 0);
        return 0;
    }
    int last = -1;
    for (const KitSlot &item : items) {
        FUZZ_CHECK(item.slot > last && item.slot < SignalSlots);
        last = item.slot;
        FUZZ_CHECK(item.mode >= IMPORTER_MODE_DEFAULT && item.mode <= IMPORTER_MODE_X4);
        FUZZ_CHECK(levelTaken(item.fit.trim, item.fit.trim_dbfs));
        FUZZ_CHECK(levelTaken(item.fit.normalize, item.fit.normalize_dbfs));
        FUZZ_CHECK(item.fit.rate == 0 || (item.fit.rate >= IMPORTER_RATE_MIN && item.fit.rate <= IMPORTER_RATE_MAX));
    }
    return 0;
}
