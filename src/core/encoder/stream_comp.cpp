#include "encoder/stream_comp.h"

#include "signal/format.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kChunkSamples = SignalChunkSamples;
constexpr uint32_t kChunkHeaderBytes = SignalChunkHeaderBytes;
constexpr int kWidthCount = 4;          // widths a coded chunk can switch between, besides B
constexpr int kFullWidthSelector = 3;   // selector that switches back to full width

// Header byte 0, bits 7..5.
enum ChunkMode : uint8_t {
    ModePlain = 0,      // coded, samples stored as they are
    ModePredicted = 2,  // coded, samples below full width stored as second-order residuals
    ModeRaw = 7,        // fixed-width samples
};

// Reads 16-bit samples and reduces them to the chunk's bit width; the checksum sums the
// reduced samples scaled back to 16 bits.
struct SampleReader {
    const uint8_t *pos;
    uint32_t count;
    uint32_t bits;
    int32_t order;
    uint16_t checksum;
};

int32_t readSample(SampleReader *reader)
{
    const uint8_t *p = reader->pos;
    const int16_t raw = static_cast<int16_t>(reader->order == 0 ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    reader->pos += 2;
    const int shift = 16 - static_cast<int>(reader->bits);
    const int32_t value = raw / (1 << shift); // truncates toward zero: -1 becomes 0
    reader->checksum = static_cast<uint16_t>(reader->checksum + static_cast<uint32_t>(value) * (1u << shift));
    return value;
}

// Appends values most significant bit first. The bits gather in a word and go out a
// whole byte at a time; flushBits pads the last byte with zeros.
struct BitWriter {
    uint8_t *pos;
    uint64_t pending; // the low `pendingBits` bits are not written yet
    int pendingBits;
    uint32_t byteCount;
};

// k is at most 32.
void writeBits(BitWriter *writer, uint32_t value, int k)
{
    writer->pending = writer->pending << k | (uint64_t{value} & ((uint64_t{1} << k) - 1));
    writer->pendingBits += k;
    while (writer->pendingBits >= 8) {
        writer->pendingBits -= 8;
        *writer->pos++ = static_cast<uint8_t>(writer->pending >> writer->pendingBits);
        writer->byteCount++;
    }
}

void flushBits(BitWriter *writer)
{
    if (writer->pendingBits != 0) {
        *writer->pos++ = static_cast<uint8_t>(writer->pending << (8 - writer->pendingBits));
        writer->pendingBits = 0;
        writer->byteCount++;
    }
}

// The smallest width a stored value needs (1 for 0, bit length + 1 otherwise), or
// kNeedsFull for a sample that is always stored at full width.
constexpr uint8_t kNeedsFull = 19;     // a second-order residual of 16-bit samples needs up to 18
constexpr int kNeedCount = kNeedsFull + 1;

// How each need is stored under a list of widths: the first listed width that holds it.
struct WidthTable {
    uint8_t byNeed[kNeedCount];
};

// A stretch of samples of one width.
struct Run {
    uint16_t length;
    uint8_t width;
};

// The runs of a width map after smoothing, in the chunk's order.
struct RunTable {
    Run runs[kChunkSamples];
    uint16_t count;
};

// The smoothing's work area: the map's runs as cut, and the stack of open runs.
struct SmoothingWork {
    uint16_t runEnd[kChunkSamples];
    uint8_t runWidth[kChunkSamples];
    Run open[kChunkSamples + 1];
};

// The chunk's samples, reduced, and what each of its two modes would store of them.
struct Chunk {
    int32_t samples[kChunkSamples];
    uint32_t count;
    int bits;
    bool hasFullWidthEscape; // some sample equals the full-width escape value
    uint8_t need[2][kChunkSamples]; // [predicted]
    uint32_t leastBits[2];          // [predicted]: no coding of the mode is shorter
    RunTable runTables[2];          // [predicted]: the smoothed widths of the mode's analysis
    SmoothingWork work;
};

struct Analysis {
    uint32_t lengthBits; // coded payload length
    int widths[kWidthCount];
};

int32_t residual(const Chunk &chunk, uint32_t i)
{
    const int32_t s1 = i >= 1 ? chunk.samples[i - 1] : 0;
    const int32_t s2 = i >= 2 ? chunk.samples[i - 2] : 0;
    return chunk.samples[i] - (2 * s1 - s2);
}

// The value a sample is stored as at width w.
int32_t storedValue(const Chunk &chunk, uint32_t i, int w, bool predicted)
{
    return (predicted && w < chunk.bits) ? residual(chunk, i) : chunk.samples[i];
}

int32_t fullWidthEscapeValue(int bits) { return -(1 << (bits - 1)); }

uint8_t needOf(int32_t v)
{
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    return static_cast<uint8_t>(magnitude == 0 ? 1 : 33 - __builtin_clz(magnitude));
}

// What each sample needs in both modes. The first three are always stored at full
// width: prediction needs two samples before it.
// A sample is stored at least as wide as it needs, up to full width; a coding is its
// width list and samples at least.
void findNeeds(Chunk *chunk)
{
    const int32_t escape = fullWidthEscapeValue(chunk->bits);
    const uint32_t bits = static_cast<uint32_t>(chunk->bits);
    bool hasEscape = false;
    uint32_t least[2] = {16 + 2, 16 + 2};
    for (uint32_t i = 0; i < chunk->count; ++i) {
        const bool early = i < 3;
        const uint8_t plain = early ? kNeedsFull : needOf(chunk->samples[i]);
        const uint8_t predicted = early ? kNeedsFull : needOf(residual(*chunk, i));
        chunk->need[0][i] = plain;
        chunk->need[1][i] = predicted;
        least[0] += plain < bits ? plain : bits;
        least[1] += predicted < bits ? predicted : bits;
        hasEscape |= chunk->samples[i] == escape;
    }
    chunk->hasFullWidthEscape = hasEscape;
    chunk->leastBits[0] = least[0];
    chunk->leastBits[1] = least[1];
}

// Each need gets the first candidate width w (list order) with |v| < 2^(w-1), or B.
// Candidate lists are ascending, so the first that fits is the smallest one at least
// as wide as the need; a candidate of 0 is a filler and never taken.
WidthTable widthTable(int bits, const int *candidates, int candidateCount)
{
    WidthTable table;
    for (int need = 0; need < kNeedCount; ++need) {
        table.byNeed[need] = static_cast<uint8_t>(bits);
        for (int c = 0; c < candidateCount && need != kNeedsFull; ++c) {
            if (candidates[c] != 0 && candidates[c] >= need) {
                table.byNeed[need] = static_cast<uint8_t>(candidates[c]);
                break;
            }
        }
    }
    return table;
}

// Cuts the width map of the needs into maximal runs: their widths and last samples.
uint32_t cutRuns(const uint8_t *need, uint32_t count, const WidthTable &widths, SmoothingWork *work)
{
    // Without branches: noise changes width at most samples, which no predictor follows.
    uint16_t *end = work->runEnd;
    uint8_t *width = work->runWidth;
    uint32_t n = 0;
    uint8_t previous = count ? widths.byNeed[need[0]] : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t w = widths.byNeed[need[i]];
        n += w != previous;
        width[n] = w;
        end[n] = static_cast<uint16_t>(i);
        previous = w;
    }
    return count ? n + 1 : 0;
}

