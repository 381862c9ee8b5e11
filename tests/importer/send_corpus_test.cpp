// Every kind of sound file a musician has, made with sox (or, for Opus, which sox does
// not write, with libsndfile), sent with `vorlane-cli send --no-play`, and the stream
// decoded by the receiver as the sampler would store it. A WAV file that the WAV
// library reads must arrive exactly as the pre-processor makes it from that file, and
// a file of integers 8, 16 or 24 bits wide (AIFF, FLAC) exactly as it makes it from
// the WAV file of the same integers; any other file within one step of what the
// pre-processor makes from the same sound converted to a 24-bit PCM WAV first.
#include "importer_files.h"
#include "fresh_tmp.h"

#include "preprocessor/preprocessor.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

enum Writer { Sox, Libsndfile };
enum Reference {
    WavLibrary,    // the file itself through the pre-processor, bit for bit
    SameWidthWav,  // lossless integers: sox converts it to a WAV of its width, bit for bit
    SoxTo24Bit,    // lossless: sox converts it to 24-bit PCM
    DecoderTo24Bit // lossy: its decoder's own output as 24-bit PCM (sox decodes MP3 otherwise)
};

struct CorpusFile {
    const char *name; // its extension picks the format
    std::vector<std::string> soxFormat;
    const char *mode;
    Writer writer;
    Reference reference;
};

const CorpusFile kCorpus[] = {
    {"pcm8-mono-22050.wav", {"-r", "22050", "-b", "8", "-c", "1"}, "default", Sox, WavLibrary},
    {"pcm16-stereo-44100.wav", {"-r", "44100", "-b", "16", "-c", "2"}, "x2", Sox, WavLibrary},
    {"extensible24-stereo-48000.wav", {"-r", "48000", "-b", "24", "-c", "2"}, "default", Sox, WavLibrary},
    {"extensible16-6ch-32000.wav", {"-r", "32000", "-b", "16", "-c", "6"}, "x4", Sox, WavLibrary},
    {"UPPER-CASE-16-MONO.WAV", {"-r", "44100", "-b", "16", "-c", "1"}, "default", Sox, WavLibrary},
    {"pcm32-stereo-44100.wav", {"-r", "44100", "-b", "32", "-c", "2", "-e", "signed-integer"}, "default", Sox, SoxTo24Bit},
    {"float32-mono-44100.wav", {"-r", "44100", "-b", "32", "-c", "1", "-e", "floating-point"}, "x2", Sox, SoxTo24Bit},
    {"float64-stereo-96000.wav", {"-r", "96000", "-b", "64", "-c", "2", "-e", "floating-point"}, "default", Sox, SoxTo24Bit},
    {"aiff16-stereo-44100.aiff", {"-r", "44100", "-b", "16", "-c", "2"}, "default", Sox, SameWidthWav},
    {"aiff8-mono-11025.aif", {"-r", "11025", "-b", "8", "-c", "1"}, "x2", Sox, SameWidthWav},
    {"aifc24-mono-48000.aifc", {"-r", "48000", "-b", "24", "-c", "1"}, "x4", Sox, SameWidthWav},
    {"flac16-stereo-44100.flac", {"-r", "44100", "-b", "16", "-c", "2"}, "default", Sox, SameWidthWav},
    {"flac24-mono-96000.FLAC", {"-t", "flac", "-r", "96000", "-b", "24", "-c", "1"}, "x2", Sox, SameWidthWav},
    {"vorbis-stereo-44100.ogg", {"-r", "44100", "-c", "2"}, "default", Sox, DecoderTo24Bit},
    {"vorbis-mono-22050.oga", {"-t", "vorbis", "-r", "22050", "-c", "1"}, "x4", Sox, DecoderTo24Bit},
    {"mp3-stereo-44100.mp3", {"-r", "44100", "-c", "2"}, "default", Sox, DecoderTo24Bit},
    {"mp3-mono-22050.Mp3", {"-t", "mp3", "-r", "22050", "-c", "1"}, "x2", Sox, DecoderTo24Bit},
    {"opus-stereo-48000.opus", {}, "default", Libsndfile, DecoderTo24Bit},
};

