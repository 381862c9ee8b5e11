/*
 * Times a run in whole calendar seconds; getSeconds reads the live clock until stop fixes the end.
 */
#include "transporter/stopwatch.h"

void Stopwatch::start()
{
    startTime = time(nullptr);
    running = true;
}

void Stopwatch::stop()
{
    stopTime = time(nullptr);
    running = false;
}

double Stopwatch::getSeconds() const
{
    return difftime(running ? time(nullptr) : stopTime, startTime);
}