// The width a run of width w and `length` samples takes between neighbours of widths
// left and right, when widening it costs no more than the switches around it save;
// 0 when it stays. The chunk's edges count as width 0, so the target is always the
// width of a neighbour.
int widenedWidth(int w, uint32_t length, int left, int right, int bits)
{
    const int lo = left < right ? left : right;
    const int hi = left < right ? right : left;
    if (hi <= w)
        return 0;
    const int target = lo > w ? lo : hi;
    const uint32_t cost = static_cast<uint32_t>(target - w) * length;
    uint32_t allowance = static_cast<uint32_t>(w + 2 + (target == bits ? 1 : 0));
    if (left == right)
        allowance += static_cast<uint32_t>(lo + 2 + (lo == bits ? 1 : 0));
    return allowance >= cost ? target : 0;
}

// Decides the open runs open[1..last], the narrowest (the last) first, each between the
// run left of it and a right neighbour narrower than all of them: it is taken into its
// left neighbour (its length then 0) or stays, and is then the next one's right.
void settleOpenRuns(Run *open, uint32_t last, int rightWidth, int bits)
{
    for (uint32_t j = last; j >= 1; --j) {
        Run &run = open[j];
        if (widenedWidth(run.width, run.length, open[j - 1].width, rightWidth, bits)) {
            open[j - 1].length = static_cast<uint16_t>(open[j - 1].length + run.length);
            run.length = 0;
        } else {
            rightWidth = run.width;
        }
    }
}

