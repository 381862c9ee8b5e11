#!/usr/bin/env python3
"""Independent Python model of the WAV library's frame path and the pre-processors.

It is written from the documented behaviour only, never from the C++ sources, and
serves as an oracle: prepare_differential_test.py compares the file that
`vorlane-cli prepare MODE IN.wav OUT.wav` writes with `prepare()` byte for byte.

Where the documented behaviour leaves a fault open, the model follows the tool's
sound choices:
  * an input declaring no channel (also a data chunk met before any format
    chunk) or more than 32 channels is refused;
  * a data chunk whose remaining bytes do not hold one whole frame ends the
    data there (channels x whole bytes per sample, checked before the sample
    width is);
  * a frame read that fails before that end (the file ends inside the data, or
    the width is not 8, 16 or 24 bits) fails the whole conversion: no file;
  * an input at a rate the sampler does not take, below 1000 Hz or above the
    rate of the header's largest rate code (124998 Hz), is refused: no file.

The output is always plain PCM (format tag 1, 44-byte header), also for an
extensible input: the converter reads no other, so an extensible output could
never be sent.

`wav_library_takes()` tells the inputs that the WAV library reads (the header
walk succeeds with 1 to 32 channels of 8, 16 or 24 bits). Every other input is
read by the general sound-file reader instead, whose result this model does not
predict: the tool may refuse it or write a plain mono 16-bit PCM file.

Run it directly to execute its self-test (`python3 prepare_reference.py`).
"""

import struct
import sys

U32 = 0xFFFFFFFF
MAX_CHANNELS = 32
FORMAT_PCM = 1
FORMAT_EXTENSIBLE = 0xFFFE
RATE_MIN = 1000
RATE_MAX = 0xFFFF * 31250 // 16384

# Result codes of the WAV library that the model distinguishes.
OK = 0
BROKEN_CHUNK_ID = 5
BROKEN_CHUNK_SIZE = 6
BROKEN_CHUNK_DATA = 7
BROKEN_FORMAT_ID = 8
INVALID_FORMAT_ID = 9
INVALID_AUDIO_FORMAT = 11
UNSUPPORTED_BITS = 19
NO_DATA_CHUNK = 22

# Format chunk fields: (offset, width, name, result code when it cannot be read).
FORMAT_FIELDS = (
    (0, 2, "audio_format", 10),
    (2, 2, "channels", 13),
    (4, 4, "sample_rate", 14),
    (8, 4, "byte_rate", 15),
    (12, 2, "block_align", 17),
    (14, 2, "bits", 18),
)


