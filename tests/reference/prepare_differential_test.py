#!/usr/bin/env python3
"""Compares `vorlane-cli prepare` with the Python reference on random WAV inputs.

Every input (8, 16, 24 bits and a few unsupported widths, mono to many channels,
PCM and extensible headers, odd frame counts, extra and broken chunks) is
pre-processed in the three modes by `$VORLANE_CLI prepare MODE IN.wav OUT.wav`
and by prepare_reference.prepare(); for every input the WAV library reads, the
exit status, whether a file was written and its bytes must agree. An input it
does not read goes to the general sound-file reader: the tool must then either
refuse it (status 1, no file) or write a plain mono 16-bit PCM file. The first mismatch is described and ends the run with
exit status 1.

    VORLANE_CLI=build/bin/vorlane-cli python3 prepare_differential_test.py [--seed S] [--cases N]
    ... --only K          rerun input K of that seed alone (its files are kept)
"""

import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import prepare_reference as ref  # noqa: E402

DEFAULT_SEED = 20240612
DEFAULT_CASES = 300
MODES = ("default", "x2", "x4")
RATES = (44100, 22050, 48000, 8000, 96000, 0, 1, 2147483649, 4294967295, 999, 1000, 124998, 124999, 192000)


def chunk(ident, body, pad=False):
    out = ident + struct.pack("<I", len(body)) + body
    return out + b"\0" if pad and len(body) % 2 else out


def sample_values(rng, frames, bits):
    """One channel of samples in the stored integer range of the width."""
    if bits not in (8, 16, 24):
        return [rng.randrange(256) for _ in range(frames)]
    lo, hi = (0, 255) if bits == 8 else (-(1 << (bits - 1)), (1 << (bits - 1)) - 1)
    kind = rng.randrange(4)
    if kind == 0:
        return [rng.randint(lo, hi) for _ in range(frames)]
    if kind == 1:
        mid, amp = (lo + hi) / 2, (hi - lo) / 2
        step = rng.uniform(0.001, 0.5)
        return [int(mid + amp * math.sin(step * i)) for i in range(frames)]
    if kind == 2:
        return [rng.choice((lo, hi, 0, 1, -1 if lo < 0 else 128, lo + 1, hi - 1))
                for _ in range(frames)]
    return [rng.randint(-300, 300) if lo < 0 else rng.randint(100, 156) for _ in range(frames)]


def pack_samples(channels_data, bits):
    width = max(1, bits // 8)
    out = bytearray()
    for frame in zip(*channels_data):
        for v in frame:
            out += (v & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
    return bytes(out)


def random_input(rng):
    """(file bytes, description) of one input WAV."""
    notes = []
    fmt_tag = rng.choice((1, 1, 0xFFFE)) if rng.random() < 0.96 else rng.choice((3, 2))
    channels = rng.choice((1, 1, 2, 2, 2, rng.randrange(3, 9), 32))
    if rng.random() < 0.04:
        channels = rng.choice((0, 33))
    bits = rng.choice((8, 16, 16, 24, 24)) if rng.random() < 0.95 else rng.choice((32, 12, 20, 0))
    rate = rng.choice(RATES)
    frames = rng.choice((0, 1, 2, 3, 4, 5, 7, rng.randrange(1, 300), rng.randrange(300, 30000)))
    if channels > 8:
        frames = min(frames, 2000)
    notes.append("tag 0x%X, %d ch, %d bit, %d Hz, %d frames" % (fmt_tag, channels, bits, rate,
                                                                frames))
    data = pack_samples([sample_values(rng, frames, bits) for _ in range(max(channels, 1))], bits)
    if channels == 0:
        data = data[:frames * max(1, bits // 8)]

    block = channels * bits // 8
    if rng.random() < 0.1:
        block = rng.randrange(0, 9)
        notes.append("block align %d" % block)
    fields = struct.pack("<HHIIHH", fmt_tag, channels, rate, (rate * block) & 0xFFFFFFFF,
                         block, bits)
    if fmt_tag == 0xFFFE or rng.random() < 0.05:
        fmt_body = fields + struct.pack("<HHI", 22, bits, 3) + bytes(range(16))
    elif rng.random() < 0.15:
        # An odd size is not padded: the next chunk follows the size as stored.
        fmt_body = fields + rng.choice((b"\0\0", b"\0", b"xyz"))
    else:
        fmt_body = fields
    fmt_size = len(fmt_body)
    if rng.random() < 0.04:
        fmt_size = rng.choice((0, 2, 4, 5, 13, 14, 15))
        notes.append("fmt size field %d over %d bytes" % (fmt_size, len(fmt_body)))
    fmt = b"fmt " + struct.pack("<I", fmt_size) + fmt_body

    trailing = b""
    if rng.random() < 0.2:
        trailing = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 7)))
        notes.append("%d bytes past the whole frames" % len(trailing))
    data_size = len(data) + len(trailing)
    if rng.random() < 0.04:
        data_size += rng.choice((1, 2, 3, 6, 1000))
        notes.append("data size %d past the end" % (data_size - len(data) - len(trailing)))
    data_chunk = b"data" + struct.pack("<I", data_size) + data + trailing

    extra = []
    if rng.random() < 0.25:
        body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 30)))
        pad = rng.random() < 0.4
        extra.append(chunk(b"LIST", body, pad))
        notes.append("LIST %d%s" % (len(body), " padded" if pad else ""))
        if rng.random() < 0.1:
            # A size running far past the end, near the 32-bit wrap.
            extra[-1] = b"LIST" + struct.pack("<I", rng.choice((0xFFFFFFF8, 0xFFFFFFFF))) + body
            notes.append("LIST size near 2^32")
    order = rng.random()
    if order < 0.8:
        parts = [fmt] + extra + [data_chunk]
    elif order < 0.87:
        parts = extra + [fmt, data_chunk]
        notes.append("chunk before fmt")
    elif order < 0.92:
        parts = [data_chunk, fmt]
        notes.append("data before fmt")
    elif order < 0.96:
        other = struct.pack("<HHIIHH", 1, 2, 12345, 0, 4, 8)
        parts = [chunk(b"fmt ", other), fmt] + extra + [data_chunk]
        notes.append("two fmt chunks")
    else:
        parts = [fmt] + extra
        notes.append("no data chunk")
    if rng.random() < 0.2:
        parts.append(chunk(b"junk", b"abc"))
        notes.append("chunk after data")
    body = b"".join(parts)

    form = rng.random()
    if form < 0.9:
        image = b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body
    elif form < 0.95:
        image = body
        notes.append("no RIFF header")
    else:
        image = b"RIFF" + struct.pack("<I", len(body) + 4) + b"AVI " + body
        notes.append("form type AVI")
    if rng.random() < 0.04:
        image = image[:rng.randrange(len(image) + 1)]
        notes.append("cut to %d bytes" % len(image))
    return image, ", ".join(notes)