// Appends the runs open[0..last] that were not taken in.
void keepRuns(const Run *open, uint32_t last, RunTable *table)
{
    for (uint32_t j = 0; j <= last; ++j) {
        if (open[j].length > 0)
            table->runs[table->count++] = open[j];
    }
}

// Widens short runs whose switching would cost more than it saves. Runs are decided
// from the narrowest width up, each between the neighbours that the narrower ones left
// it, and a widened run is taken into its neighbour of the target width (into both,
// when they share it).
//
// Only neighbours meet, so this is one sweep over the runs with a stack of open runs,
// each narrower than the one below it. A run is decided once both its neighbours are
// wider or decided: when a wider run arrives after it. A run that stays is never
// widened or taken in afterwards (whatever meets it is wider and widens away from it),
// so it closes everything before it: the open runs below it are decided at once, and
// all up to it are final. The stack's bottom is the last run that stayed, or the
// chunk's start (width 0, no samples).
void smoothWidths(const uint8_t *need, uint32_t count, const WidthTable &widths, int bits, SmoothingWork *work,
                  RunTable *table)
{
    const uint32_t n = cutRuns(need, count, widths, work);
    table->count = 0;
    Run *open = work->open;
    open[0] = {0, 0};
    uint32_t top = 0;
    uint32_t start = 0;
    for (uint32_t k = 0; k < n; ++k) {
        Run arriving = {static_cast<uint16_t>(work->runEnd[k] + 1u - start), work->runWidth[k]};
        start = work->runEnd[k] + 1u;
        for (;;) {
            if (top == 0 || open[top].width > arriving.width) {
                open[++top] = arriving;
                break;
            }
            Run &run = open[top];
            Run &left = open[top - 1];
            const int target = widenedWidth(run.width, run.length, left.width, arriving.width, bits);
            if (target == 0) {
                settleOpenRuns(open, top - 1, run.width, bits);
                keepRuns(open, top - 1, table);
                open[0] = run;
                open[1] = arriving;
                top = 1;
                break;
            }
            top--;
            if (target == left.width) {
                left.length = static_cast<uint16_t>(left.length + run.length);
                if (arriving.width == target) {
                    left.length = static_cast<uint16_t>(left.length + arriving.length);
                    break;
                }
            } else {
                arriving.length = static_cast<uint16_t>(arriving.length + run.length);
            }
        }
    }
    // The chunk's end is an edge of width 0: everything still open is decided.
    settleOpenRuns(open, top, 0, bits);
    keepRuns(open, top, table);
}

// Cost of leaving width c: its escape, a marker bit when c is full width, the selector.
uint32_t switchCost(int c, int bits) { return static_cast<uint32_t>(c + (c == bits ? 1 : 0)); }

// The payload's length: the width list and its end, each run's samples and the escape
// (with its selector) that leaves it, and a marker bit for each full-width sample equal
// to the escape value.
uint32_t codedLengthBits(const Chunk &chunk, const RunTable &table)
{
    const int32_t escape = fullWidthEscapeValue(chunk.bits);
    uint32_t length = 16 + 2;
    uint32_t start = 0;
    for (uint32_t k = 0; k < table.count; ++k) {
        const Run &run = table.runs[k];
        length += run.width * static_cast<uint32_t>(run.length) + switchCost(run.width, chunk.bits);
        if (run.width == chunk.bits && chunk.hasFullWidthEscape) {
            for (uint32_t i = start; i < start + run.length; ++i)
                length += chunk.samples[i] == escape ? 1 : 0;
        }
        start += run.length;
    }
    // A switch after every run but the last takes its 2-bit selector.
    return length + (table.count ? 2 * (table.count - 1u) : 0);
}