class ByteStream:
    """A file image read byte by byte; reading past the end sets the end flag."""

    def __init__(self, image):
        self.image = image
        self.pos = 0
        self.ended = False

    def read(self, n):
        """n bytes, or None when the image ends first (the bytes there are consumed)."""
        if self.pos + n > len(self.image):
            self.pos = len(self.image)
            self.ended = True
            return None
        chunk = self.image[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def skip(self, n):
        return self.read(n) is not None


class Format:
    def __init__(self):
        self.audio_format = 0
        self.channels = 0
        self.sample_rate = 0
        self.byte_rate = 0
        self.block_align = 0
        self.bits = 0


def read_info(image):
    """(result code, Format, stream positioned at the first sample, data byte count)."""
    stream = ByteStream(image)
    fmt = Format()
    while True:
        ident = stream.read(4)
        if ident is None:
            return (NO_DATA_CHUNK if stream.ended else BROKEN_CHUNK_ID), fmt, stream, 0
        size = stream.read(4)
        if size is None:
            return BROKEN_CHUNK_SIZE, fmt, stream, 0
        size = struct.unpack("<I", size)[0]
        if ident == b"RIFF":
            form = stream.read(4)
            if form is None:
                return BROKEN_FORMAT_ID, fmt, stream, 0
            if form != b"WAVE":
                return INVALID_FORMAT_ID, fmt, stream, 0
        elif ident == b"data":
            return OK, fmt, stream, size
        elif ident == b"fmt ":
            code = _read_format_fields(stream, fmt, size)
            if fmt.audio_format not in (FORMAT_PCM, FORMAT_EXTENSIBLE):
                return INVALID_AUDIO_FORMAT, fmt, stream, 0
            if code != OK:
                return code, fmt, stream, 0
        elif not stream.skip(size):
            return BROKEN_CHUNK_DATA, fmt, stream, 0


def _read_format_fields(stream, fmt, size):
    """Reads the fields that start inside the chunk, each whole, then skips the rest."""
    for offset, width, name, failure in FORMAT_FIELDS:
        if offset >= size:
            continue
        raw = stream.read(width)
        if raw is None:
            return failure
        setattr(fmt, name, int.from_bytes(raw, "little"))
    if size > 16 and not stream.skip(size - 16):
        return BROKEN_CHUNK_DATA
    return OK


class ReadFailed(Exception):
    """A frame read failed before the end of the data."""


SAMPLE_VALUE = {
    8: lambda b: b[0] / 255.0,
    16: lambda b: ((b[1] * 256 + b[0]) ^ 0x8000) / 65535.0,
    24: lambda b: ((b[2] * 65536 + b[1] * 256 + b[0]) ^ 0x800000) / 16777215.0,
}


def first_channel_values(fmt, stream, count):
    """The normalised first-channel value of every whole frame of the data chunk."""
    width = fmt.bits // 8
    frame_bytes = fmt.channels * width
    convert = SAMPLE_VALUE.get(fmt.bits)
    values = []
    while count != 0 and count >= frame_bytes:
        if convert is None:
            raise ReadFailed("unsupported width")
        frame = stream.read(frame_bytes)
        if frame is None:
            raise ReadFailed("file ends inside the data")
        values.append(convert(frame[:width]))
        count -= frame_bytes
    return values


def sample16(value):
    """A normalised value as the 16-bit writer stores it."""
    return max(-32768, min(32767, int(65535.0 * value - 32768.0)))


def default_values(values):
    return values


def time_comp_values(values, group):
    """One mean per group of frames; frames past the end count as the zero line 0.5."""
    out = []
    for start in range(0, len(values), group):
        terms = values[start:start + group]
        terms += [0.5] * (group - len(terms))
        total = terms[0]
        for term in terms[1:]:
            total += term
        out.append(total / float(group))
    return out


MODES = {
    "default": default_values,
    "x2": lambda values: time_comp_values(values, 2),
    "x4": lambda values: time_comp_values(values, 4),
}


def output_header(sample_rate, data_bytes):
    """The mono 16-bit PCM header the writer leaves; the sizes stay 0 when no frame came."""
    fmt = struct.pack("<HHIIHH", FORMAT_PCM, 1, sample_rate, (sample_rate * 2) & U32, 2, 16)
    riff_size = (data_bytes + 36) & U32 if data_bytes else 0
    return (b"RIFF" + struct.pack("<I", riff_size) + b"WAVE" + b"fmt "
            + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_bytes & U32))


def wav_library_takes(image):
    """Whether the WAV library reads this input (and so prepare() predicts the tool)."""
    if image is None:
        return False
    code, fmt, _, _ = read_info(image)
    return code == OK and 1 <= fmt.channels <= MAX_CHANNELS and fmt.bits in SAMPLE_VALUE


def prepare(mode, image):
    """(exit status of `vorlane-cli prepare`, output file bytes or None)."""
    if image is None:
        return 1, None
    code, fmt, stream, count = read_info(image)
    if code != OK or not 1 <= fmt.channels <= MAX_CHANNELS:
        return 1, None
    if not RATE_MIN <= fmt.sample_rate <= RATE_MAX:
        return 1, None
    try:
        values = first_channel_values(fmt, stream, count)
    except ReadFailed:
        return 1, None
    samples = [sample16(v) for v in MODES[mode](values)]
    body = struct.pack("<%dh" % len(samples), *samples)
    return 0, output_header(fmt.sample_rate, len(body)) + body


