/*
 * Turns job commands into one stream WAV file. Each command text is parsed into an item (a sample,
 * an erase, a pattern or an all-data file), and its file is read and checked, with samples mixed
 * down to mono 16-bit. The item is then made ready for the encoder and kept on its Command. write
 * renders every item through ConverterStream into a 44.1 kHz stereo 16-bit WAV and stores it
 * through memfile. execute, fed from a job, and commandProcess, fed from argv, share loadItems and
 * write. Refusal reasons stay on each Command, and the cancel request is polled between items and
 * every 65536 frames.
 */
#include "converter/converter.h"

#include "diagnostics/diagnostics.h"
#include "wavfile/memfile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

namespace {

// The RIFF size at offset 4 and the data size at offset 40 stay zero here; write fills them in for
// each stream.
const uint8_t kStreamWavHeader[Converter::StreamWavHeaderSize] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    16, 0, 0, 0,             // format chunk size
    1, 0,                    // PCM
    2, 0,                    // channels
    0x44, 0xAC, 0, 0,        // 44100 frames per second
    0x10, 0xB1, 0x02, 0,     // 176400 bytes per second
    4, 0,                    // bytes per frame
    16, 0,                   // bits per sample
    'd', 'a', 't', 'a', 0, 0, 0, 0,
};
constexpr int kRiffSizeOffset = 4;
constexpr int kDataSizeOffset = 40;
// Two channels of 16 bits make four bytes per output frame.
constexpr uint32_t kStreamFrameBytes = 4;

// Source WAV header fields read by the sample loader.
constexpr uint32_t kSourceFormatOffset = 20;
constexpr uint32_t kSourceChannelsOffset = 22;
constexpr uint32_t kSourceRateOffset = 24;
constexpr uint32_t kSourceBitsOffset = 34;
// Chunks start after "RIFF", its size and "WAVE", and each chunk has an 8-byte header holding a
// four-letter id and a 32-bit length.
constexpr uint32_t kFirstChunkOffset = 12;
constexpr uint32_t kChunkHeaderBytes = 8;
// Shorter samples are refused, and setup_file_sample's progress span of frames - 1 relies on there
// being at least two frames.
constexpr uint32_t kMinSourceFrames = 2;

// Frames converted or encoded between two looks at the cancel request: a few
// milliseconds of work.
constexpr uint32_t kFramesPerCancelCheck = 65536;

// Why a command's item is left out of the stream, in the words of the account.
const char kReasonUnknownCommand[] = "not a command the converter knows";
// Every reason is a static string, so a pointer kept as a command's refusal stays valid after the
// converter is gone.
const char kReasonSlotRange[] = "slot outside 0..99";
const char kReasonPatternRange[] = "pattern number outside 1..10";
const char kReasonBitsRange[] = "compression outside 8..16 bits";
const char kReasonUnreadable[] = "its prepared sound could not be read";
const char kReasonNotPcm[] = "not a plain 16- or 24-bit PCM WAV";
const char kReasonDamaged[] = "its sound data is damaged";
const char kReasonTooShort[] = "too short (at least 2 sample frames are needed)";
const char kReasonTooLong[] = "too long for one send";
const char kReasonNoMemory[] = "not enough memory";
const char kReasonPatternSize[] = "a pattern file holds exactly 2624 bytes";
const char kReasonTooMany[] = "more than 100 items in one stream";
const char kReasonStopped[] = "stopped";

// The rates in the words are the signal's own.
const char *rateReason()
{
    // The text is built once on first use, and its c_str stays valid for the rest of the program.
    static const std::string text = "its rate is not one the sampler takes (" + std::to_string(SignalRateMin) +
                                    " to " + std::to_string(SignalRateMax) + " Hz)";
    return text.c_str();
}

void note(const char **reason, const char *text)
{
    // A null reason pointer means the caller does not want the refusal.
    if (reason)
        *reason = text;
}

// A number ends at the digit with which it reaches this value.
constexpr int kNumberLimit = 1000;

