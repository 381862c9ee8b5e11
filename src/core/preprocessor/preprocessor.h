// The pre-processor: a WAV sample to the mono 16-bit WAV that is sent, in its mode.
#ifndef VORLANE_PREPROCESSOR_H
#define VORLANE_PREPROCESSOR_H

#include "wavfile/wavfile.h"

#include <atomic>

// Turns a dropped WAV file into the mono 16-bit PCM WAV that the converter sends as a
// sample: same sample rate, first channel only (PreProcessorDefault) or the mean of
// every two or four frames (PreProcessorTimeStretch). Built, converted once, destroyed.
// The output is always plain PCM (format tag 1, 44-byte header), also for an
// extensible input: the converter reads no other.
//
// convert notes the input's and the output's format records on the core's diagnostic
// sink and returns 0 or one of the negative results below. The destination is written
// only by a conversion that succeeds; after a failure a file of that name is as it was.
// A conversion given a cancel request looks at it between pieces of frames and ends
// with ResultCancelled soon after it is set.
class PreProcessor
{
public:
    enum Result {
        ResultOk = 0,
        ResultInputOpen = -1,   // the input cannot be opened (or its name does not fit)
        ResultFormat = -2,      // the input's format cannot be read (also a width other than
                                // 8, 16 or 24 bits), or the output cannot be opened
        ResultHeader = -3,      // the output header cannot be written
        ResultWrite = -4,       // a frame cannot be written, or the output cannot be stored
        ResultRead = -5,        // a frame cannot be read: the data is cut short
        ResultCancelled = -6,   // the cancel request was set
    };

    // Paths longer than PathSize - 1 are not taken; convert then fails to open them.
    PreProcessor(const char *source, const char *destination);
    virtual ~PreProcessor() = default;
    virtual int convert() = 0;

    // convert stops once *request is true; null (the default) never stops it.
    void setCancelRequest(const std::atomic<bool> *request) { cancelRequest = request; }
    // The destination is a temporary file of this run: stored without the flush to disk.
    void setScratchOutput(bool scratch) { outputMode = scratch ? WAVFILE_MODE_WRITE_SCRATCH : WAVFILE_MODE_WRITE; }

    enum { PathSize = 1024 };

    // The frames read, once convert has run.
    uint64_t inputFrames() const { return framesRead; }

    // The arithmetic of the modes on one channel's normalised values (0.5 the zero
    // line): one output value per `factor` (1, 2 or 4) values, their mean summed in
    // order, a trailing group that is not whole filled with the zero line. Writes
    // ceil(count / factor) values to out (which may be values itself) and returns that
    // count.
    static size_t average(const double *values, size_t count, unsigned factor, double *out);
    // Writes normalised values as a mono 16-bit PCM WAV at `rate`, without the flush to
    // disk when it is a scratch file; the destination is written only when everything
    // succeeds. The cancel request (may be null) is looked at between pieces of values.
    // ResultOk, ResultFormat (cannot be opened), ResultHeader, ResultWrite or
    // ResultCancelled.
    static int store(const char *destination, uint32_t rate, const double *values, size_t count, bool scratch,
                     const std::atomic<bool> *cancel = nullptr);

protected:
    // Opens the input, reads and prints its format, opens the output and writes its
    // header; on success both handles are open.
    int open(WAVFILE **input, WAVFILE **output);
    // Ends a conversion whose sample loop gave `result`: the output is stored only
    // when everything succeeded. Returns the conversion's result.
    int finish(WAVFILE *input, WAVFILE *output, int result);

    char source[PathSize];
    char destination[PathSize];
    WAVFILE_INFO format = {}; // the input's, set by open
    uint64_t framesRead = 0;
    const std::atomic<bool> *cancelRequest = nullptr;
    int outputMode = WAVFILE_MODE_WRITE;
};

class PreProcessorDefault : public PreProcessor
{
public:
    PreProcessorDefault(const char *source, const char *destination);
    int convert() override;
};

class PreProcessorTimeStretch : public PreProcessor
{
public:
    // The pre-processing modes that shorten the sample.
    enum Mode {
        ModeX2 = 0, // the mean of every two frames
        ModeX4 = 1, // the mean of every four frames
    };

    PreProcessorTimeStretch(const char *source, const char *destination, Mode mode);
    int convert() override;

private:
    Mode mode;
};

#endif