def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def other_reader_problem(status, actual):
    """What is wrong with the tool's answer to an input the WAV library does not read."""
    if status == 1:
        return None if actual is None else "refused, yet a file was written"
    if status != 0 or actual is None:
        return "exit status %d, file %s" % (status, "written" if actual else "not written")
    if len(actual) < 44 or actual[:4] != b"RIFF" or actual[8:16] != b"WAVEfmt " or \
            struct.unpack_from("<IHHIIHH", actual, 16)[:3] != (16, 1, 1) or \
            struct.unpack_from("<HH", actual, 32) != (2, 16) or actual[36:40] != b"data" or \
            struct.unpack_from("<I", actual, 40)[0] != len(actual) - 44:
        return "written, but not a plain mono 16-bit PCM WAV: %s" % actual[:44].hex()
    return None


def run_input(cli, image, workdir):
    """Problems found over the three modes (empty when the tool matches)."""
    in_path = os.path.join(workdir, "in.wav")
    with open(in_path, "wb") as f:
        f.write(image)
    problems = []
    for mode in MODES:
        out_path = os.path.join(workdir, "out-%s.wav" % mode)
        try:
            proc = subprocess.run([cli, "prepare", mode, in_path, out_path],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            problems.append("%s: the tool did not finish within 60 s and was stopped" % mode)
            continue
        actual = None
        if os.path.exists(out_path):
            with open(out_path, "rb") as f:
                actual = f.read()
        if not ref.wav_library_takes(image):
            problem = other_reader_problem(proc.returncode, actual)
            if problem:
                problems.append("%s: %s" % (mode, problem))
            continue
        code, expected = ref.prepare(mode, image)
        if proc.returncode != code:
            problems.append("%s: exit status %d, reference %d (stderr: %s)" % (
                mode, proc.returncode, code, proc.stderr.decode(errors="replace").strip()))
        if expected is None and actual is not None:
            problems.append("%s: a file of %d bytes was written, the reference writes none"
                            % (mode, len(actual)))
        elif expected is not None and actual is None:
            problems.append("%s: no file written, the reference writes %d bytes"
                            % (mode, len(expected)))
        elif expected is not None and actual != expected:
            at = first_difference(actual, expected)
            where = "header" if at < 44 else "sample %d" % ((at - 44) // 2)
            problems.append("%s: output differs at byte %d (%s); sizes %d vs reference %d; "
                            "tool %s, reference %s" % (mode, at, where, len(actual), len(expected),
                                                       actual[at:at + 8].hex(),
                                                       expected[at:at + 8].hex()))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--cases", type=int, default=DEFAULT_CASES)
    parser.add_argument("--only", type=int, help="run this input index alone and keep its files")
    args = parser.parse_args()

    cli = os.environ.get("VORLANE_CLI")
    if not cli or not os.access(cli, os.X_OK):
        print("VORLANE_CLI must name the built vorlane-cli executable")
        return 2

    ref.self_test()
    indices = [args.only] if args.only is not None else range(args.cases)
    root = tempfile.mkdtemp(prefix="vorlane-prepare-diff-")
    passed = 0
    try:
        for index in indices:
            rng = random.Random("%d/%d" % (args.seed, index))
            image, note = random_input(rng)
            workdir = os.path.join(root, "input%d" % index)
            os.makedirs(workdir)
            problems = run_input(cli, image, workdir)
            if problems:
                print("MISMATCH (seed %d, input %d): %s" % (args.seed, index, note))
                print("\n".join(problems))
                print("files kept in %s" % workdir)
                print("%d passed, 1 failed" % passed)
                return 1
            if args.only is None:
                shutil.rmtree(workdir)
            passed += 1
    finally:
        if args.only is None and not os.listdir(root):
            os.rmdir(root)
    print("%d passed, 0 failed" % passed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
