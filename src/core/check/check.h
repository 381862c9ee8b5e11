/*
 * The chain check: plays a short test signal out of an output while it records an input
 * joined to it (a cable, a splitter, the sound server's monitor of the output), and says
 * what the chain between them does to the data signal: the level of each channel against
 * what the sampler expects, clipping, the clock offset, resampling, the delay and the
 * polarity between the channels, dropouts and where they are, and how much margin the
 * blocks' decoding has.
 *
 * The test signal is data blocks behind the leader gap every item has, with no item
 * header before them and none among them: each block's first byte is one that no item
 * header begins with. A receiver stores nothing before an item header, so the signal is
 * safe with the instrument connected. After the blocks comes a quarter second of a tone
 * 1 dB above the loudest the data signal plays, which shows a chain that clips what the
 * signal may reach.
 *
 * check_chain does the whole check and returns a handle; check_recording analyses a
 * recording of the test signal made otherwise. The check_get_ operations read the
 * results, the _text operations word them (one line of plain advice per finding),
 * check_end releases the handle.
 */
#ifndef VORLANE_CHECK_H
#define VORLANE_CHECK_H

#include <stddef.h>
#include <stdint.h>

enum CheckResult : int32_t {
    CheckOk = 0,
    CheckNoOutput = 1,    /* the output could not be opened, or took no audio */
    CheckNoInput = 2,     /* the input could not be opened, or gave no audio */
    CheckOutOfMemory = 3,
    CheckCancelled = 4,
    CheckBadHandle = 5,
    CheckBadIndex = 6,    /* no finding or dropout of that index */
};

/* What a finding is about. */
enum CheckFindingKind : int32_t {
    CheckNothingHeard = 0,  /* no test signal reached the input */
    CheckTooQuiet = 1,      /* a channel 3 dB or more below what the sampler expects */
    CheckTooLoud = 2,       /* a channel 3 dB or more above it */
    CheckClipping = 3,      /* samples at full scale */
    CheckClockOff = 4,      /* the carrier more than 1000 ppm off its rate: an output that resamples */
    CheckResampled = 5,     /* the cycles reshaped: a resampler or a filter on the way */
    CheckChannelDelay = 6,  /* a channel a frame or more late */
    CheckInverted = 7,      /* a channel's polarity turned */
    CheckSwapped = 8,       /* left and right exchanged */
    CheckChannelMissing = 9, /* no signal on a channel */
    CheckMono = 10,         /* the same signal on both channels */
    CheckSignalLost = 11,   /* a dropout: a stretch of the signal lost or added (CheckFinding.dropout) */
    CheckBlocksFailed = 12, /* blocks damaged or lost */
    CheckLowMargin = 13,    /* the blocks decode, with little to spare */
};

struct CheckFinding {
    int32_t kind;    /* CheckFindingKind */
    int32_t dropout; /* CheckSignalLost: the dropout's index; else -1 */
};

enum CheckDropoutKind : int32_t {
    CheckDropoutSilence = 0, /* the signal fell silent */
    CheckDropoutJump = 1,    /* frames lost or added without a silence */
    CheckDropoutOutput = 2,  /* the output ran dry, as it says */
    CheckDropoutInput = 3,   /* the input lost audio, as it says */
};

struct CheckDropout {
    int32_t kind;   /* CheckDropoutKind */
    double at;      /* seconds into the test signal */
    double seconds; /* how long it lasts, or (a jump) how much time was lost (negative: added) */
};

struct CheckReport {
    int32_t heard;       /* the test signal's carrier reached the input */
    int32_t channels;    /* the input's */
    double levelDb[2];   /* each channel against the level the sampler expects (0 dB) */
    double peak[2];      /* largest magnitude of each channel, full scale 1.0 */
    uint64_t clipped;    /* samples at full scale */
    double clockPpm;     /* the carrier's offset from its rate */
    double reshaping;    /* what the cycles miss of their shape beyond the noise, over the carrier */
    double noise;        /* noise beside the carrier, over the carrier */
    double channelDelay; /* frames the right channel comes after the left (negative: before) */
    int32_t inverted[2]; /* each channel's polarity turned */
    uint32_t blocks;     /* blocks in the test signal */
    uint32_t intactBlocks; /* of them, decoded whole */
    double marginDb;     /* noise and reshaping below where blocks start to fail */
    double latencySeconds; /* from the test signal's start to its arrival */
    uint32_t dropoutCount;
    uint32_t findingCount;
    int32_t clean;       /* no finding */
};

typedef struct ChainCheck ChainCheck;

/* Asked every few milliseconds while the check plays; true stops it (CheckCancelled). */
typedef bool (*CheckCancel)(void *userData);

/* The whole check: output and input name a device as the audio layer's finds do (null
 * for the system's default; digits for an index). Plays the test signal and records the
 * input at the same time, decoding as it records, until the signal has come through.
 * cancel may be null. */
CheckResult check_chain(ChainCheck **handleOut, const char *output, const char *input, CheckCancel cancel,
                        void *userData);
/* The analysis of a recording of the test signal at 44100 Hz: `count` frames of 1 or 2
 * interleaved channels, full scale 1.0. */
CheckResult check_recording(ChainCheck **handleOut, const float *frames, uint64_t count, int channels);
/* The test signal as played: interleaved stereo, full scale 1.0. check_signal_frames
 * frames (at most 10 seconds). */
uint32_t check_signal_frames(void);
CheckResult check_make_signal(float *frames);

CheckResult check_get_report(const ChainCheck *handle, CheckReport *report);
CheckResult check_get_finding(const ChainCheck *handle, uint32_t index, CheckFinding *finding);
CheckResult check_get_dropout(const ChainCheck *handle, uint32_t index, CheckDropout *dropout);

/* Words for the results, written into text (size bytes, always terminated; 512 bytes
 * hold any of them). */
enum { CheckTextSize = 512 };
/* One line of plain advice: what the chain does, and what to do about it. */
CheckResult check_finding_text(const ChainCheck *handle, uint32_t index, char *text, size_t size);
/* "clean: ...", "N findings: ..." or "nothing heard: ...". */
CheckResult check_verdict_text(const ChainCheck *handle, char *text, size_t size);
/* Short names: "too quiet", "clipping", "dropout", ... */
const char *check_finding_name(int32_t kind);
const char *check_dropout_name(int32_t kind);
/* Why a check could not be made: "the audio output could not be opened", ... */
const char *check_result_text(CheckResult result);
void check_end(ChainCheck *handle);

#endif
