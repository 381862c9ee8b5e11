#ifndef VORLANE_STREAM_FILE_H
#define VORLANE_STREAM_FILE_H

#include "transporter/transporter.h"
#include "wavfile/wavfile.h"

#include <string>

// A stream WAV as a transport plays it: 16-bit stereo PCM at 44100 Hz, the format the
// converter writes, read in pieces as it plays rather than loaded whole.
class StreamFileSource : public TransporterSource
{
public:
    StreamFileSource() = default;
    ~StreamFileSource() override;
    StreamFileSource(const StreamFileSource &) = delete;
    StreamFileSource &operator=(const StreamFileSource &) = delete;

    // Opens a stream WAV; false, with why in words in *problem, for a file that cannot be
    // read, is not a stream WAV, or is shorter than its header says.
    bool open(const char *path, std::string *problem);

    uint64_t length() const override { return frames; }
    bool read(int16_t *frames, uint32_t count) override;

private:
    WAVFILE *wav = nullptr;
    uint64_t frames = 0;
};

#endif