struct NumberRange {
    int low;
    int high;
};
// Pattern numbers 1..10 go into the item as 0..9.
constexpr NumberRange kSlotRange = {0, 99};
constexpr NumberRange kPatternRange = {1, 10};
constexpr NumberRange kBitsRange = {8, 16};

int32_t signedSample(const uint8_t *p, uint32_t bytesPerSample)
{
    if (bytesPerSample == 2)
        return static_cast<int16_t>(p[0] | p[1] << 8);
    const uint32_t u = p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
    // Shifting the 24-bit value to the top and back copies its sign bit: the bytes FF FF FF give
    // 0xFFFFFF00, then -1.
    return static_cast<int32_t>(u << 8) >> 8;
}

// A 24-bit value keeps its 16 most significant bits.
int16_t toSample16(int32_t value, uint32_t bytesPerSample)
{
    // Example: a 24-bit 0x123456 becomes 0x1234, and a 16-bit value passes unchanged.
    return static_cast<int16_t>(bytesPerSample == 3 ? value >> 8 : value);
}

} // namespace

// ProcessThread compares refusals with these two arrays by address, so setup_file_all must hand
// out the arrays themselves.
const char Converter::ReasonDataFileMissing[] = "data file missing";
const char Converter::ReasonDataFileUnreadable[] = "data file unreadable";

namespace {

// A command given as text alone, as the command line's conversion gives them.
class TextCommand : public Command
{
public:
    // Only the pointer is kept, so the text must outlive the command, as argv does in
    // commandProcess.
    explicit TextCommand(const char *text) : text(text) {}
    const char *getCommandText() override { return text; }

private:
    const char *text;
};

void syntaxNote(const char *program)
{
    diagnostics_note(" Syntax : >%s generate_file_name.wav src_file1 src_file2 .... \n", program);
}

// The conversion's result for an encoder's refusal.
int refusalResult(EncodeStatus status)
{
    // Any status not named here is a plain refusal.
    switch (status) {
    case StatusOutOfMemory:
        return Converter::ConvertNoMemory;
    case StatusTooLong:
        return Converter::ConvertTooLong;
    case StatusCancelled:
        return Converter::ConvertCancelled;
    default:
        return Converter::ConvertRefused;
    }
}

} // namespace

int Converter::execute(const char *outPath, std::vector<Command *> commands)
{
    static const char kProgramName[] = "dummy.exe";
    if (commands.empty()) {
        syntaxNote(kProgramName);
        return ConvertNothingAccepted;
    }
    // ENAMETOOLONG in storeFailure lets the caller report this as an unwritten stream with that
    // cause.
    if (strlen(outPath) >= ConverterTextSize) {
        diagnostics_note(" Output file name too long (%zu bytes), at most %d.\n", strlen(outPath),
               static_cast<int>(ConverterTextSize) - 1);
        storeFailure = ENAMETOOLONG;
        return ConvertNotWritten;
    }
    const int loaded = load(commands);
    // Writing happens only when loading ended with ConvertOk; otherwise load's result is returned.
    return loaded == ConvertOk ? write(outPath, commands) : loaded;
}

int Converter::load(const std::vector<Command *> &commands)
{
    // An oversized list is refused whole, before any file is read.
    if (commands.size() > ConverterMaxCommands) {
        diagnostics_note(" Too many commands (%zu), at most %d.\n", commands.size(), static_cast<int>(ConverterMaxCommands));
        return ConvertNothingAccepted;
    }
    return loadItems(commands);
}

