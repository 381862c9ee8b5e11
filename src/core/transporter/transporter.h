#ifndef VORLANE_TRANSPORTER_H
#define VORLANE_TRANSPORTER_H

#include "transporter/audio.h"

#include <stdint.h>
#include <string>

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

// Plays a stream WAV out of an audio output (the default one unless chosen) in real time and tells a listener
// about it. execute blocks its thread until the stream has played out or the listener
// has cancelled by returning false from transporterProgress; the listener operations
// are called on that thread, never on the audio thread.
//
// The running flag behind execute is process-wide: one execute at a time.
class Transporter
{
public:
    Transporter() = default;
    virtual ~Transporter() = default;

    // A TransportResult. While the stream loads (long streams take a while) execute asks
    // transporterCancelled between blocks of frames, and while it plays every few
    // milliseconds between two reports; a load that was cancelled or failed, and an
    // output that could not be opened, end without transporterFinished.
    virtual int execute(const char *wavPath);

    // The output that execute plays through: "" for the system's default output, digits
    // for a device index, anything else for a device name. Set it between transports.
    void setOutputDevice(const std::string &device) { output = device; }
    const std::string &outputDevice() const { return output; }

    // Whether the chosen output takes the signal untouched, and the warning to give
    // before sending when it does not ("" when it does). Resampling, by a rate other
    // than the signal's or by a mixing layer, corrupts the data signal.
    static TransporterOutputCheck checkOutput(const std::string &device);
    static std::string outputWarning(const TransporterOutputCheck &check);
    // Names and hosts of the desktop's mixing layers, which take any rate and resample.
    static bool isMixingLayer(const char *name, const char *hostApi);
    enum TransportResult {
        TransportPlayed = 0,           // played to its end
        TransportStopped = 1,          // cancelled while loading or playing
        TransportOutputNotOpened = -1, // the audio output could not be opened
        TransportStreamNotLoaded = -2, // the stream WAV is missing or could not be read
    };

    virtual void transporterStarted() = 0;
    virtual bool transporterProgress(int position, int lastPosition, int elapsedSeconds,
                                     int totalSeconds) = 0;
    virtual void transporterFinished() = 0;
    // Whether the transport should stop; asked on the executing thread while the stream
    // loads and between reports. Returning false from transporterProgress stops it too.
    virtual bool transporterCancelled() { return false; }

    // Feeds the output from the AUDIO_STREAM given as user data; clears the running flag
    // once the stream has run past its end. Always keeps the output running.
    static bool audio_callback(AUDIO *audio, const void *input, void *output,
                               unsigned long frameCount, void *userData);

    // The report for a location (as audio_stream_location gives it) after elapsedSeconds
    // of playback. Frame counts are passed on as their low 32 bits.
    static TransporterReport makeReport(uint64_t position, uint64_t lastPosition,
                                        double elapsedSeconds);

    enum {
        OutputSampleRate = 44100,
        PollMicroseconds = 250000,
        StopCheckMicroseconds = 10000, // between two looks at transporterCancelled while playing
    };

private:
    std::string output;
};

#endif
