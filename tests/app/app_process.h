// What app_main set up for this test process.
#ifndef VORLANE_TESTS_APP_PROCESS_H
#define VORLANE_TESTS_APP_PROCESS_H

#include <stdint.h>
#include <string>
#include <vector>

// The folder where the window finds the data files: $XDG_DATA_HOME/vorlane of this
// process's own (nothing lies beside the test program).
const std::string &dataFileFolder();

// True when the process was started with VORLANE_TEST_AUDIO=none: no audio device.
bool processWithoutAudioOutput();

// True while the default audio output is the real-time capture and still takes audio.
bool audioCaptureOpen();

// Ends the capture and returns everything played into it so far (interleaved 16-bit
// stereo); no audio can be played in this process afterwards.
std::vector<int16_t> finishAudioCapture();

// Two more outputs beside the default one, by name: "vorlane_other" at 44100 Hz and
// "vorlane_48k" at 48000 Hz, each taking audio faster than a sound card. What one has
// been given since it was last asked (interleaved 16-bit stereo); it takes the next.
std::vector<int16_t> takeNamedOutput(const std::string &name);

#endif