int Converter::loadItems(const std::vector<Command *> &commands)
{
    // A lambda without captures converts to a plain function pointer, and the converter travels as
    // its context argument.
    const SampleStreamStop stop = [](void *converter) { return static_cast<Converter *>(converter)->convertCancelled(); };
    int ready = 0;
    int result = ConvertOk;
    for (Command *command : commands) {
        // Once ConverterMaxItems items are ready, every later command without an item is refused;
        // a command that already holds one is passed over uncounted.
        if (ready == ConverterMaxItems) {
            if (!command->readyItem())
                command->refuse(kReasonTooMany);
            continue;
        }
        // An item kept from an earlier pass, as when a plan and its job share a command, is
        // counted and not read again.
        if (command->readyItem()) {
            ready++;
            continue;
        }
        // A command refused earlier keeps its first reason.
        if (command->refusal())
            continue;
        // Reading a payload takes a while: after a stop none is read.
        if (convertCancelled()) {
            command->refuse(kReasonStopped);
            continue;
        }
        const char *text = command->getCommandText();
        const char *reason = nullptr;
        StreamData item;
        // With a count of one, the parser returns 1 exactly when it filled item; otherwise reason
        // holds its refusal.
        if (analayze_commandline(1, &text, &item, &reason) != 1) {
            command->refuse(reason);
            continue;
        }
        SampleStreamItem *made = nullptr;
        const EncodeStatus status = SampleStream_Ready(&item, &made, stop, this);
        if (status != StatusOk) {
            free_streamdata(&item, 1);
            diagnostics_note(" Start error, %d \n", status);
            // Only a stop gets words. For other encoder failures the command's refusal stays null,
            // while result records the failure.
            command->refuse(status == StatusCancelled ? kReasonStopped : nullptr);
            // The first failure decides the result, and the remaining commands are still tried.
            if (result == ConvertOk)
                result = refusalResult(status);
            continue;
        }
        command->keepItem(item, made);
        ready++;
    }
    // A stop outranks every other result, followed by the first encoder failure, then by having
    // nothing ready.
    if (convertCancelled())
        return ConvertCancelled;
    if (result != ConvertOk)
        return result;
    if (ready == 0) {
        diagnostics_note(" Effective file is not found. \n");
        return ConvertNothingAccepted;
    }
    return ConvertOk;
}

int Converter::write(const char *outPath, const std::vector<Command *> &commands)
{
    ConverterStream stream;
    const int status = stream.start(commands);
    if (status != StatusOk) {
        diagnostics_note(" Start error, %d \n", status);
        // StatusBadCount means there is no item to send; other statuses map as they do for
        // loading.
        return status == StatusBadCount ? ConvertNothingAccepted : refusalResult(static_cast<EncodeStatus>(status));
    }
    const uint32_t frames = stream.length();
    // The size is computed in 64 bits so the multiply cannot wrap before malloc. Example: 44100
    // frames give 176400 data bytes, 176436 in the RIFF size and 176444 in all.
    const uint64_t size = static_cast<uint64_t>(frames) * kStreamFrameBytes + StreamWavHeaderSize;
    uint8_t *wav = static_cast<uint8_t *>(malloc(size));
    if (!wav) {
        diagnostics_note(" Not enough memory for write file.\n");
        return ConvertNoMemory;
    }
    memcpy(wav, kStreamWavHeader, StreamWavHeaderSize);
    set_32Bit_value(wav + kRiffSizeOffset, frames * kStreamFrameBytes + 36);
    set_32Bit_value(wav + kDataSizeOffset, frames * kStreamFrameBytes);

    // The buffer holds interleaved stereo: two samples for each of up to kFramesPerCancelCheck
    // frames.
    std::vector<int16_t> samples(2 * kFramesPerCancelCheck);
    uint8_t *out = wav + StreamWavHeaderSize;
    for (uint32_t done = 0; done < frames;) {
        if (convertCancelled()) {
            free(wav);
            return ConvertCancelled;
        }
        // The last piece may be shorter: 100000 frames are read as 65536, then 34464.
        const uint32_t count = frames - done < kFramesPerCancelCheck ? frames - done : kFramesPerCancelCheck;
        stream.read(samples.data(), count);
        // Each sample is written low byte first, as WAV requires, whatever the host's byte order.
        for (uint32_t i = 0; i < 2 * count; ++i) {
            *out++ = static_cast<uint8_t>(samples[i]);
            *out++ = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
        }
        done += count;
    }
    // The store looks at the cancel request between pieces and before its flush.
    const int stored = memfile_store_stoppable(
        outPath, wav, size, [](void *converter) { return static_cast<Converter *>(converter)->convertCancelled(); },
        this);
    free(wav);
    // memfile_store_stoppable returns 0 when the file is stored and -3 when stopped; any other
    // value is a failure whose cause is in errno.
    switch (stored) {
    case 0:
        return ConvertOk;
    case -3:
        return ConvertCancelled;
    default:
        // errno is saved first, before the diagnostic call can change it.
        storeFailure = errno;
        diagnostics_note(" File not written, %s: %s \n", outPath, memfile_error_text(storeFailure));
        return ConvertNotWritten;
    }
}

