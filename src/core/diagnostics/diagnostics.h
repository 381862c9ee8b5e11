/*
 * Where the core's diagnostic lines go. The converter, the pre-processors, the audio
 * layer, the transporter and the small services describe what they do in lines meant
 * for a developer, not for the user; the program that embeds them decides who reads
 * them. By default notes go to standard output and failures to standard error, which
 * is what the window keeps; the command-line tool silences both unless asked for them.
 *
 * The sinks are set once by the program before it starts any work; the modules may
 * print from any thread.
 */
#ifndef VORLANE_DIAGNOSTICS_H
#define VORLANE_DIAGNOSTICS_H

#include <stdio.h>

/* Sends notes and failures to these streams; null silences one. */
void diagnostics_set_sinks(FILE *notes, FILE *failures);

/* A note about the work (formats read, files named, sizes). */
void diagnostics_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* A failure a developer would want to see beside the user's one-line message. */
void diagnostics_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
