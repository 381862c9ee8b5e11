#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: small valid files and the usual ways of breaking
them. The seeds that are ordinary files go into fuzz/corpus/<target>/, where files found
by fuzzing are kept beside them under names that start with "regress-"; this script
leaves those alone. The seeds that hold the signal's own data (the receiver's item
blocks) are never committed: with --generated DIR they are written into DIR/<target>/,
a folder of the build tree, each time the fuzzers run."""
import argparse
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PCM_SUBFORMAT = bytes([0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def chunk(tag, body, size=None):
    return tag + struct.pack("<I", len(body) if size is None else size) + body


def fmt(channels, rate, bits, tag=1, extensible=False, size=None):
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate,
                       rate * channels * bits // 8, channels * bits // 8, bits)
    if extensible:
        body += struct.pack("<HHI", 22, bits, 0) + PCM_SUBFORMAT
    return chunk(b"fmt ", body, size)


def samples(bits, count, seed):
    rnd = random.Random(seed)
    out = bytearray()
    for i in range(count):
        if bits == 8:
            out.append(rnd.randrange(256))
        else:
            value = int((1 << (bits - 2)) * ((i % 16) - 8) / 8) + rnd.randrange(-64, 64)
            out += value.to_bytes(bits // 8, "little", signed=True)
    return bytes(out)


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def wav(channels, bits, frames, rate=22050, extensible=False, seed=1):
    return riff(fmt(channels, rate, bits, extensible=extensible),
                chunk(b"data", samples(bits, frames * channels, seed)))


def wav_files():
    """Valid and broken WAV files, for every target that reads one."""
    data16 = samples(16, 24, 7)
    return {
        "pcm8-mono": wav(1, 8, 20),
        "pcm16-stereo": wav(2, 16, 12),
        "pcm24-mono": wav(1, 24, 16),
        "pcm24-stereo": wav(2, 24, 8),
        "extensible16-stereo": wav(2, 16, 10, extensible=True),
        "list-before-data": riff(fmt(1, 8000, 16), chunk(b"LIST", b"INFOISFT\x05\x00\x00\x00abc\x00\x00"),
                                 chunk(b"data", data16)),
        "odd-chunk-before-data": riff(fmt(1, 8000, 16), chunk(b"junk", b"xyz"), chunk(b"data", data16)),
        "data-cut-short": riff(fmt(2, 8000, 16), chunk(b"data", data16, size=4000)),
        "partial-last-frame": riff(fmt(2, 8000, 24), chunk(b"data", samples(24, 9, 3))),
        "no-data-chunk": riff(fmt(1, 8000, 16)),
        "data-before-fmt": riff(chunk(b"data", data16), fmt(1, 8000, 16)),
        "format-cut-short": riff(fmt(1, 8000, 16))[:30],
        "float32": riff(fmt(1, 8000, 32, tag=3), chunk(b"data", bytes(32))),
        "pcm32": riff(fmt(1, 8000, 32), chunk(b"data", bytes(32))),
        "zero-channels": riff(fmt(0, 8000, 16), chunk(b"data", data16)),
        "33-channels": riff(fmt(33, 8000, 16), chunk(b"data", data16)),
        "chunk-size-4gib": riff(fmt(1, 8000, 16), chunk(b"LIST", b"ab", size=0xFFFFFFFF)),
        "riff-only": b"RIFF\x04\x00\x00\x00WAVE",
        "not-wave": b"RIFF\x04\x00\x00\x00AVI ",
        "empty": b"",
    }


def command_texts():
    return {
        "sample": b"s0:w",
        "sample-compressed": b"s12c:w\ns13c8:m",
        "every-type": b"s1:w\ne2:\np3:p\na:a\nac12:a\nS99C16:m\nE0:\nP10:p",
        "refused": b"x1:w\ns100:w\ns:w\ns1c7:w\ns1c17:w\np0:p\np11:p\ns1w\ne1\ns1:missing\np1:w\na:",
        "long-numbers": b"s0000000001:w\ns99999:w\ns1c0000016:w\nac:a",
        "empty-lines": b"\n\ne5:\n\n",
    }


def kits():
    """Kit files: a whole one, each way of writing a slot, and the usual ways of breaking one."""
    return {
        "whole": b'# a kit\n[fit]\nmode = "x2"\nchannel = "mix"\ntrim = -60\nnormalize = -1.5\nrate = 22050\n'
                 b'\n[slots]\n10 = "drums/kick 01.wav"\n11 = { file = "snare.flac", normalize = -3, rate = 16000 }\n'
                 b'12 = ""\n[slots.13]\nfile = \'\'\'hat\nopen.wav\'\'\'\nchannel = "second"\n',
        "dotted-keys": b'slots.1 = "a.wav"\nslots.2.file = "b.wav"\nslots.2.trim = -40\nfit.rate = 8000\n',
        "strings": b'[slots]\n1 = "a\\u00e9\\"b.wav"\n2 = \'c\\d.wav\'\n3 = """\\\n   e.wav"""\n',
        "bad-values": b'[fit]\ntrim = nan\nnormalize = inf\nrate = 22050.5\nmode = "x3"\n[slots]\n100 = "a.wav"\n',
        "not-a-kit": b'[slot]\n1 = 5\n[[fit]]\nx = [1, [2, {a = 3}]]\n',
        "deep": b"[slots]\n" + b".".join([b"a"] * 40) + b" = 1\n",
        "syntax-error": b'[slots\n10 = "kick.wav\n',
    }


def stream_comp_runs():
    """First byte: bit width 8 + b % 9, byte order from bit 7; then 16-bit samples."""
    rnd = random.Random(5)

    def run(selector, values, order="<"):
        return bytes([selector]) + struct.pack(order + "%dh" % len(values), *values)

    ramp = [(i * 29) % 65536 - 32768 for i in range(2049)]
    return {
        "silence-16": run(8, [0] * 300),
        "ramp-two-chunks-16": run(8, ramp),
        "noise-12": run(4, [rnd.randrange(-32768, 32768) for _ in range(200)]),
        "square-8-big-endian": run(0x80, [20000 if i // 8 % 2 else -20000 for i in range(256)], ">"),
        "extremes-16": run(8, [-32768, 32767, -32768, 0, -1, 1, -32768] * 20),
        "quiet-noise-10": run(2, [rnd.randrange(-40, 40) for _ in range(300)]),
        "empty": b"\x08",
    }


# Item headers and blocks as the demodulator hands them to the receiver's assembly: the
# fuzz target reads a flag byte (bit 0 header, bits 1..2 state) before each block.
ITEM_SIGNATURE = bytes([0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53,
                        0x54, 0x45, 0x4D, 0x20, 0x46, 0x49, 0x4C, 0x45, 0xB8, 0x33, 0x00, 0xFF])


def item_header(kind, number, size, bits=0, rate=44100, all_data=False):
    code = (rate * 16384 // 31250) & 0xFFFF
    mark = b"\xff\xff" if kind & 0xF0 in (0x10, 0x30) else b"\x00\x00"
    if kind == 0x10 and size == 0:
        code = 0x4000
    return (ITEM_SIGNATURE + bytes([kind, 0xFF if all_data else number, bits, 0xFF if all_data else 0])
            + struct.pack("<I", size) + mark + struct.pack("<H", code if kind & 0xF0 in (0x10, 0x30) else 0))


def header_block(header, state=0):
    return bytes([1 | state << 1]) + header


def data_blocks(payload, state=0):
    out = b""
    for at in range(0, len(payload), 256):
        out += bytes([state << 1]) + payload[at:at + 256].ljust(256, b"\0")
    return out


def raw_chunk(values):
    """A chunk as the compressor writes one that does not pay to code: 16-bit samples."""
    count = len(values)
    checksum = sum(v & 0xFFFF for v in values) & 0xFFFF
    return (bytes([0xE0 | count >> 8, count & 0xFF]) + struct.pack(">HH", 2 * count, checksum)
            + b"".join(struct.pack(">h", v) for v in values))


def receiver_blocks():
    """Block runs (first byte 1), real in form and crafted."""
    rnd = random.Random(9)
    pattern = bytes(rnd.randrange(256) for _ in range(2624))
    sample = bytes(rnd.randrange(256) for _ in range(1000))
    noise = [rnd.randrange(-32768, 32768) for _ in range(700)]
    blocks = {
        "blocks-pattern": header_block(item_header(0x20, 2, 2624)) + data_blocks(pattern),
        "blocks-plain-sample": header_block(item_header(0x10, 5, 1000)) + data_blocks(sample),
        "blocks-compressed-sample": header_block(item_header(0x30, 6, 1400, 16)) + data_blocks(raw_chunk(noise)),
        "blocks-erase-then-pattern": (header_block(item_header(0x11, 7, 0)) + header_block(item_header(0x20, 0, 2624))
                                      + data_blocks(pattern)),
        "blocks-huge-size": header_block(item_header(0x10, 1, 0xFFFFFFFF)) + data_blocks(sample[:256]),
        "blocks-huge-compressed": header_block(item_header(0x30, 1, 0xFFFFFFFF, 16)) + data_blocks(raw_chunk(noise)),
        "blocks-all-data-huge": header_block(item_header(0x03, 0, 0xFFFFFFFF, 16, all_data=True)) + data_blocks(pattern),
        "blocks-just-past-a-block": header_block(item_header(0x10, 3, 257)) + data_blocks(sample[:256]),
        "blocks-without-header": data_blocks(sample),
        "blocks-damaged": header_block(item_header(0x10, 5, 1000), 2) + data_blocks(sample, 1),
        "blocks-announces-more": header_block(item_header(0x21, 2, 2624)) + data_blocks(pattern[:512]),
    }
    return {name: bytes([1]) + content for name, content in blocks.items()}


def receiver_files():
    """Sound files (first byte 0)."""
    return {"file-" + name: bytes([0]) + content for name, content in wav_files().items()}


def write(root, target, files):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--generated", metavar="DIR",
                        help="write the seeds that hold the signal's data into DIR/<target>/")
    args = parser.parse_args()
    if args.generated:
        write(args.generated, "fuzz_receiver", receiver_blocks())
        return
    root = os.path.join(HERE, "corpus")
    wavs = wav_files()
    write(root, "fuzz_wavfile", wavs)
    write(root, "fuzz_preprocessor", wavs)
    write(root, "fuzz_converter_source", wavs)
    write(root, "fuzz_commandline", command_texts())
    write(root, "fuzz_stream_comp", stream_comp_runs())
    write(root, "fuzz_receiver", receiver_files())
    write(root, "fuzz_kit", kits())


if __name__ == "__main__":
    main()