int Converter::commandProcess(int argc, const char *const *argv, const char **refusals)
{
    // argv holds the program name, the output path and at least one command text; refusals, when
    // given, needs one slot per command text.
    if (argc <= 2) {
        syntaxNote(argv[0]);
        return ConvertNothingAccepted;
    }
    // A deque keeps each element's address on emplace_back, so the pointers in commands stay valid
    // where a vector could move them.
    std::deque<TextCommand> texts; // commands stay where they are made
    std::vector<Command *> commands;
    for (int i = 2; i < argc; ++i) {
        texts.emplace_back(argv[i]);
        commands.push_back(&texts.back());
    }
    int result = loadItems(commands);
    if (result == ConvertOk)
        result = write(argv[1], commands);
    // Each command's refusal is copied out, null for a command whose item was taken.
    for (size_t i = 0; refusals && i < commands.size(); ++i)
        refusals[i] = commands[i]->refusal();
    return result;
}

// Parses each text as a letter, a number (none for 'a'), an optional 'c' with bits (for 's' and
// 'a' only), ':' and a path. Example: "s10c:/x.wav" gives a compressed sample for slot 10 at 16
// bits, and "p3:/x" gives pattern number 2. Returns how many items were filled; refusals, when
// given, gets one entry per text.
int Converter::analayze_commandline(int count, const char *const *texts, StreamData *items, const char **refusals)
{
    int filled = 0;
    int t = 0;
    // At most ConverterMaxItems items are filled; the texts left over are refused as too many
    // below.
    for (; t < count && filled < ConverterMaxItems; ++t) {
        const char **refusal = refusals ? &refusals[t] : nullptr;
        if (convertCancelled()) {
            note(refusal, kReasonStopped);
            continue;
        }
        const char *text = texts[t];
        int position = 0;
        int number = -1;
        uint32_t bits = 0;

        // An empty text yields '\0' here and is refused as unknown.
        const char letter = text[position++];
        ItemType type;
        NumberRange range = kSlotRange;
        switch (letter) {
        case 's': case 'S': type = SamplePlain; break;
        case 'e': case 'E': type = SampleErase; break;
        case 'p': case 'P': type = Pattern; range = kPatternRange; break;
        case 'a': case 'A': type = AllPlain; break;
        default:
            diagnostics_note("Unknown data type '%c' \n", letter);
            note(refusal, kReasonUnknownCommand);
            continue;
        }

        if (type != AllPlain) {
            number = get_commandline_number(text, &position);
            if (number == -1) {
                diagnostics_note(" number is not found.\n");
                note(refusal, kReasonUnknownCommand);
                continue;
            }
            if (number < range.low || number > range.high) {
                diagnostics_note(" number is out of range(legal : %d~%d). \n", range.low, range.high);
                note(refusal, type == Pattern ? kReasonPatternRange : kReasonSlotRange);
                continue;
            }
        }

        // A 'c' after 'e' or 'p' is not taken here and fails the ':' check below.
        if ((type == SamplePlain || type == AllPlain) && (text[position] == 'c' || text[position] == 'C')) {
            position++;
            // A bare 'c' means the full 16 bits.
            bits = kBitsRange.high;
            if (text[position] != ':') {
                const int value = get_commandline_number(text, &position);
                if (value == -1) {
                    diagnostics_note(" number of compression bit is not found.\n");
                    note(refusal, kReasonUnknownCommand);
                    continue;
                }
                if (value < kBitsRange.low || value > kBitsRange.high) {
                    diagnostics_note(" number of compression bit is out of range(legal : %d~%d).\n", kBitsRange.low,
                           kBitsRange.high);
                    note(refusal, kReasonBitsRange);
                    continue;
                }
                bits = static_cast<uint32_t>(value);
            }
        }

        if (text[position] != ':') {
            diagnostics_note(" syntax error (':' is not found).\n");
            note(refusal, kReasonUnknownCommand);
            continue;
        }
        position++;

        // A failed text leaves filled unchanged, so the next text reuses this slot; zeroing clears
        // whatever an earlier attempt left in it.
        StreamData *item = &items[filled];
        memset(item, 0, sizeof *item);
        const char *path = text + position;
        bool loaded = false;
        switch (type) {
        case SamplePlain:
            loaded = setup_file_sample(path, item, refusal);
            // Compression turns the plain type into its compressed form.
            if (bits != 0)
                type = SampleCompressed;
            break;
        case SampleErase:
            loaded = setup_file_erase(item);
            break;
        case AllPlain:
            loaded = setup_file_all(path, item, refusal);
            if (bits != 0)
                type = AllCompressed;
            // An all-data item carries no slot, so its number is 0.
            number = 0;
            break;
        // Only Pattern reaches the default case.
        default:
            number -= 1;
            loaded = setup_file_pattern(path, item, refusal);
            break;
        }
        if (!loaded)
            continue;
        item->type = type;
        item->number = static_cast<uint32_t>(number);
        // With no 'c', compressionBits stays zero from the memset.
        if (bits != 0)
            item->compressionBits = bits;
        filled++;
    }
    // Texts past the item limit are each refused as too many.
    for (; t < count; ++t)
        note(refusals ? &refusals[t] : nullptr, kReasonTooMany);
    return filled;
}

