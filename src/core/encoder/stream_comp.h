/*
 * Sample compression: signed 16-bit samples cut into chunks of at most 2048, each
 * stored coded (variable widths, optionally second-order prediction) or raw. Lossless
 * at 16 bits; at 8..15 bits each sample is first reduced to that many bits.
 *
 * StreamComp_GetCompSize tells exactly how many bytes StreamComp_Comp writes for the
 * same arguments. Both return 0 when their work area cannot be allocated.
 * order is 0 for little-endian samples, anything else for big-endian.
 */
#ifndef VORLANE_STREAM_COMP_H
#define VORLANE_STREAM_COMP_H

#include <stdint.h>

uint32_t StreamComp_GetCompSize(const uint8_t *src, uint32_t n, uint32_t bits, int32_t order);
uint32_t StreamComp_Comp(const uint8_t *src, uint8_t *dest, uint32_t n, uint32_t bits, int32_t order);

#endif