// Analyses a mode into its own run table.
Analysis analyse(Chunk *chunk, bool predicted)
{
    RunTable *table = &chunk->runTables[predicted ? 1 : 0];
    const uint8_t *need = chunk->need[predicted ? 1 : 0];
    int candidates[16];
    int candidateCount = 0;
    for (int w = 1; w < chunk->bits; ++w)
        candidates[candidateCount++] = w;
    smoothWidths(need, chunk->count, widthTable(chunk->bits, candidates, candidateCount), chunk->bits, &chunk->work,
                 table);

    uint32_t used[17] = {};
    for (uint32_t k = 0; k < table->count; ++k)
        used[table->runs[k].width] += table->runs[k].length;
    // The four most used widths, ties to the smaller; unused ones (0 included) fill up.
    Analysis analysis{};
    bool taken[16] = {};
    for (int pick = 0; pick < kWidthCount; ++pick) {
        int best = -1;
        for (int k = 0; k < chunk->bits; ++k) {
            if (!taken[k] && (best < 0 || used[k] > used[best]))
                best = k;
        }
        taken[best] = true;
    }
    int n = 0;
    for (int k = 0; k < chunk->bits; ++k) {
        if (taken[k])
            analysis.widths[n++] = k;
    }

    smoothWidths(need, chunk->count, widthTable(chunk->bits, analysis.widths, kWidthCount), chunk->bits, &chunk->work,
                 table);
    analysis.lengthBits = codedLengthBits(*chunk, *table);
    return analysis;
}

// The escape of width c: -2^(c-1) as a c-bit value, plus a 1 bit at full width.
void writeEscape(BitWriter *writer, int c, int bits)
{
    writeBits(writer, 1u << (c - 1), c);
    if (c == bits)
        writeBits(writer, 1, 1);
}

int widthCode(const Analysis &analysis, int w)
{
    for (int i = 0; i < kWidthCount; ++i) {
        if (analysis.widths[i] == w)
            return i;
    }
    return -1;
}

uint32_t writeCodedPayload(const Chunk &chunk, const Analysis &analysis, const RunTable &table,
                           bool predicted, uint8_t *dest)
{
    BitWriter writer = {dest, 0, 0, 0};
    for (int i = 0; i < kWidthCount; ++i)
        writeBits(&writer, static_cast<uint32_t>(analysis.widths[i] - 1), 4);
    writeBits(&writer, 3, 2);

    int c = chunk.bits;
    uint32_t start = 0;
    for (uint32_t k = 0; k < table.count; ++k) {
        const Run &run = table.runs[k];
        const int w = run.width;
        if (w != c) {
            writeEscape(&writer, c, chunk.bits);
            int selector = kFullWidthSelector;
            if (w != chunk.bits) {
                selector = widthCode(analysis, w);
                // The decoder never switches to the width it is at, so a listed width
                // below the target takes one code less.
                if (c != chunk.bits && c < w)
                    selector--;
            }
            writeBits(&writer, static_cast<uint32_t>(selector), 2);
            c = w;
        }
        for (uint32_t i = start; i < start + run.length; ++i) {
            const int32_t r = storedValue(chunk, i, c, predicted);
            writeBits(&writer, static_cast<uint32_t>(r), c);
            if (c == chunk.bits && r == fullWidthEscapeValue(chunk.bits))
                writeBits(&writer, 0, 1);
        }
        start += run.length;
    }
    writeEscape(&writer, c, chunk.bits);
    flushBits(&writer);
    return writer.byteCount;
}

uint32_t writeRawPayload(const Chunk &chunk, uint8_t *dest)
{
    // At full width every sample is two whole bytes, high one first.
    if (chunk.bits == 16) {
        for (uint32_t i = 0; i < chunk.count; ++i) {
            dest[2 * i] = static_cast<uint8_t>(chunk.samples[i] >> 8);
            dest[2 * i + 1] = static_cast<uint8_t>(chunk.samples[i]);
        }
        return 2 * chunk.count;
    }
    BitWriter writer = {dest, 0, 0, 0};
    for (uint32_t i = 0; i < chunk.count; ++i)
        writeBits(&writer, static_cast<uint32_t>(chunk.samples[i]), chunk.bits);
    flushBits(&writer);
    return writer.byteCount;
}

void putBigEndian16(uint8_t *dest, uint32_t value)
{
    dest[0] = static_cast<uint8_t>(value >> 8);
    dest[1] = static_cast<uint8_t>(value);
}

// Reads one chunk's samples; the reader's checksum covers exactly this chunk.
uint16_t loadChunk(SampleReader *reader, Chunk *chunk)
{
    reader->checksum = 0;
    for (uint32_t i = 0; i < chunk->count; ++i)
        chunk->samples[i] = readSample(reader);
    return reader->checksum;
}

// The mode a chunk is written in, with its analysis.
struct ChunkChoice {
    bool raw;
    bool predicted;
    uint32_t lengthBits;
    Analysis analysis;
};

