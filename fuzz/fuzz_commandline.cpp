// The conversion driver's command language over arbitrary texts, one text per line of
// the input. The texts run in a scratch directory holding a few source files under
// one-letter names, so that paths can name them: w (16-bit stereo WAV), m (24-bit mono
// WAV), p (a pattern), a (an all-data image). Inputs with '/' are skipped: they could
// name any file of the machine, a FIFO that blocks the open among them.
//
// The target changes into that directory at its start, so the corpus and artifact
// paths given to it must be absolute.
//
// Every item parsed must be in range for its type and accepted by the encoder.
#include "fuzz_support.h"

#include "converter/converter.h"
#include "encoder/sample_stream.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

class QuietConverter : public Converter
{
public:
    void convertStarted() override {}
    void convertProgress(int, int) override {}
    void convertFinished() override {}
};

std::vector<uint8_t> wav(uint16_t channels, uint16_t bits, uint32_t frames)
{
    const uint32_t dataBytes = frames * channels * (bits / 8u);
    std::vector<uint8_t> bytes;
    auto put = [&bytes](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto tag = [&bytes](const char *id) { bytes.insert(bytes.end(), id, id + 4); };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(22050, 4);
    put(22050 * channels * (bits / 8u), 4);
    put(channels * (bits / 8u), 2);
    put(bits, 2);
    tag("data");
    put(dataBytes, 4);
    for (uint32_t i = 0; i < dataBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 37));
    return bytes;
}

void makeSources()
{
    const std::vector<uint8_t> stereo = wav(2, 16, 64);
    const std::vector<uint8_t> mono = wav(1, 24, 64);
    const std::vector<uint8_t> pattern(Converter::PatternFileSize, 0x5A);
    std::vector<uint8_t> all(SampleStreamAllDataPrefix + 512);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i * 13);
    scratch().put("w", stereo.data(), stereo.size());
    scratch().put("m", mono.data(), mono.size());
    scratch().put("p", pattern.data(), pattern.size());
    scratch().put("a", all.data(), all.size());
    if (chdir(scratch().path().c_str()) != 0)
        abort();
}

bool isAllData(ItemType type) { return type == AllPlain || type == AllCompressed; }

void checkItem(const StreamData &item)
{
    switch (item.type) {
    case SamplePlain:
    case SampleCompressed:
        FUZZ_CHECK(item.number <= 99 && item.data && item.size > 0);
        break;
    case SampleErase:
        FUZZ_CHECK(item.number <= 99 && !item.data && item.size == 0);
        break;
    case Pattern:
        FUZZ_CHECK(item.number <= 9 && item.data && item.size == Converter::PatternFileSize);
        break;
    case AllPlain:
    case AllCompressed:
        FUZZ_CHECK(item.number == 0 && item.data);
        break;
    default:
        FUZZ_CHECK(!"an item type the parser does not make");
    }
    if (item.type == SampleCompressed || item.type == AllCompressed)
        FUZZ_CHECK(item.compressionBits >= 8 && item.compressionBits <= 16);
    else
        FUZZ_CHECK(item.compressionBits == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    makeSources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (memchr(data, '/', size))
        return 0;
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<const char *> texts;
    for (const std::string &line : lines)
        texts.push_back(line.c_str());

    QuietConverter converter;
    StreamData items[Converter::ConverterMaxItems];
    const int count = static_cast<int>(texts.size());
    const int filled = converter.analayze_commandline(count, texts.data(), items);
    FUZZ_CHECK(filled >= 0 && filled <= count && filled <= Converter::ConverterMaxItems);
    bool smallAllData = false;
    for (int i = 0; i < filled; ++i) {
        checkItem(items[i]);
        smallAllData = smallAllData || (isAllData(items[i].type) && items[i].size < SampleStreamAllDataPrefix);
    }
    if (filled > 0) {
        SampleStream *stream = nullptr;
        uint32_t frames = 0;
        const EncodeStatus status = SampleStream_Start(&stream, items, static_cast<uint32_t>(filled), 0, &frames);
        FUZZ_CHECK(status == StatusOk || (smallAllData && status == StatusAllDataTooSmall));
        if (status == StatusOk)
            FUZZ_CHECK(SampleStream_End(stream) == StatusOk);
    }
    Converter::free_streamdata(items, filled);
    return 0;
}
