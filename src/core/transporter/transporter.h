// The transporter: plays a data signal out of the sound card in real time, through a frame ring.
#ifndef VORLANE_TRANSPORTER_H
#define VORLANE_TRANSPORTER_H

#include "transporter/audio.h"

#include <stdint.h>
#include <string>
#include <vector>

// One progress report, as handed to transporterProgress.
struct TransporterReport {
    int position;       // frame about to play; 0 before the first frame and after the last
    int lastPosition;   // length - 1 of the stream; 0 when position is outside it
    int elapsedSeconds; // since playback started; 0 while position is 0
    int totalSeconds;   // estimated playing time; 0 until elapsedSeconds is known
};

// What can be said of an output before anything is played through it.
struct TransporterOutputCheck {
    enum Concern {
        Fine,
        Missing,    // no such output (the open will fail)
        OtherRate,  // it runs at another rate than the signal's
        NotAtRate,  // it does not open at the signal's rate
        Mixing,     // a mixing layer, which resamples to its own rate
    };
    Concern concern = Missing;
    std::string name; // the device's name, when there is one
    double rate = 0;  // its default rate
};

// What a transport plays: the 16-bit stereo frames of a data signal at 44100 Hz, made or
// read while it plays. Its operations are called on the transport's thread, never on the
// audio thread.
class TransporterSource
{
public:
    virtual ~TransporterSource() = default;
    // The frames in all.
    virtual uint64_t length() const = 0;
    // Fills the next count frames, left and right interleaved; false when the source
    // cannot go on (a file that cannot be read further).
    virtual bool read(int16_t *frames, uint32_t count) = 0;
    // The frames that have left the output so far: told as the transport goes on, and
    // once more at its end with the final count.
    virtual void played(uint64_t frames) { (void)frames; }
};

// Plays a data signal out of an audio output (the default one unless chosen) in real time
// and tells a listener about it. The frames go from the source through a ring of about a
// second and a half to the output's callback, which only copies them: the source is read
// on the transport's thread, ahead of the output, so a stream is played while it is being
// made and never held whole. An output that runs dry (the ring empty before the end, or
// an underflow that the output reports) ends the transport: the frames after it could not
// be played where they belong. So does an output that stops taking audio (a sound card
// pulled out, a device whose writes fail, a pipe nobody reads): when it has taken nothing
// for OutputStallSeconds and longer than its own latency, the transport gives it up.
//
// play and execute block their thread until the stream has played out or the listener has
// cancelled (false from transporterProgress, or transporterCancelled). The listener
// operations are called on that thread, never on the audio thread.
class Transporter
{
public:
    Transporter() = default;
    virtual ~Transporter() = default;

    enum TransportResult {
        TransportPlayed = 0,           // played to its end
        TransportStopped = 1,          // cancelled before or while playing
        TransportRanDry = 2,           // the output ran dry at ranDryAt(); stopped there
        TransportOutputStopped = 3,    // the output stopped taking audio at ranDryAt(); given up
        TransportOutputNotOpened = -1, // the audio output could not be opened
        TransportStreamNotLoaded = -2, // the stream could not be read (a missing or damaged file)
    };

    // Plays source: a TransportResult. A stop asked before the output opens, and an output
    // that could not be opened, end without transporterFinished; a stream that could not be
    // read before the output opened ends without it too.
    int play(TransporterSource *source);
    // Plays a stream WAV (16-bit stereo at 44100 Hz), read in pieces as it plays.
    virtual int execute(const char *wavPath);

    // After a transport that ran dry, or whose output stopped taking audio: the frame of
    // the stream where it did.
    uint64_t ranDryAt() const { return dryFrame; }
    // After a transport: the fewest frames the ring held ahead of the output at any look
    // of the transport's thread while the stream still had frames to give (RingFrames when
    // it never looked). How close the output came to running dry.
    uint32_t lowestRingFill() const { return lowestFill; }
    // How the last transport ended (a TransportResult), from its transporterFinished on.
    int endedAs() const { return ended; }

    // The output that play plays through: "" for the system's default output, digits for a
    // device index, anything else for a device name. Set it between transports.
    void setOutputDevice(const std::string &device) { output = device; }
    const std::string &outputDevice() const { return output; }

    // Whether the chosen output takes the signal untouched, and the warning to give
    // before sending when it does not ("" when it does). Resampling, by a rate other
    // than the signal's or by a mixing layer, corrupts the data signal.
    static TransporterOutputCheck checkOutput(const std::string &device);
    static std::string outputWarning(const TransporterOutputCheck &check);
    // Names and hosts of the desktop's mixing layers, which take any rate and resample.
    static bool isMixingLayer(const char *name, const char *hostApi);

    virtual void transporterStarted() = 0;
    virtual bool transporterProgress(int position, int lastPosition, int elapsedSeconds,
                                     int totalSeconds) = 0;
    virtual void transporterFinished() = 0;
    // Whether the transport should stop; asked on the executing thread before the output
    // opens and every few milliseconds while playing. Returning false from
    // transporterProgress stops it too.
    virtual bool transporterCancelled() { return false; }

    // The report for a location (frame about to play, length - 1; both 0 outside the
    // stream) after elapsedSeconds of playback, when `played` frames have left the output.
    // The total is the time elapsed and what is left to play, from the frames played and
    // the stream's length: so the time remaining (total - elapsed) goes down with the
    // frames played and never jumps, whatever the output's start and latency did to the
    // clock. Frame counts are passed on as their low 32 bits.
    static TransporterReport makeReport(uint64_t position, uint64_t lastPosition, uint64_t played,
                                        double elapsedSeconds);

    enum {
        OutputSampleRate = 44100,
        PollMicroseconds = 250000,
        StopCheckMicroseconds = 10000, // between two looks at transporterCancelled while playing
        RingFrames = 65536,            // about 1.5 s between the source and the output
        OutputStallSeconds = 3,        // without taking audio (beyond its latency): the output is gone
    };

private:
    std::string output;
    uint64_t dryFrame = 0;
    uint32_t lowestFill = RingFrames;
    int ended = TransportPlayed;
    // What play makes and converts a piece at a time for the ring.
    std::vector<int16_t> samples;
    std::vector<float> levels;
};

#endif
