/*
 * Kits: a TOML file that says what each slot of the sampler is to hold.
 *
 *     [fit]                   # defaults for every slot, all optional
 *     mode = "default"        # default | x2 | x4
 *     channel = "mix"         # first | mix | second
 *     trim = -60              # dBFS
 *     normalize = -1          # dBFS
 *     rate = 22050            # Hz
 *     bits = 12               # the compression depth, 8..16 (default 16)
 *     within = "5:00"         # a time budget for the transfer ([fit] only)
 *
 *     [slots]
 *     10 = "drums/kick 01.wav"                           # relative to the kit file's folder
 *     11 = { file = "drums/snare.flac", normalize = -3 }  # the slot's own fitting over [fit]
 *     12 = ""                                            # this slot is to be empty
 *
 * A kit is read whole or not at all: a syntax error, an unknown key, a slot outside
 * 0..99 or a value of the wrong kind, out of range or not finite (nan, inf) refuses it,
 * with one line that names the file, the line and column the parser's nodes keep, and
 * the reason:
 *
 *     kit.toml:7:12: rate must be a number of Hz from 1000 to 96000, got "fast"
 *
 * A kit is a page of text a few levels deep. A file larger than KitMaxBytes, or nested
 * deeper than KitMaxDepth (tables, dotted keys, arrays and inline tables counted
 * together), is refused before it is parsed, at the line where it goes too deep.
 *
 * Whether the sound files are there is not the kit's affair: the drop that prepares them
 * leaves out a slot whose file is missing or unreadable.
 */
#ifndef VORLANE_KIT_H
#define VORLANE_KIT_H

#include "importer/importer.h"
#include "signal/format.h"

#include <stdint.h>

#include <string>
#include <vector>

/* Result codes; kit_result_text gives each one's words. */
enum KitResult {
    KIT_OK = 0,
    KIT_ERROR_READ = 1,    /* the kit file cannot be read */
    KIT_ERROR_SYNTAX = 2,  /* not TOML */
    KIT_ERROR_CONTENT = 3, /* TOML, but not a kit: an unknown key, a slot or a value out of place */
    KIT_ERROR_BOUNDS = 4,  /* larger or more deeply nested than a kit can be */
};

enum {
    KitMaxBytes = 1 << 20, /* a kit of 100 slots with long paths takes some 50 kB */
    KitMaxDepth = 16,      /* a kit needs 3: [slots], a slot, its table */
};

/* What a kit says of one slot: the file for it (relative ones taken from the kit file's
 * folder; "" for a slot to be made empty), the mode, the fitting and the compression
 * depth. A drop takes it as it is (drop/drop.h). */
struct KitSlot {
    std::string file;
    int slot = 0;
    int mode = IMPORTER_MODE_DEFAULT;
    ImporterFit fit = {};
    int bits = SignalMaxBits;
};

/* Reads the kit at path into one item per slot, in slot order, and the time budget its
 * [fit] sets into *withinSeconds (may be null; 0 when it sets none). On an error *error
 * is the line for the user ("FILE:LINE:COLUMN: REASON", or "FILE: REASON" where there is
 * no place) and the items are untouched. */
KitResult kit_read(const std::string &path, std::vector<KitSlot> *items, std::string *error,
                   uint32_t *withinSeconds = nullptr);

/* A time budget as a kit and the command line write it, "M:SS" (minutes from 0 to 999,
 * seconds 00 to 59, more than none in all), into seconds; false when it is not one. */
bool kit_parse_within(const std::string &text, uint32_t *seconds);

/* The words for a result code. */
const char *kit_result_text(int result);

#endif