// Keeps the plain coding unless prediction is strictly shorter, and raw samples unless
// the coding is shorter still. Each mode is analysed into its own run table; a mode that
// cannot win by its least length is not analysed at all: the more promising one goes
// first, and noise that no coding shortens is stored raw at once.
ChunkChoice chooseMode(Chunk *chunk)
{
    findNeeds(chunk);
    const uint32_t rawBits = chunk->count * static_cast<uint32_t>(chunk->bits);
    const uint32_t *least = chunk->leastBits;
    ChunkChoice choice = {true, false, rawBits, {}};
    if (least[0] >= rawBits && least[1] >= rawBits)
        return choice;
    const bool predictedFirst = least[1] < least[0];
    const Analysis first = analyse(chunk, predictedFirst);
    choice = {false, predictedFirst, first.lengthBits, first};
    const bool otherMayWin = predictedFirst ? least[0] <= first.lengthBits : least[1] < first.lengthBits;
    if (otherMayWin) {
        const Analysis other = analyse(chunk, !predictedFirst);
        const bool otherWins =
            predictedFirst ? other.lengthBits <= first.lengthBits : other.lengthBits < first.lengthBits;
        if (otherWins)
            choice = {false, !predictedFirst, other.lengthBits, other};
    }
    if (choice.lengthBits >= rawBits) {
        choice.raw = true;
        choice.lengthBits = rawBits;
    }
    return choice;
}

// Chunks analysed between two looks at the stop request: about a millisecond of work.
constexpr uint32_t kChunksPerStopCheck = 16;

// Runs every chunk through the mode choice; writes the chunks when dest is not null.
// 0 when stop said so.
uint32_t compress(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order,
                  StreamCompStop stop = nullptr, void *userData = nullptr)
{
    Chunk *chunk = static_cast<Chunk *>(malloc(sizeof(Chunk)));
    if (!chunk)
        return 0;
    SampleReader reader = {src, 0, bits, order, 0};
    chunk->bits = static_cast<int>(bits);
    uint32_t total = 0;
    uint32_t left = n;
    uint32_t chunks = 0;
    // An empty run still gets one (empty) raw chunk.
    do {
        if (stop && ++chunks % kChunksPerStopCheck == 0 && stop(userData)) {
            free(chunk);
            return 0;
        }
        chunk->count = left < kChunkSamples ? left : kChunkSamples;
        reader.count = chunk->count;
        const uint16_t checksum = loadChunk(&reader, chunk);
        const ChunkChoice choice = chooseMode(chunk);
        if (!dest) {
            total += (choice.lengthBits + 7) / 8 + kChunkHeaderBytes;
        } else {
            uint8_t *header = dest + total;
            uint32_t payload;
            if (choice.raw) {
                header[0] = static_cast<uint8_t>(ModeRaw << 5 | chunk->count >> 8);
                putBigEndian16(header + 2, 2 * chunk->count);
                payload = writeRawPayload(*chunk, header + kChunkHeaderBytes);
            } else {
                header[0] = static_cast<uint8_t>((choice.predicted ? ModePredicted : ModePlain) << 5 |
                                                 chunk->count >> 8);
                payload = writeCodedPayload(*chunk, choice.analysis, chunk->runTables[choice.predicted ? 1 : 0],
                                            choice.predicted, header + kChunkHeaderBytes);
                putBigEndian16(header + 2, payload);
            }
            header[1] = static_cast<uint8_t>(chunk->count & 0xFF);
            putBigEndian16(header + 4, checksum);
            total += payload + kChunkHeaderBytes;
        }
        left -= chunk->count;
    } while (left > 0);
    free(chunk);
    return total;
}

} // namespace

uint32_t StreamComp_GetCompSize(const uint8_t *src, uint32_t n, uint32_t bits, int32_t order)
{
    return compress(src, nullptr, n, bits, order);
}

uint32_t StreamComp_Comp(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order)
{
    return compress(src, dest, n, bits, order);
}

uint64_t StreamComp_MaxCompSize(uint32_t n)
{
    // A coded chunk is kept only when it is shorter than the raw one, and a raw chunk
    // stores two bytes a sample whatever the width; an empty run is one empty chunk.
    const uint64_t chunks = n == 0 ? 1 : (uint64_t{n} + kChunkSamples - 1) / kChunkSamples;
    return chunks * kChunkHeaderBytes + uint64_t{n} * 2;
}

uint32_t StreamComp_CompStoppable(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order,
                                  StreamCompStop stop, void *userData)
{
    return compress(src, dest, n, bits, order, stop, userData);
}
