/*
 * Keeps one atomic stream and silence flag per sink; diagnostics_set_sinks fills both, and each
 * print formats to the stored stream, or to stdout for notes and stderr for failures while none is
 * set.
 */
#include "diagnostics/diagnostics.h"

#include <atomic>
#include <stdarg.h>

namespace {

// Null stands for the default stream, so that nothing needs setting before main runs.
struct Sink {
    std::atomic<FILE *> stream{nullptr};
    std::atomic<bool> silent{false};
};

Sink notes;
Sink failures;

void set(Sink &sink, FILE *stream)
{
    sink.stream = stream;
    // Only a null passed here silences; the initial null still prints to the fallback.
    sink.silent = stream == nullptr;
}

void print(const Sink &sink, FILE *fallback, const char *format, va_list arguments)
{
    if (sink.silent)
        return;
    FILE *stream = sink.stream.load();
    vfprintf(stream ? stream : fallback, format, arguments);
}

} // namespace

void diagnostics_set_sinks(FILE *noteStream, FILE *failureStream)
{
    set(notes, noteStream);
    set(failures, failureStream);
}

void diagnostics_note(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print(notes, stdout, format, arguments);
    va_end(arguments);
}

void diagnostics_failure(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print(failures, stderr, format, arguments);
    va_end(arguments);
}
