#ifndef VORLANE_STOPWATCH_H
#define VORLANE_STOPWATCH_H

#include <time.h>

// Wall-clock timer in whole seconds of the calendar clock: coarse, but all that a
// remaining-time estimate shown in minutes and seconds needs.
class Stopwatch
{
public:
    void start();
    void stop();
    // Seconds since start while running, else from start to stop.
    double getSeconds() const;

private:
    bool running = false;
    time_t startTime = 0;
    time_t stopTime = 0;
};

#endif
