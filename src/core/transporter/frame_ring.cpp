#include "transporter/frame_ring.h"

#include <atomic>
#include <new>
#include <string.h>
#include <sys/mman.h>

struct FrameRing {
    uint32_t mask;      // capacity - 1, the capacity a power of two
    // Frames written and read since the start; their difference is the fill. Each is
    // moved by one side only, and published with release so that the frames it covers
    // are seen by the other side before the count is.
    std::atomic<uint32_t> written;
    std::atomic<uint32_t> read;
    float *frames;      // 2 floats a frame
};

namespace {

// Copies count frames between the ring's storage, starting at frame index `at`
// (wrapping), and a flat run.
void copyIn(FrameRing *ring, uint32_t at, const float *from, uint32_t count)
{
    const uint32_t start = at & ring->mask;
    const uint32_t first = count < ring->mask + 1 - start ? count : ring->mask + 1 - start;
    memcpy(ring->frames + 2 * start, from, 2 * sizeof(float) * first);
    memcpy(ring->frames, from + 2 * first, 2 * sizeof(float) * (count - first));
}

void copyOut(const FrameRing *ring, uint32_t at, float *to, uint32_t count)
{
    const uint32_t start = at & ring->mask;
    const uint32_t first = count < ring->mask + 1 - start ? count : ring->mask + 1 - start;
    memcpy(to, ring->frames + 2 * start, 2 * sizeof(float) * first);
    memcpy(to + 2 * first, ring->frames, 2 * sizeof(float) * (count - first));
}

} // namespace

FrameRing *frame_ring_new(uint32_t frames)
{
    uint32_t capacity = 1;
    while (capacity < frames && capacity < (1u << 30))
        capacity <<= 1;
    FrameRing *ring = new (std::nothrow) FrameRing;
    if (!ring)
        return nullptr;
    // Mapped rather than taken from the heap: the pages go back to the system with the
    // ring, so a session of many jobs does not keep a heap grown around them.
    void *storage = mmap(nullptr, sizeof(float) * 2 * capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (storage == MAP_FAILED) {
        delete ring;
        return nullptr;
    }
    ring->frames = static_cast<float *>(storage);
    ring->mask = capacity - 1;
    ring->written = 0;
    ring->read = 0;
    return ring;
}

void frame_ring_free(FrameRing *ring)
{
    if (!ring)
        return;
    munmap(ring->frames, sizeof(float) * 2 * (ring->mask + 1));
    delete ring;
}

uint32_t frame_ring_fill(const FrameRing *ring)
{
    return ring->written.load(std::memory_order_acquire) - ring->read.load(std::memory_order_acquire);
}

uint32_t frame_ring_space(const FrameRing *ring)
{
    return ring->mask + 1 - frame_ring_fill(ring);
}

uint32_t frame_ring_write(FrameRing *ring, const float *frames, uint32_t count)
{
    const uint32_t written = ring->written.load(std::memory_order_relaxed);
    const uint32_t space = ring->mask + 1 - (written - ring->read.load(std::memory_order_acquire));
    const uint32_t n = count < space ? count : space;
    copyIn(ring, written, frames, n);
    ring->written.store(written + n, std::memory_order_release);
    return n;
}

uint32_t frame_ring_read(FrameRing *ring, float *frames, uint32_t count)
{
    const uint32_t read = ring->read.load(std::memory_order_relaxed);
    const uint32_t fill = ring->written.load(std::memory_order_acquire) - read;
    const uint32_t n = count < fill ? count : fill;
    copyOut(ring, read, frames, n);
    ring->read.store(read + n, std::memory_order_release);
    return n;
}
