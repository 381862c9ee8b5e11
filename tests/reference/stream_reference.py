#!/usr/bin/env python3
"""Independent Python model of the stream encoder and the conversion driver.

It is written from the documented behaviour only, never from the C++ sources, and
serves as an oracle: differential_test.py compares the stream WAV that
`vorlane-cli convert` writes with `convert_texts()` byte for byte.

Layout of this module, bottom-up:
  * waveform cycles, CRC-16 and the 24-bit ECC;
  * sample compression (`comp_size`, `compress`);
  * the encoder: frame count check (`announced_frames`) and frame generation
    (`StreamEncoder`);
  * the driver: command-text parser, source loaders and `convert_texts()`.

Run it directly to execute its self-test (`python3 stream_reference.py`).
"""

import struct
import sys
from array import array

# ---------------------------------------------------------------------------
# Small integer helpers (C semantics)
# ---------------------------------------------------------------------------

U32 = 0xFFFFFFFF

# The rates a sample is sent at: the lowest one read, and the one of the largest
# 16-bit rate code (0xFFFF); and the largest sample one send takes, in bytes.
RATE_MIN = 1000
RATE_MAX = 0xFFFF * 31250 // 16384
SAMPLE_MAX_BYTES = 306837824


def tdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def s16(v):
    """Value stored into a signed 16-bit variable."""
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def ceil_div(a, b):
    """Unsigned ceil(a/b) computed as (a + b - 1) / b in 32 bits."""
    return ((a + b - 1) & U32) // b


# ---------------------------------------------------------------------------
# Waveform cycles
# ---------------------------------------------------------------------------

CARRIER = (0, 23169, 32767, 23169, 0, -23169, -32767, -23169)


def _shape(x):
    if x > 0:
        return s16(32767 - tdiv((32767 - x) ** 2, 32767))
    if x < 0:
        return s16(tdiv((x + 32767) ** 2, 32767) - 32767)
    return 0


SHAPED_CARRIER = tuple(_shape(x) for x in CARRIER)
HIGH_FACTOR = 16
LOW_FACTOR = 4


def _cycle(bits, shaped):
    table = SHAPED_CARRIER if shaped else CARRIER
    factor = HIGH_FACTOR if bits & 1 else LOW_FACTOR
    k = 2 * ((bits >> 1) & 3)
    return tuple(tdiv(table[(k + j) % 8] * factor, 24) for j in range(8))


# CYCLES[shaped][symbol]: the eight samples of a cycle before transition smoothing.
CYCLES = tuple(tuple(_cycle(bits, shaped) for bits in range(8)) for shaped in (0, 1))

GAP_SYMBOL = 1            # phase 0, high, plain
START_MARK_SYMBOL = 5     # phase 2, high, plain
INFO_LEFT_SYMBOL = 0      # phase 0, low, shaped
INFO_RIGHT_SYMBOL = 1     # phase 0, high, shaped


def _smoothed(last_phase, phase):
    """Transitions whose step is split between the two neighbouring samples."""
    if phase == last_phase:
        return False
    return (last_phase & 1 and phase & 1) or phase == (last_phase + 1) % 4


SMOOTHED_TRANSITION = tuple(tuple(bool(_smoothed(a, b)) for b in range(4)) for a in range(4))


class ChannelWave:
    """One output channel: its 16-sample ring, last phase and output filter."""

    __slots__ = ("ring", "last_phase", "filter_state")

    def __init__(self):
        self.ring = [0] * 16
        self.last_phase = 0
        self.filter_state = 0

    def generate_cycle(self, half, bits, shaped):
        ring = self.ring
        start = 8 * half
        prev = start - 1 if start else 15
        phase = (bits >> 1) & 3
        cycle = CYCLES[shaped][bits]
        first = cycle[0]
        if SMOOTHED_TRANSITION[self.last_phase][phase]:
            p = ring[prev]
            d = tdiv(first - p, 3)
            first -= d
            ring[prev] = s16(p + d)
        ring[start] = s16(first)
        ring[start + 1:start + 8] = cycle[1:]
        self.last_phase = phase

    def average_start_mark(self, half):
        ring = self.ring
        start = 8 * half
        prev = start - 1 if start else 15
        a, b, c = ring[prev], ring[start], ring[start + 1]
        m = tdiv(a + b + c, 3)
        ring[prev] = s16(tdiv(a + m, 2))
        ring[start] = s16(tdiv(b + m, 2))
        ring[start + 1] = s16(tdiv(c + m, 2))

    def play_half(self, half):
        """Eight ring samples through the one-pole low-pass (7/8 new, 1/8 old).

        (57344 x + 8192 f) / 65536 and (7 x + f) / 8 truncate to the same value.
        """
        key = (tuple(self.ring[8 * half:8 * half + 8]), self.filter_state)
        played = _PLAYED.get(key)
        if played is None:
            f = key[1]
            played = []
            for x in key[0]:
                s = 7 * x + f
                f = s >> 3 if s >= 0 else -((-s) >> 3)
                played.append(f)
            if len(_PLAYED) > 100000:
                _PLAYED.clear()
            _PLAYED[key] = played
        self.filter_state = played[7]
        return played


# Filtered cycles by (ring half, filter state): long gaps repeat the same few.
_PLAYED = {}


# ---------------------------------------------------------------------------
# CRC-16 and ECC
# ---------------------------------------------------------------------------