bool Converter::setup_file_sample(const char *path, StreamData *item, const char **reason)
{
    uint32_t fileSize = 0;
    uint8_t *file = read_file(path, &fileSize);
    if (!file) {
        note(reason, kReasonUnreadable);
        return false;
    }

    const char *error = nullptr;
    // Header fields are read only from a file longer than the canonical 44-byte header.
    const uint32_t channels = fileSize > 44 ? get_16Bit_value(file + kSourceChannelsOffset) : 0;
    const uint32_t bits = fileSize > 44 ? get_16Bit_value(file + kSourceBitsOffset) : 0;
    // The first failed check is noted for diagnostics, and every one of them gives the user the
    // same reason.
    if (fileSize <= 44)
        error = "wav file error, too small.\n";
    else if (memcmp(file, "RIFF", 4) != 0)
        error = "wav file error, 'RIFF' is not found.\n";
    else if (memcmp(file + 8, "WAVEfmt ", 8) != 0)
        error = "wav file error, 'WAVE' or 'fmt ' is not found.\n";
    else if (get_16Bit_value(file + kSourceFormatOffset) != 1)
        error = "wav file error, encode must be '1'.\n";
    else if (channels != 1 && channels != 2)
        error = "wav file error, channel must be 1 or 2.\n";
    else if (bits != 16 && bits != 24)
        error = "wav file error, bit must be 16 or 24.\n";
    if (error) {
        diagnostics_note("%s", error);
        note(reason, kReasonNotPcm);
        free(file);
        return false;
    }
    const uint32_t bytesPerSample = bits / 8;
    const uint32_t sampleRate = get_32Bit_value(file + kSourceRateOffset);

    // Walk the chunks to the first "data" chunk. Offsets are 64-bit so that a chunk
    // length near 4 GiB cannot wrap around into the file.
    uint64_t offset = kFirstChunkOffset;
    // Example for a canonical file: "fmt " at 12 has length 16, so the next chunk starts at 12 + 8
    // + 16 = 36, where "data" is found and samples begin at 44.
    uint32_t length = get_32Bit_value(file + offset + 4);
    while (memcmp(file + offset, "data", 4) != 0) {
        offset += uint64_t{kChunkHeaderBytes} + length;
        // The next chunk's header must lie inside the file before its id and length are read.
        if (offset + kChunkHeaderBytes > fileSize) {
            diagnostics_note("wav file error, 'data' chunk not found.\n");
            note(reason, kReasonDamaged);
            free(file);
            return false;
        }
        length = get_32Bit_value(file + offset + 4);
    }
    // The data chunk's payload must lie wholly inside the file.
    if (offset + uint64_t{kChunkHeaderBytes} + length > fileSize) {
        diagnostics_note("wav file error, illegal 'data' chunk size.\n");
        note(reason, kReasonDamaged);
        free(file);
        return false;
    }

    const uint32_t frameBytes = channels * bytesPerSample;
    // Trailing bytes short of a whole frame are dropped: stereo 24-bit frames take 6 bytes, so 600
    // bytes give 100 frames.
    const uint32_t frames = length / frameBytes;
    if (frames < kMinSourceFrames) {
        diagnostics_note("wav file error, at least %u sample frames are needed.\n", kMinSourceFrames);
        note(reason, kReasonTooShort);
        free(file);
        return false;
    }
    // A rate outside the range would go out as the code of another rate, and the
    // encoder's count of a sample past the largest could wrap.
    if (!signal_rate_carried(sampleRate) || frames > SignalSampleMaxBytes / 2) {
        diagnostics_note("wav file error, %u Hz or %u sample frames cannot be sent.\n", sampleRate, frames);
        note(reason, signal_rate_carried(sampleRate) ? kReasonTooLong : rateReason());
        free(file);
        return false;
    }
    // The output is mono 16-bit: two bytes per frame.
    int16_t *samples = static_cast<int16_t *>(malloc(static_cast<size_t>(frames) * 2));
    if (!samples) {
        diagnostics_note("not enough memory to setup file. \n");
        note(reason, kReasonNoMemory);
        free(file);
        return false;
    }

    convertStarted();
    const uint8_t *frame = file + offset + kChunkHeaderBytes;
    // The progress is told at each whole percent of frames - 1; the frame where the next
    // one is reached is worked out once per percent rather than divided out per frame.
    const uint64_t span = frames - 1; // at least 1: a sample has at least two frames
    // Example with 201 frames: the span is 200, the first report comes at frame 2, then one at 4,
    // 6 and so on, one per percent, with the last at 200.
    uint64_t nextPercentAt = (span + 99) / 100;
    for (uint32_t i = 0; i < frames; ++i) {
        // The stop is checked every 65536 frames, but not at frame 0.
        if (i % kFramesPerCancelCheck == 0 && i > 0 && convertCancelled()) {
            note(reason, kReasonStopped);
            free(samples);
            free(file);
            return false;
        }
        int32_t sum = 0;
        for (uint32_t c = 0; c < channels; ++c)
            sum += signedSample(frame + c * bytesPerSample, bytesPerSample);
        samples[i] = toSample16(sum / static_cast<int32_t>(channels), bytesPerSample);
        frame += frameBytes;
        if (i == nextPercentAt) {
            const uint64_t percent = i * uint64_t{100} / span;
            nextPercentAt = ((percent + 1) * span + 99) / 100;
            convertProgress(static_cast<int>(i), static_cast<int>(span));
        }
    }
    convertFinished();

    // The payload is the malloc'd sample buffer, released later with free by its Command or by
    // free_streamdata.
    item->data = reinterpret_cast<const uint8_t *>(samples);
    // The size is in bytes: two per frame.
    item->size = frames * 2;
    item->sampleRate = sampleRate;
    item->byteOrder = LittleEndian;
    free(file);
    return true;
}