// Opus at 48000 Hz, stereo: two tones, as sox would synthesise them.
void writeOpus(const std::string &path)
{
    SF_INFO info = {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    std::vector<double> frames;
    for (int i = 0; i < 12000; ++i) {
        frames.push_back(0.7 * sin(2 * M_PI * 440 * i / 48000.0));
        frames.push_back(0.7 * sin(2 * M_PI * 620 * i / 48000.0));
    }
    ASSERT_EQ(sf_writef_double(file.get(), frames.data(), 12000), 12000);
}

// The decoder's own integers, cut to 24 bits, as a 24-bit PCM WAV.
void decodeTo24Bit(const std::string &in, const std::string &out)
{
    SF_INFO info = {};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(in.c_str(), SFM_READ, &info), sf_close);
    ASSERT_TRUE(file) << in;
    std::vector<int> frame(info.channels);
    std::vector<int32_t> samples;
    while (sf_readf_int(file.get(), frame.data(), 1) == 1) {
        for (int s : frame)
            samples.push_back(s / 256);
    }
    writeBytes(out, pcmWav(info.channels, info.samplerate, 24, samples));
}

// What the pre-processor makes of a WAV file in a mode, as 16-bit samples.
std::vector<int32_t> preProcessed(const std::string &wav, const std::string &mode, const std::string &out)
{
    testing::internal::CaptureStdout();
    int result;
    if (mode == "x2")
        result = PreProcessorTimeStretch(wav.c_str(), out.c_str(), PreProcessorTimeStretch::ModeX2).convert();
    else if (mode == "x4")
        result = PreProcessorTimeStretch(wav.c_str(), out.c_str(), PreProcessorTimeStretch::ModeX4).convert();
    else
        result = PreProcessorDefault(wav.c_str(), out.c_str()).convert();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, PreProcessor::ResultOk) << wav;
    return samples16(readBytes(out), 44);
}

class SendCorpusTest : public FreshTmpTest
{
};

TEST_F(SendCorpusTest, EveryFormatArrivesAsThePreProcessorMakesIt)
{
    // One send per mode, each file to its own slot.
    for (const char *mode : {"default", "x2", "x4"}) {
        std::vector<std::string> args = {"send", "--no-play", "--mode", mode};
        std::vector<const CorpusFile *> sent;
        for (const CorpusFile &f : kCorpus) {
            if (std::string(f.mode) != mode)
                continue;
            const std::string path = dir->file(f.name);
            if (f.writer == Sox)
                makeWithSox(f.soxFormat, path, 0.25, {"sine", "440", "sine", "620", "sine", "300", "gain", "-2"});
            else
                writeOpus(path);
            args.push_back(path);
            sent.push_back(&f);
        }
        const Received sentBack = sendAndReceive(args);
        EXPECT_TRUE(sentBack.intact) << mode;
        const std::vector<ReceivedSample> &received = sentBack.samples;
        ASSERT_EQ(received.size(), sent.size()) << mode;
        for (size_t slot = 0; slot < sent.size(); ++slot) {
            const CorpusFile &f = *sent[slot];
            SCOPED_TRACE(std::string(f.name) + ", " + mode);
            std::string reference = dir->file(f.name);
            if (f.reference == SameWidthWav) {
                reference = dir->file(std::string(f.name) + ".wav");
                makeWithSox({}, reference, 0, {}, dir->file(f.name));
            } else if (f.reference == SoxTo24Bit) {
                reference = dir->file(std::string(f.name) + ".24.wav");
                makeWithSox({"-b", "24", "-e", "signed-integer"}, reference, 0, {}, dir->file(f.name));
            } else if (f.reference == DecoderTo24Bit) {
                reference = dir->file(std::string(f.name) + ".24.wav");
                decodeTo24Bit(dir->file(f.name), reference);
            }
            const std::vector<int32_t> expected = preProcessed(reference, mode, dir->file("expected.wav"));
            const ReceivedSample &got = received[slot];
            EXPECT_EQ(got.number, slot);
            ASSERT_EQ(got.samples.size(), expected.size());
            ASSERT_FALSE(expected.empty());
            const int32_t tolerance = f.reference == WavLibrary || f.reference == SameWidthWav ? 0 : 1;
            size_t worst = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                if (abs(got.samples[i] - expected[i]) > abs(got.samples[worst] - expected[worst]))
                    worst = i;
            }
            EXPECT_LE(abs(got.samples[worst] - expected[worst]), tolerance)
                << "sample " << worst << ": " << got.samples[worst] << " against " << expected[worst];
        }
    }
}

} // namespace