def _crc_entry(i):
    r = i << 8
    for _ in range(8):
        r = ((r << 1) ^ 0x1021) if r & 0x8000 else (r << 1)
    return r & 0xFFFF


CRC_TABLE = tuple(_crc_entry(i) for i in range(256))


def crc16(data):
    r = 0xFFFF
    for x in data:
        r = CRC_TABLE[(r >> 8) ^ x] ^ ((r & 0xFF) << 8)
    return r


def _parity(v):
    return bin(v).count("1") & 1


def _ecc_entry(b):
    bit = [(b >> i) & 1 for i in range(8)]
    cp = (
        bit[0] ^ bit[2] ^ bit[4] ^ bit[6],
        bit[1] ^ bit[3] ^ bit[5] ^ bit[7],
        bit[0] ^ bit[1] ^ bit[4] ^ bit[5],
        bit[2] ^ bit[3] ^ bit[6] ^ bit[7],
        bit[0] ^ bit[1] ^ bit[2] ^ bit[3],
        bit[4] ^ bit[5] ^ bit[6] ^ bit[7],
    )
    value = sum(p << i for i, p in enumerate(cp))
    return value | (_parity(b) << 6)


ECC_TABLE = tuple(_ecc_entry(b) for b in range(256))


def ecc24(data):
    cp = la = lb = 0
    for i, x in enumerate(data):
        t = ECC_TABLE[x]
        cp ^= t
        if t & 0x40:
            la ^= i & 0xFF
            lb ^= ~i & 0xFF
    first = second = 0
    for k in range(4):          # la7 lb7 la6 lb6 la5 lb5 la4 lb4
        bit = 7 - k
        first = (first << 2) | (((la >> bit) & 1) << 1) | ((lb >> bit) & 1)
    for k in range(4):          # la3 lb3 ... la0 lb0
        bit = 3 - k
        second = (second << 2) | (((la >> bit) & 1) << 1) | ((lb >> bit) & 1)
    third = ((cp << 2) | 3) & 0xFF
    return (third << 16) | (second << 8) | first


# ---------------------------------------------------------------------------
# Sample compression
# ---------------------------------------------------------------------------

CHUNK_SAMPLES = 2048
MODE_PLAIN = 0
MODE_PREDICTED = 2
RAW_MODE_BITS = 0xE0


def read_reduced(src, n, bits, order):
    """The n samples of src as the compressor sees them: reduced to `bits` bits."""
    raw = struct.unpack_from(("<" if order == 0 else ">") + "%dh" % n, src, 0)
    if bits == 16:
        return list(raw)
    shift = 16 - bits
    return [v >> shift if v >= 0 else -((-v) >> shift) for v in raw]


def chunk_checksum(samples, bits):
    shift = 16 - bits
    return sum(s << shift for s in samples) & 0xFFFF


def _needed_widths(samples, predicted):
    """Smallest width w >= 1 with |v| < 2^(w-1) for every sample from the fourth on."""
    needed = [0] * len(samples)
    for i in range(3, len(samples)):
        v = samples[i]
        if predicted:
            v -= 2 * samples[i - 1] - samples[i - 2]
        needed[i] = abs(v).bit_length() + 1
    return needed


def _assign_widths(needed, bits, candidates):
    """Width per sample: first candidate (ascending) that holds the value, else bits."""
    choice = []
    for need in range(0, 20):
        fit = bits
        for w in candidates:
            if w != 0 and w >= need:
                fit = w
                break
        choice.append(fit)
    widths = [choice[min(n, 19)] for n in needed]
    widths[:3] = [bits] * min(3, len(widths))
    return widths


def _runs(widths):
    runs = []
    for w in widths:
        if runs and runs[-1][0] == w:
            runs[-1][1] += 1
        else:
            runs.append([w, 1])
    return runs


def _smooth(widths, bits):
    """Widens short runs whose width switches would cost more than they save."""
    runs = _runs(widths)
    for w in range(bits):
        changed = False
        last = len(runs) - 1
        for k, run in enumerate(runs):
            if run[0] != w:
                continue
            left = runs[k - 1][0] if k > 0 else 0
            right = runs[k + 1][0] if k < last else 0
            lo, hi = min(left, right), max(left, right)
            if hi <= w:
                continue
            target = lo if lo > w else hi
            cost = (target - w) * run[1]
            allowance = w + 2 + (1 if target == bits else 0)
            if left == right:
                allowance += lo + 2 + (1 if lo == bits else 0)
            if allowance >= cost:
                run[0] = target
                changed = True
        if changed:
            merged = []
            for run in runs:
                if merged and merged[-1][0] == run[0]:
                    merged[-1][1] += run[1]
                else:
                    merged.append(run)
            runs = merged
    out = []
    for w, length in runs:
        out.extend([w] * length)
    return out


def _pick_widths(widths, bits):
    counts = [0] * 16
    for w in widths:
        if w < 16:
            counts[w] += 1
    taken = [False] * bits
    picks = []
    for _ in range(4):
        best = -1
        for k in range(bits):
            if not taken[k] and (best < 0 or counts[k] > counts[best]):
                best = k
        taken[best] = True
        picks.append(best)
    return sorted(picks)


def _coded_bits(samples, widths, bits):
    """Exact bit length of a coded payload before the final byte fill."""
    full_min = -(1 << (bits - 1))
    total = 18
    c = widths[0]
    for s, w in zip(samples, widths):
        if w != c:
            total += c + (1 if c == bits else 0) + 2
            c = w
        total += w
        if w == bits and s == full_min:
            total += 1
    return total + c + (1 if c == bits else 0)