bool Converter::setup_file_erase(StreamData *item)
{
    convertStarted();
    // An erase carries no payload; progress goes straight from 0 to 1 of 1 so listeners still see
    // a start and an end.
    convertProgress(0, 1);
    convertProgress(1, 1);
    convertFinished();
    item->data = nullptr;
    item->size = 0;
    return true;
}

bool Converter::setup_file_all(const char *path, StreamData *item, const char **reason)
{
    convertStarted();
    convertProgress(0, 1);
    uint32_t size = 0;
    uint8_t *data = read_file(path, &size);
    convertProgress(1, 1);
    convertFinished();
    if (!data) {
        // access tells a file that is present but unreadable apart from one that is missing.
        note(reason, access(path, F_OK) == 0 ? ReasonDataFileUnreadable : ReasonDataFileMissing);
        return false;
    }
    item->data = data;
    item->size = size;
    return true;
}

bool Converter::setup_file_pattern(const char *path, StreamData *item, const char **reason)
{
    uint32_t size = 0;
    uint8_t *data = read_file(path, &size);
    if (!data) {
        note(reason, kReasonUnreadable);
        return false;
    }
    // A pattern file must be exactly PatternFileSize bytes.
    if (size != PatternFileSize) {
        diagnostics_note(" size error\n");
        note(reason, kReasonPatternSize);
        free(data);
        item->data = nullptr;
        return false;
    }
    item->data = data;
    item->size = size;
    return true;
}