# ---------------------------------------------------------------------------
# Self-test on the documented numeric examples
# ---------------------------------------------------------------------------

def _check(condition, what):
    if not condition:
        raise AssertionError(what)


def _wav(fmt_tag, channels, rate, bits, body):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " + struct.pack("<I", 16)
            + fmt + b"data" + struct.pack("<I", len(body)) + body)


def _samples(out):
    return list(struct.unpack_from("<%dh" % ((len(out) - 44) // 2), out, 44))


def self_test():
    for s in range(-32768, 32768):
        raw = struct.pack("<h", s)
        _check(sample16(SAMPLE_VALUE[16](raw)) == s, "16-bit round trip of %d" % s)
    eight = [sample16(SAMPLE_VALUE[8](bytes((b,)))) for b in (0, 127, 128, 255)]
    _check(eight == [-32768, -129, 128, 32767], "8-bit to 16-bit")
    _check([sample16(0.5), sample16(1.5), sample16(-0.5)] == [0, 32767, -32768], "write clamps")
    t24 = [sample16(SAMPLE_VALUE[24]((v & 0xFFFFFF).to_bytes(3, "little")))
           for v in (-256, -1, 255, 8388607, 256)]
    _check(t24 == [-1, 0, 0, 32767, 0], "24-bit to 16-bit")

    stereo = _wav(1, 2, 44100, 16, struct.pack("<4h", 5, 9, -7, 11))
    code, out = prepare("default", stereo)
    _check(code == 0 and _samples(out) == [5, -7], "default keeps the left channel")
    _check(out[:44] == b"RIFF" + struct.pack("<I", 40) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, 44100, 88200, 2, 16) + b"data" + struct.pack("<I", 4),
        "mono 16-bit header")
    pairs = _wav(1, 1, 8000, 16, struct.pack("<9h", 100, 300, 0, 1, -1, -2, 7, 7, 1000))
    code, out = prepare("x2", pairs)
    _check(_samples(out) == [200, 0, -1, 7, 499], "x2 means")
    _check(struct.unpack_from("<I", out, 24)[0] == 8000, "rate kept")
    for rate, status in ((999, 1), (1000, 0), (124998, 0), (124999, 1), (192000, 1)):
        _check(prepare("default", _wav(1, 1, rate, 16, bytes(4)))[0] == status, "rate %d" % rate)
    code, out = prepare("x4", pairs)
    _check(len(_samples(out)) == 3, "x4 on 4k+1 frames")
    code, out = prepare("default", _wav(1, 1, 44100, 16, b""))
    _check(out == output_header(44100, 0) and len(out) == 44 and out[4:8] == bytes(4),
           "empty data")
    code, out = prepare("default", _wav(FORMAT_EXTENSIBLE, 2, 44100, 24, bytes(12)))
    _check(code == 0 and out[:44] == output_header(44100, 4)[:44], "extensible gives plain PCM")
    _check(not wav_library_takes(_wav(3, 1, 44100, 32, bytes(8))), "float not the library's")
    _check(not wav_library_takes(_wav(1, 1, 44100, 32, bytes(8))), "32 bits not the library's")
    _check(read_info(b"RIFF\0\0\0\0WAVX")[0] == INVALID_FORMAT_ID, "form type")
    _check(read_info(b"RIFF\0\0\0\0WAVEfmt ")[0] == BROKEN_CHUNK_SIZE, "chunk size")
    _check(read_info(b"RIFF\0\0\0\0WAVE")[0] == NO_DATA_CHUNK, "no data chunk")


if __name__ == "__main__":
    self_test()
    print("prepare reference self-test: 1 passed, 0 failed")