def _analyse(samples, bits, predicted):
    """One mode's analysis: (payload bits, width table, width map)."""
    needed = _needed_widths(samples, predicted)
    widths = _smooth(_assign_widths(needed, bits, range(1, bits)), bits)
    table = _pick_widths(widths, bits)
    widths = _smooth(_assign_widths(needed, bits, table), bits)
    return _coded_bits(samples, widths, bits), table, widths


def _choose_mode(samples, bits):
    """(mode, bits, table, widths), or None when the chunk goes raw."""
    plain = _analyse(samples, bits, False)
    predicted = _analyse(samples, bits, True)
    mode, (length, table, widths) = MODE_PLAIN, plain
    if predicted[0] < plain[0]:
        mode, (length, table, widths) = MODE_PREDICTED, predicted
    if length == 0 or length >= len(samples) * bits:
        return None
    return mode, length, table, widths


def _chunks(src, n, bits, order):
    samples = read_reduced(src, n, bits, order)
    if n == 0:
        yield []
    for i in range(0, n, CHUNK_SAMPLES):
        yield samples[i:i + CHUNK_SAMPLES]


def comp_size(src, n, bits, order=0):
    total = 0
    for chunk in _chunks(src, n, bits, order):
        choice = _choose_mode(chunk, bits) if chunk else None
        payload_bits = len(chunk) * bits if choice is None else choice[1]
        total += (payload_bits + 7) // 8 + 6
    return total & U32


class BitString:
    """Bits appended most significant first, packed into bytes at the end."""

    def __init__(self):
        self.parts = []

    def put(self, value, width):
        self.parts.append(format(value & ((1 << width) - 1), "0%db" % width))

    def to_bytes(self):
        bits = "".join(self.parts)
        bits += "0" * (-len(bits) % 8)
        return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def _coded_payload(samples, bits, predicted, table, widths):
    out = BitString()
    for w in table:
        out.put(w - 1, 4)
    out.put(3, 2)
    code = {w: i for i, w in enumerate(table)}
    full_min = -(1 << (bits - 1))
    c = bits
    s1 = s2 = 0
    for s, w in zip(samples, widths):
        if w != c:
            out.put(1 << (c - 1), c)
            if c == bits:
                out.put(1, 1)
            if w == bits:
                selector = 3
            else:
                selector = code[w]
                if c in code and c < w:
                    selector -= 1
            out.put(selector, 2)
            c = w
        r = s - (2 * s1 - s2) if (c < bits and predicted) else s
        out.put(r, c)
        if c == bits and r == full_min:
            out.put(0, 1)
        s2, s1 = s1, s
    out.put(1 << (c - 1), c)
    if c == bits:
        out.put(1, 1)
    return out.to_bytes()


def _raw_payload(samples, bits):
    out = BitString()
    for s in samples:
        out.put(s, bits)
    return out.to_bytes()


def compress(src, n, bits, order=0):
    """The compressed bytes of n 16-bit samples of src kept at `bits` bits."""
    out = bytearray()
    for chunk in _chunks(src, n, bits, order):
        count = len(chunk)
        choice = _choose_mode(chunk, bits) if chunk else None
        if choice is None:
            head = bytes(((count >> 8) | RAW_MODE_BITS, count & 0xFF))
            payload = _raw_payload(chunk, bits)
            length_field = 2 * count
        else:
            mode, _, table, widths = choice
            head = bytes(((mode << 5) | (count >> 8), count & 0xFF))
            payload = _coded_payload(chunk, bits, mode == MODE_PREDICTED, table, widths)
            length_field = len(payload)
        out += head
        out += struct.pack(">HH", length_field & 0xFFFF, chunk_checksum(chunk, bits))
        out += payload
    return bytes(out)


# ---------------------------------------------------------------------------
# Encoder: items, frame count
# ---------------------------------------------------------------------------

SAMPLE_PLAIN, SAMPLE_COMPRESSED, SAMPLE_ERASE, ALL_PLAIN, ALL_COMPRESSED, PATTERN = range(6)

STATUS_OK = 0
STATUS_BAD_TYPE = 1
STATUS_ALL_DATA_TOO_SMALL = 2
STATUS_BAD_COUNT = 3
STATUS_NUMBER_OUT_OF_RANGE = 4
STATUS_BITS_OUT_OF_RANGE = 5

MAX_ITEMS = 110
ALL_DATA_PREFIX = 16384
BLOCK_BYTES = 256
HEADER_BYTES = 32
BLOCK_MARKER = 0xA9

LEADER_GAP_CYCLES = 10000
SHORT_GAP_CYCLES = 35
TRAILER_GAP_CYCLES = 3000
SAMPLE_LONG_GAP_INTERVAL = 4094
SAMPLE_LONG_GAP_CYCLES = 1000
ALL_LONG_GAP_INTERVAL = 65536
ALL_LONG_GAP_CYCLES = 15000
COMPRESSED_CHUNK_COVERS = 4096

ITEM_SIGNATURE = bytes((0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53,
                        0x54, 0x45, 0x4D, 0x20, 0x46, 0x49, 0x4C, 0x45))
HEADER_MAGIC = bytes((0xB8, 0x33, 0x00, 0xFF))