void Converter::free_streamdata(StreamData *items, int count)
{
    for (int i = 0; i < count; ++i) {
        free(const_cast<uint8_t *>(items[i].data));
        // Nulling data makes a second free of the same items harmless.
        items[i].data = nullptr;
    }
}

uint8_t *Converter::read_file(const char *path, uint32_t *sizeOut)
{
    diagnostics_note("filename(%s)\n", path);
    FILE *file = fopen(path, "rb");
    if (!file) {
        diagnostics_note(" File open error.\n");
        return nullptr;
    }
    // The FILE overload closes the file on every path.
    return read_file(file, sizeOut);
}

uint8_t *Converter::read_file(FILE *file, uint32_t *sizeOut)
{
    long length = -1;
    // A stream that cannot seek leaves length at -1 and is refused.
    if (fseek(file, 0, SEEK_END) == 0) {
        length = ftell(file);
        rewind(file);
    }
    // Sizes travel as 32-bit values; anything larger (or unseekable) cannot be sent.
    if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX) {
        diagnostics_note(" File read error.\n");
        fclose(file);
        return nullptr;
    }
    // One spare byte so that an empty file still gets a buffer of its own.
    uint8_t *bytes = static_cast<uint8_t *>(malloc(static_cast<size_t>(length) + 1));
    if (!bytes) {
        diagnostics_note(" Not enough memory for read file.\n");
        fclose(file);
        return nullptr;
    }
    if (fread(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
        diagnostics_note(" File read error.\n");
        free(bytes);
        fclose(file);
        return nullptr;
    }
    fclose(file);
    *sizeOut = static_cast<uint32_t>(length);
    return bytes;
}

// The stream goes to disk in one piece, beside its final name first: a failed write
// never leaves a partial stream under that name or harms a file that was there.
bool Converter::write_file(const char *path, const uint8_t *bytes, uint32_t length)
{
    // memfile_store returns 0 when the file is stored and -1 when it could not be opened; any
    // other value means a failed write.
    switch (memfile_store(path, bytes, length)) {
    case 0:
        return true;
    case -1:
        diagnostics_note(" File open error, %s \n", path);
        return false;
    default:
        diagnostics_note(" File write error(perhaps disk space is not enough), %s \n", path);
        return false;
    }
}

int Converter::get_commandline_number(const char *text, int *positionInOut)
{
    // Example: "s10c16:" read from position 1 gives 10 and leaves position at the 'c'. With no
    // digit, the result is -1 and position is unchanged.
    int position = *positionInOut;
    int value = -1;
    while (text[position] >= '0' && text[position] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (text[position] - '0');
        position++;
        // Reading stops after the fourth digit of a longer number: "12345" gives 1234 and leaves
        // position at the '5'.
        if (value >= kNumberLimit)
            break;
    }
    *positionInOut = position;
    return value;
}

void Converter::set_32Bit_value(uint8_t *dest, uint32_t value)
{
    // Little-endian: the lowest byte comes first.
    for (int i = 0; i < 4; ++i)
        dest[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Converter::get_32Bit_value(const uint8_t *bytes)
{
    // The top byte is widened to uint32_t first, since shifting an int by 24 could overflow into
    // its sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Converter::get_16Bit_value(const uint8_t *bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
