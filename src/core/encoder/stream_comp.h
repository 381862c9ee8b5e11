/*
 * Sample compression: signed 16-bit samples cut into chunks of at most 2048, each
 * stored coded (variable widths, optionally second-order prediction) or raw. Lossless
 * at 16 bits; at 8..15 bits each sample is first reduced to that many bits.
 *
 * StreamComp_GetCompSize tells exactly how many bytes StreamComp_Comp writes for the
 * same arguments. Both return 0 when their work area cannot be allocated.
 * order is 0 for little-endian samples, anything else for big-endian.
 *
 * A caller that needs the bytes need not ask for the size first: StreamComp_MaxCompSize
 * bounds what StreamComp_Comp writes, so one pass into a buffer of that size does.
 */
#ifndef VORLANE_STREAM_COMP_H
#define VORLANE_STREAM_COMP_H

#include <stdint.h>

uint32_t StreamComp_GetCompSize(const uint8_t *src, uint32_t n, uint32_t bits, int32_t order);
uint32_t StreamComp_Comp(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order);

/* The most bytes StreamComp_Comp writes for n samples: every chunk stored raw. */
uint64_t StreamComp_MaxCompSize(uint32_t n);

/* Asked between chunks; true stops the compression. */
typedef bool (*StreamCompStop)(void *userData);
/* StreamComp_Comp that asks stop (when not null) every 16 chunks, about a millisecond of
 * work; 0 when it said stop. A long sample takes a good part of a second to analyse. */
uint32_t StreamComp_CompStoppable(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order,
                                  StreamCompStop stop, void *userData);

#endif