# Kind byte of the last item; a following item sets bit 0 (adds 1 for all-data kinds).
KIND = {SAMPLE_PLAIN: 0x10, SAMPLE_COMPRESSED: 0x30, SAMPLE_ERASE: 0x10,
        ALL_PLAIN: 0x01, ALL_COMPRESSED: 0x03, PATTERN: 0x20}


class Item:
    """One encoder item as the driver fills it; its samples are always little-endian."""

    def __init__(self, kind, data=None, number=0, size=0, bits=0, rate=0):
        self.type = kind
        self.data = data if data is not None else b""
        self.number = number
        self.size = size
        self.bits = bits
        self.rate = rate

    def __repr__(self):
        return "Item(type=%d, number=%d, size=%d, bits=%d, rate=%d)" % (
            self.type, self.number, self.size, self.bits, self.rate)


def frames_for_blocks(n):
    """Leader gap, framed header block and n data blocks behind short gaps."""
    return 80392 + 3096 * n


def item_frames(item):
    """(status, frames) of one item as the frame count check sees it."""
    size = item.size
    t = item.type
    if t in (SAMPLE_PLAIN, SAMPLE_COMPRESSED, SAMPLE_ERASE) and item.number >= 100:
        return STATUS_NUMBER_OUT_OF_RANGE, 0
    if t == PATTERN and item.number >= 10:
        return STATUS_NUMBER_OUT_OF_RANGE, 0
    if t in (ALL_PLAIN, ALL_COMPRESSED) and size < ALL_DATA_PREFIX:
        return STATUS_ALL_DATA_TOO_SMALL, 0
    if t in (SAMPLE_COMPRESSED, ALL_COMPRESSED) and not 8 <= item.bits <= 16:
        return STATUS_BITS_OUT_OF_RANGE, 0
    long_gaps = ceil_div(size, SAMPLE_LONG_GAP_INTERVAL) * 7720
    if t == SAMPLE_PLAIN:
        return STATUS_OK, frames_for_blocks(ceil_div(size, 256)) + long_gaps
    if t == SAMPLE_COMPRESSED:
        length = comp_size(item.data, size // 2, item.bits)
        return STATUS_OK, frames_for_blocks(ceil_div(length, 256)) + long_gaps
    if t == SAMPLE_ERASE:
        return STATUS_OK, frames_for_blocks(0)
    blocks = ceil_div(size, 256)
    if t == ALL_PLAIN or (t == ALL_COMPRESSED and size == ALL_DATA_PREFIX):
        return STATUS_OK, frames_for_blocks(blocks) + ceil_div(blocks, 256) * 119720
    if t == ALL_COMPRESSED:
        length = comp_size(item.data[ALL_DATA_PREFIX:], (size - ALL_DATA_PREFIX) // 2,
                           item.bits)
        return STATUS_OK, (frames_for_blocks(ceil_div(length + ALL_DATA_PREFIX, 256))
                           + ceil_div(blocks, 256) * 119720)
    if t == PATTERN:
        return STATUS_OK, frames_for_blocks(11)
    return STATUS_BAD_TYPE, 0


def announced_frames(items):
    """(status, frame count) as the encoder's start reports them."""
    if len(items) == 0 or len(items) >= MAX_ITEMS:
        return STATUS_BAD_COUNT, 0
    total = 0
    for item in items:
        status, frames = item_frames(item)
        if status != STATUS_OK:
            return status, 0
        total += frames
    return STATUS_OK, (total + 24000) & U32


# ---------------------------------------------------------------------------
# Encoder: frame generation
# ---------------------------------------------------------------------------

GAP, START_MARK, CHANNEL_INFO, DATA, END_GAP, FINISHED = 0, 1, 2, 3, 4, -1


def block_groups(block):
    """The 6-bit data-cycle groups of one block: marker, bytes, ECC, CRC, zero fill."""
    value = BLOCK_MARKER
    nbits = 8
    value |= int.from_bytes(block, "little") << nbits
    nbits += 8 * len(block)
    if len(block) == BLOCK_BYTES:
        value |= ecc24(block) << nbits
        nbits += 24
    value |= crc16(block) << nbits
    nbits += 16
    # The generator pads whenever fewer than six bits are left, even none.
    return [(value >> (6 * i)) & 63 for i in range(nbits // 6 + 1)]


class PreparedItem:
    """An item as the encoder keeps it: the record plus its compressed buffer."""

    def __init__(self, item):
        self.type = item.type
        self.item = item
        self.compressed = None
        prefix = 0
        if item.type == SAMPLE_COMPRESSED:
            run, n = item.data, item.size // 2
        elif item.type == ALL_COMPRESSED and item.size == ALL_DATA_PREFIX:
            self.type = ALL_PLAIN
            n = 0
        elif item.type == ALL_COMPRESSED:
            prefix = ALL_DATA_PREFIX
            run, n = item.data[ALL_DATA_PREFIX:], (item.size - ALL_DATA_PREFIX) // 2
        else:
            n = 0
        if n:
            body = compress(run, n, item.bits)
            body += bytes(-len(body) % BLOCK_BYTES)
            self.compressed = item.data[:prefix] + body


class StreamEncoder:
    """Pull generator of stereo frames, eight per generator step."""

    def __init__(self, items):
        self.items = [PreparedItem(item) for item in items]
        self.channels = (ChannelWave(), ChannelWave())
        self.state = GAP
        self.counter = 0
        self.current = 0
        self.groups = []
        self.group_index = 0
        self.block = b""
        self.frames_ready = 0
        self._begin_item()
        self.ring_position = 0
        self._step()
        self.ring_position = 8
        self._step()
        self.ring_position = 0

    # -- item and block bookkeeping --------------------------------------------

    def _begin_item(self):
        prepared = self.items[self.current]
        item = prepared.item
        t = prepared.type
        header = bytearray(HEADER_BYTES)
        header[0:16] = ITEM_SIGNATURE
        header[16:20] = HEADER_MAGIC
        header[21] = item.number & 0xFF
        self.source = b""
        self.source_size = 0
        self.position = 0
        self.compressed_source = False
        self.chunk_cursor = 0
        self.long_gap_interval = 0
        self.long_gap_cycles = 0
        self.long_gaps_left = 0
        self.prefix_pending = 0
        if t in (SAMPLE_PLAIN, SAMPLE_COMPRESSED):
            if t == SAMPLE_PLAIN:
                self.source, self.source_size = item.data, item.size
            else:
                self._use_compressed(prepared)
                header[22] = item.bits & 0xFF
            header[24:28] = struct.pack("<I", item.size & U32)
            header[28:30] = b"\xff\xff"
            rate_code = ((item.rate * 16384) & U32) // 31250
            header[30:32] = struct.pack("<H", rate_code & 0xFFFF)
            self.long_gap_interval = SAMPLE_LONG_GAP_INTERVAL
            self.long_gap_cycles = SAMPLE_LONG_GAP_CYCLES
            self.long_gaps_left = ceil_div(item.size, SAMPLE_LONG_GAP_INTERVAL)
        elif t == SAMPLE_ERASE:
            header[28:30] = b"\xff\xff"
            header[30:32] = struct.pack("<H", 0x4000)
        elif t in (ALL_PLAIN, ALL_COMPRESSED):
            if t == ALL_PLAIN:
                self.source, self.source_size = item.data, item.size
                header[22] = 0xFF
            else:
                self._use_compressed(prepared)
                header[22] = item.bits & 0xFF
                self.prefix_pending = ALL_DATA_PREFIX
            header[21] = 0xFF
            header[23] = 0xFF
            header[24:28] = struct.pack("<I", item.size & U32)
            self.long_gap_interval = ALL_LONG_GAP_INTERVAL
            self.long_gap_cycles = ALL_LONG_GAP_CYCLES
            self.long_gaps_left = ceil_div(item.size, ALL_LONG_GAP_INTERVAL)
        elif t == PATTERN:
            self.source, self.source_size = item.data, item.size
            header[24:28] = struct.pack("<I", item.size & U32)
        kind = KIND[t]
        if self.current + 1 < len(self.items):
            kind = kind + 1 if t in (ALL_PLAIN, ALL_COMPRESSED) else kind | 1
        header[20] = kind
        self.block = bytes(header)
        self.state = GAP
        self.counter = LEADER_GAP_CYCLES

    def _use_compressed(self, prepared):
        self.compressed_source = True
        if prepared.compressed is not None:
            self.source = prepared.compressed
            self.source_size = len(prepared.compressed)

    def _source_byte(self, offset):
        return self.source[offset] if 0 <= offset < self.source_size else 0

    def _long_gap(self, length):
        """Cycles of the gap in front of the block at `position` holding `length` bytes."""
        if not self.compressed_source:
            interval = self.long_gap_interval
            if interval and self.position % interval == 0:
                return self.long_gap_cycles
            return SHORT_GAP_CYCLES
        if self.long_gaps_left == 0 or self.chunk_cursor >= self.position + length:
            return SHORT_GAP_CYCLES
        self.long_gaps_left -= 1
        covered = 0
        while True:
            if self.prefix_pending:
                self.chunk_cursor += self.prefix_pending
                covered += self.prefix_pending
                self.prefix_pending = 0
            else:
                at = self.chunk_cursor + 2
                payload = (self._source_byte(at) << 8) | self._source_byte(at + 1)
                self.chunk_cursor += 6 + payload
                covered += COMPRESSED_CHUNK_COVERS
            if self.chunk_cursor >= self.source_size or covered >= self.long_gap_interval:
                break
        return self.long_gap_cycles

    def _after_block(self):
        if self.position < self.source_size:
            length = min(BLOCK_BYTES, self.source_size - self.position)
            block = bytes(self.source[self.position:self.position + length])
            block += bytes(BLOCK_BYTES - length)
            self.block = block
            self.state = GAP
            self.counter = self._long_gap(length)
            self.position += length
            return
        self.current += 1
        if self.current < len(self.items):
            self._begin_item()
        else:
            self.state = END_GAP
            self.counter = TRAILER_GAP_CYCLES

    # -- one cycle -----------------------------------------------------------

    def _step(self):
        half = (self.ring_position // 8) ^ 1
        left, right = self.channels
        state = self.state
        if state == GAP or state == END_GAP:
            left.generate_cycle(half, GAP_SYMBOL, 0)
            right.generate_cycle(half, GAP_SYMBOL, 0)
            self.counter -= 1
            if self.counter == 0:
                if state == END_GAP:
                    self.state = FINISHED
                else:
                    self.state = START_MARK
                    self.groups = block_groups(self.block)
                    self.group_index = 0
        elif state == START_MARK:
            for channel in self.channels:
                channel.generate_cycle(half, START_MARK_SYMBOL, 0)
                channel.average_start_mark(half)
            self.state = CHANNEL_INFO
        elif state == CHANNEL_INFO:
            left.generate_cycle(half, INFO_LEFT_SYMBOL, 1)
            right.generate_cycle(half, INFO_RIGHT_SYMBOL, 1)
            self.state = DATA
        elif state == DATA:
            group = self.groups[self.group_index]
            self.group_index += 1
            left.generate_cycle(half, group & 7, 1)
            right.generate_cycle(half, group >> 3, 1)
            if self.group_index == len(self.groups):
                self._after_block()
        else:
            return
        self.frames_ready += 8

    def render(self, frame_limit):
        """Up to frame_limit stereo frames as interleaved signed 16-bit values."""
        out = array("h")
        left, right = self.channels
        pair = [0] * 16
        produced = 0
        while self.frames_ready > 0 and produced < frame_limit:
            half = self.ring_position // 8
            pair[0::2] = left.play_half(half)
            pair[1::2] = right.play_half(half)
            take = min(8, frame_limit - produced)
            out.extend(pair[:2 * take])
            produced += take
            self.frames_ready -= 8
            self.ring_position = (self.ring_position + 8) % 16
            self._step()
        return out


def encode(items):
    """(status, announced frame count, interleaved samples actually produced)."""
    status, frames = announced_frames(items)
    if status != STATUS_OK:
        return status, 0, None
    samples = StreamEncoder(items).render(frames)
    return STATUS_OK, frames, samples


# ---------------------------------------------------------------------------
# Driver: command texts
# ---------------------------------------------------------------------------

MAX_ACCEPTED = 100
PATTERN_BYTES = 2624
NUMBER_RANGES = {"s": (0, 99), "e": (0, 99), "p": (1, 10)}


def commandline_number(text, pos):
    """(value or -1, new position): digits until the value reaches 1000 or more."""
    value = -1
    while pos < len(text) and "0" <= text[pos] <= "9":
        value = (0 if value < 0 else value * 10) + ord(text[pos]) - 48
        pos += 1
        if value >= 1000:
            break
    return value, pos


def parse_text(text):
    """(letter, number, bits or None, path) of an accepted text, else None."""
    if not text or text[0] not in "aAeEpPsS":
        return None
    letter = text[0].lower()
    pos = 1
    number = 0
    if letter in NUMBER_RANGES:
        number, pos = commandline_number(text, pos)
        lo, hi = NUMBER_RANGES[letter]
        if number < 0 or not lo <= number <= hi:
            return None
    bits = None
    if letter in "sa" and pos < len(text) and text[pos] in "cC":
        pos += 1
        bits = 16
        if pos >= len(text) or text[pos] != ":":
            bits, pos = commandline_number(text, pos)
            if bits < 0 or not 8 <= bits <= 16:
                return None
    if pos >= len(text) or text[pos] != ":":
        return None
    return letter, number, bits, text[pos + 1:]


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def _le(data, offset, width):
    return int.from_bytes(data[offset:offset + width], "little")


def load_source_samples(path):
    """(16-bit little-endian mono samples, sample rate) of a source WAV, or None."""
    image = read_file(path)
    if image is None:
        return None
    size = len(image)
    if size <= 44 or image[0:4] != b"RIFF" or image[8:16] != b"WAVEfmt ":
        return None
    if _le(image, 20, 2) != 1:
        return None
    channels = _le(image, 22, 2)
    bits = _le(image, 34, 2)
    if channels not in (1, 2) or bits not in (16, 24):
        return None
    rate = _le(image, 24, 4)
    width = bits // 8
    offset = 12
    while True:
        length = _le(image, offset + 4, 4)
        if image[offset:offset + 4] == b"data":
            break
        offset += 8 + length
        if offset + 8 > size:
            return None
    if offset + 8 + length > size:
        return None
    frames = length // (channels * width)
    if frames < 2:
        return None
    if not RATE_MIN <= rate <= RATE_MAX or frames * 2 > SAMPLE_MAX_BYTES:
        return None
    start = offset + 8
    count = frames * channels
    if bits == 16:
        values = struct.unpack_from("<%dh" % count, image, start)
    else:
        values = [int.from_bytes(image[start + 3 * i:start + 3 * i + 3], "little", signed=True)
                  for i in range(count)]
    if channels == 1:
        mono = list(values)
    else:
        mono = [tdiv(values[i] + values[i + 1], 2) for i in range(0, count, 2)]
    if bits == 24:
        mono = [v >> 8 for v in mono]
    return struct.pack("<%dh" % frames, *[s16(v) for v in mono]), rate


def load_item(letter, number, bits, path):
    """The encoder item of one parsed text, or None when its source is refused."""
    if letter == "e":
        return Item(SAMPLE_ERASE, number=number)
    if letter == "s":
        loaded = load_source_samples(path)
        if loaded is None:
            return None
        data, rate = loaded
        kind = SAMPLE_PLAIN if bits is None else SAMPLE_COMPRESSED
        return Item(kind, data, number, len(data), bits or 0, rate)
    data = read_file(path)
    if data is None:
        return None
    if letter == "a":
        kind = ALL_PLAIN if bits is None else ALL_COMPRESSED
        return Item(kind, data, 0, len(data), bits or 0)
    if len(data) != PATTERN_BYTES:
        return None
    return Item(PATTERN, data, number - 1, PATTERN_BYTES)


def items_from_texts(texts):
    items = []
    for text in texts:
        parsed = parse_text(text)
        if parsed is None:
            continue
        item = load_item(*parsed)
        if item is None:
            continue
        items.append(item)
        if len(items) == MAX_ACCEPTED:
            break
    return items


def wav_header(frames):
    data_bytes = (frames * 4) & U32
    return (b"RIFF" + struct.pack("<I", (data_bytes + 36) & U32) + b"WAVEfmt "
            + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16)
            + b"data" + struct.pack("<I", data_bytes))


def convert_texts(texts):
    """(exit code, stream WAV bytes or None) of `convert` on these texts: 0 written, 5
    written without some texts, 1 not written."""
    if not texts:
        return 1, None
    items = items_from_texts(texts)
    if not items:
        return 1, None
    status, frames, samples = encode(items)
    if status != STATUS_OK:
        return 1, None
    produced = len(samples) // 2
    if produced < frames:
        # Past the end the caller's two variables keep the last frame.
        last = samples[-2:]
        samples.extend(last * (frames - produced))
    if sys.byteorder != "little":
        samples.byteswap()
    # Every text becomes one item or is left out.
    return (5 if len(items) < len(texts) else 0), wav_header(frames) + samples.tobytes()


# ---------------------------------------------------------------------------
# Self-test on the documented numeric examples
# ---------------------------------------------------------------------------

def _check(condition, what):
    if not condition:
        raise AssertionError(what)


def _self_test_primitives():
    import binascii
    import random
    _check(SHAPED_CARRIER == (0, 29956, 32767, 29956, 0, -29956, -32767, -29956), "shaped table")
    _check(CYCLES[0][0] == (0, 3861, 5461, 3861, 0, -3861, -5461, -3861), "low plain cycle")
    _check(CYCLES[0][1] == (0, 15446, 21844, 15446, 0, -15446, -21844, -15446), "high plain cycle")
    _check(CYCLES[1][0] == (0, 4992, 5461, 4992, 0, -4992, -5461, -4992), "low shaped cycle")
    _check(CYCLES[1][1] == (0, 19970, 21844, 19970, 0, -19970, -21844, -19970), "high shaped cycle")
    _check(ECC_TABLE[:8] == (0x00, 0x55, 0x56, 0x03, 0x59, 0x0C, 0x0F, 0x5A), "ECC table head")
    _check(CRC_TABLE[1] == 0x1021 and CRC_TABLE[255] == 0x1EF0, "CRC table")
    _check(crc16(b"123456789") == 0x29B1, "CRC of 123456789")
    _check(crc16(bytes(256)) == 0x41E8, "CRC of 256 zeros")
    rng = random.Random(7)
    for _ in range(50):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(300)))
        _check(crc16(data) == binascii.crc_hqx(data, 0xFFFF), "CRC against crc_hqx")
    _check(ecc24(bytes(256)) == 0x030000, "ECC of 256 zeros")

    channel = ChannelWave()
    channel.generate_cycle(0, 2, 0)
    _check(channel.ring[0] == 3641 and channel.ring[15] == 1820, "smoothed first transition")
    _check(channel.ring[1:8] == [3861, 0, -3861, -5461, -3861, 0, 3861], "rest of first cycle")
    gap = ChannelWave()
    gap.generate_cycle(1, GAP_SYMBOL, 0)
    gap.generate_cycle(0, GAP_SYMBOL, 0)
    before = gap.ring[15]
    gap.generate_cycle(1, GAP_SYMBOL, 0)
    _check(gap.ring[8:16] == list(CYCLES[0][1]) and gap.ring[7] == CYCLES[0][1][7]
           and before == CYCLES[0][1][7], "gap after gap")


def _self_test_compression():
    import random
    zeros = bytes(4096)
    packed = compress(zeros, 2048, 16)
    _check(len(packed) == 273 and comp_size(zeros, 2048, 16) == 273, "273-byte zero chunk")
    _check(packed[:6] == bytes((0x08, 0x00, 0x01, 0x0B, 0x00, 0x00)), "zero chunk header")
    _check(packed[6:9] == bytes((0xF0, 0x12, 0xC0)), "zero chunk payload start")

    ramp = [3 * i for i in range(3000)]
    little = struct.pack("<3000h", *ramp)
    big = struct.pack(">3000h", *ramp)
    packed = compress(little, 3000, 16)
    _check(packed == compress(big, 3000, 16, 1), "byte order does not change the result")
    _check(len(packed) == comp_size(little, 3000, 16), "ramp size")
    _check(packed[0] == 0x48, "first ramp chunk coded with prediction")
    second = 6 + ((packed[2] << 8) | packed[3])
    _check(packed[second] == 0x43 and packed[second + 1] == 952 & 0xFF,
           "second ramp chunk coded with prediction")

    rng = random.Random(1)
    noise = struct.pack("<2000h", *[rng.randrange(-32768, 32768) for _ in range(2000)])
    packed = compress(noise, 2000, 16)
    _check(len(packed) == 4006 and packed[:4] == bytes((0xE7, 0xD0, 0x0F, 0xA0)), "raw noise")
    _check(compress(b"", 0, 16) == bytes((0xE0, 0, 0, 0, 0, 0)) and comp_size(b"", 0, 12) == 6,
           "empty run")
    _check(read_reduced(struct.pack("<2h", -1, -256), 2, 8, 0) == [0, -1], "reduction at 8 bits")
    _check(chunk_checksum([-1], 8) == 0xFF00, "checksum of a reduced -256")

    # Full-width escapes: a minimum sample is followed by a 0 bit, and every
    # chunk size matches the size computation.
    for bits in range(8, 17):
        values = [rng.choice((-32768, 0, 5, -7, 32767, rng.randrange(-40, 40)))
                  for _ in range(1500)]
        src = struct.pack("<1500h", *values)
        _check(len(compress(src, 1500, bits)) == comp_size(src, 1500, bits),
               "compressed size at %d bits" % bits)


def _self_test_encoder():
    erase = Item(SAMPLE_ERASE, number=7)
    status, frames, samples = encode([erase])
    _check(status == STATUS_OK and frames == 104392 and len(samples) == 2 * 104392,
           "erase frame count")
    _check(all(samples[2 * i] == samples[2 * i + 1] for i in range(16)), "first 16 frames equal")
    result, wav = convert_texts(["e7:"])
    _check(result == 0 and len(wav) == 44 + 104392 * 4, "erase stream size")
    _check(struct.unpack_from("<I", wav, 4)[0] == 417604
           and struct.unpack_from("<I", wav, 40)[0] == 417568, "erase stream size fields")

    enc = StreamEncoder([erase])
    header = enc.block
    _check(header == ITEM_SIGNATURE + bytes((0xB8, 0x33, 0x00, 0xFF, 0x10, 7, 0, 0, 0, 0, 0, 0,
                                             0xFF, 0xFF, 0x00, 0x40)), "erase header")
    _check(len(block_groups(header)) == 47 and len(block_groups(bytes(256))) == 350,
           "groups per block")

    pattern = Item(PATTERN, bytes(PATTERN_BYTES), 3, PATTERN_BYTES)
    status, frames, samples = encode([pattern])
    _check(frames == 138448 and len(samples) == 2 * frames, "pattern frame count is exact")
    plain = Item(SAMPLE_PLAIN, bytes(4095), 1, 4095, rate=44100)
    status, frames, samples = encode([plain])
    _check(frames == 169368 and len(samples) < 2 * frames, "plain 4095 bytes is an upper bound")
    image = bytes(ALL_DATA_PREFIX)
    _check(announced_frames([Item(ALL_PLAIN, image, size=len(image))])
           == announced_frames([Item(ALL_COMPRESSED, image, size=len(image), bits=16)]),
           "16384-byte compressed image counted as plain")
    prepared = StreamEncoder([Item(ALL_COMPRESSED, image, size=len(image), bits=16),
                              Item(SAMPLE_ERASE, number=1)])
    _check(prepared.block[20] == 0x02 and prepared.block[22] == 0xFF, "image sent as plain")
    _check(announced_frames([erase] * 110)[0] == STATUS_BAD_COUNT
           and announced_frames([erase] * 109)[0] == STATUS_OK, "item count bounds")
    _check(announced_frames([Item(SAMPLE_ERASE, number=100)])[0] == STATUS_NUMBER_OUT_OF_RANGE,
           "slot 100")
    _check(announced_frames([Item(PATTERN, number=10)])[0] == STATUS_NUMBER_OUT_OF_RANGE,
           "pattern 10")
    _check(announced_frames([Item(SAMPLE_COMPRESSED, b"\0\0", 0, 2, 17)])[0]
           == STATUS_BITS_OUT_OF_RANGE, "17 bits")
    _check(announced_frames([Item(SAMPLE_PLAIN, b"\0\0", 0, 2, 17)])[0] == STATUS_OK,
           "bits ignored when plain")
    _check(announced_frames([Item(ALL_PLAIN, bytes(16383), size=16383)])[0]
           == STATUS_ALL_DATA_TOO_SMALL, "image too small")
    two = StreamEncoder([Item(SAMPLE_ERASE, number=1), Item(SAMPLE_ERASE, number=2)])
    _check(two.block[20] == 0x11, "follow mark")
    rated = StreamEncoder([Item(SAMPLE_PLAIN, bytes(4), 0, 4, rate=44100)])
    _check(struct.unpack_from("<H", rated.block, 30)[0] == 23121, "rate code of 44100 Hz")


def _self_test_parser():
    _check(parse_text("s5c16:/tmp/a.wav") == ("s", 5, 16, "/tmp/a.wav"), "s5c16")
    _check(parse_text("S5C:/tmp/a.wav") == ("s", 5, 16, "/tmp/a.wav"), "S5C")
    _check(parse_text("s5c8:x") == ("s", 5, 8, "x"), "s5c8")
    for text in ("s5c17:x", "s5c7:x", "s5cx:x", "s100:x", "p0:x", "e3", "a5:x", "x1:y", ""):
        _check(parse_text(text) is None, "rejected " + repr(text))
    _check(parse_text("p10:x") == ("p", 10, None, "x"), "p10")
    _check(parse_text("e3:anything")[:2] == ("e", 3), "erase with text")
    _check(parse_text("a:x") == ("a", 0, None, "x") and parse_text("ac:x") == ("a", 0, 16, "x"),
           "all data")
    _check(parse_text("s0099c0016:x") == ("s", 99, 16, "x"), "leading zeros")
    _check(convert_texts([]) == (1, None), "no texts")


def self_test():
    _self_test_primitives()
    _self_test_compression()
    _self_test_encoder()
    _self_test_parser()


if __name__ == "__main__":
    self_test()
    print("stream reference self-test: 1 passed, 0 failed")
