#!/usr/bin/env python3
"""Compares `vorlane-cli convert` with the Python reference on random small cases.

Each case writes a few source files (sample WAVs, pattern files, all-data images)
into a temporary directory, builds a list of command texts (valid and invalid ones
mixed), runs `$VORLANE_CLI convert OUT.wav TEXT...` and the reference's
convert_texts() on the same texts, and requires the same exit code and, on
success, the same stream WAV byte for byte. The first mismatch is described and
ends the run with exit status 1.

    VORLANE_CLI=build/bin/vorlane-cli python3 differential_test.py [--seed S] [--cases N]
    ... --only K          rerun case K of that seed alone, its files kept (K < 0: fixed cases)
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
import stream_reference as ref  # noqa: E402

DEFAULT_SEED = 20240611
DEFAULT_CASES = 100
TOOL_TIMEOUT = 60          # seconds; the largest case takes well under one
RATES = (44100, 22050, 31250, 48000, 8000, 96000, 262144, 300001, 999, 1000, 124998, 125001)


# ---------------------------------------------------------------------------
# Signals (lists of ints in the signed 16-bit range)
# ---------------------------------------------------------------------------

def _clip16(v):
    return max(-32768, min(32767, int(v)))


def sig_silence(rng, n):
    return [0] * n


def sig_ramp(rng, n):
    start = rng.randrange(-30000, 30000)
    slope = rng.choice((1, 3, -7, 17, 250))
    return [_clip16(start + slope * i) for i in range(n)]


def sig_sine(rng, n):
    amp = rng.choice((50, 3000, 20000, 32767))
    step = rng.uniform(0.001, 0.3)
    return [_clip16(amp * math.sin(step * i)) for i in range(n)]


def sig_noise(rng, n):
    amp = rng.choice((1, 4, 100, 2000, 32768))
    return [_clip16(rng.randrange(-amp, amp)) for _ in range(n)]


def sig_square(rng, n):
    period = rng.randrange(2, 400)
    return [32767 if (i // period) % 2 else -32768 for i in range(n)]


def sig_sine_noise(rng, n):
    amp = rng.choice((1000, 16000))
    return [_clip16(amp * math.sin(0.02 * i) + rng.randrange(-30, 30)) for i in range(n)]


def sig_spikes(rng, n):
    out = [0] * n
    for _ in range(max(1, n // 50)):
        out[rng.randrange(n)] = rng.choice((-32768, 32767, 1, -1, 1234))
    return out


SIGNALS = (sig_silence, sig_ramp, sig_sine, sig_noise, sig_square, sig_sine_noise, sig_spikes)


def mixed_signal(rng, n):
    """Segments of different signals so chunks differ in kind within one source."""
    out = []
    while len(out) < n:
        length = min(n - len(out), rng.choice((n, rng.randrange(1, 3000))))
        out.extend(rng.choice(SIGNALS)(rng, length))
    return out


# ---------------------------------------------------------------------------
# Source files
# ---------------------------------------------------------------------------

def pack_frames(channels_data, bits):
    out = bytearray()
    for frame in zip(*channels_data):
        for v in frame:
            out += (v & ((1 << bits) - 1)).to_bytes(bits // 8, "little")
    return bytes(out)


def make_wav(fmt_tag, channels, rate, bits, body, list_chunk=None, pad_list=False,
             fmt_extra=b"", data_size=None, after=b""):
    """A RIFF file: 'fmt ' first, then an optional LIST chunk, 'data', and trailing bytes."""
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits) + fmt_extra
    out = bytearray(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    if list_chunk is not None:
        out += b"LIST" + struct.pack("<I", len(list_chunk)) + list_chunk
        if pad_list and len(list_chunk) % 2:
            out += b"\0"
    size = len(body) if data_size is None else data_size
    out += b"data" + struct.pack("<I", size & 0xFFFFFFFF) + body + after
    return b"RIFF" + struct.pack("<I", len(out) + 4) + b"WAVE" + bytes(out)


class Case:
    def __init__(self, index):
        self.index = index
        self.files = {}       # name -> bytes
        self.notes = {}       # name -> description
        self.texts = []       # with {dir} standing for the case directory

    def add_file(self, stem, data, note):
        name = "%s%d.%s" % (stem, len(self.files), "wav" if stem == "src" else "bin")
        self.files[name] = data
        self.notes[name] = note
        return "{dir}/" + name

    def describe(self):
        lines = ["case %d" % self.index]
        lines += ["  text: %s" % t for t in self.texts]
        lines += ["  file %s (%d bytes): %s" % (n, len(self.files[n]), self.notes[n])
                  for n in sorted(self.files)]
        return "\n".join(lines)


def sample_source(rng, case):
    """A sample source WAV, mostly valid, sometimes with a flaw the reader must refuse."""
    frames = rng.choice((2, 3, 5, rng.randrange(2, 600), rng.randrange(600, 5000),
                         rng.randrange(5000, 20001), 2048, 2049, 4097))
    channels = rng.choice((1, 1, 2, 2))
    bits = rng.choice((16, 16, 16, 24))
    rate = rng.choice(RATES)
    data = []
    for _ in range(channels):
        sig = mixed_signal(rng, frames)
        if bits == 24:
            sig = [(v << 8) | rng.randrange(256) if rng.random() < 0.7 else v for v in sig]
        data.append(sig)
    if channels == 2 and rng.random() < 0.3:
        data[1] = [-v for v in data[0]]
    body = pack_frames(data, bits)
    kwargs = {}
    note = "%d ch, %d bit, %d Hz, %d frames" % (channels, bits, rate, frames)
    if rng.random() < 0.3:
        kwargs["list_chunk"] = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
        kwargs["pad_list"] = rng.random() < 0.3
        note += ", LIST %d%s" % (len(kwargs["list_chunk"]), " padded" if kwargs["pad_list"] else "")
    if rng.random() < 0.15:
        kwargs["fmt_extra"] = b"\0\0"
        note += ", 18-byte fmt"
    if rng.random() < 0.2:
        extra = bytes(rng.randrange(1, channels * bits // 8))
        body += extra
        note += ", %d trailing data bytes" % len(extra)
    if rng.random() < 0.2:
        kwargs["after"] = b"junk" + struct.pack("<I", 3) + b"abc"
        note += ", chunk after data"
    fmt_tag = 1
    flaw = rng.random()
    if flaw < 0.04:
        kwargs["data_size"] = len(body) + rng.choice((1, 2, 100))
        note += ", data size past the end"
    elif flaw < 0.06:
        fmt_tag = rng.choice((3, 0xFFFE))
        note += ", format tag %d" % fmt_tag
    elif flaw < 0.08:
        body = body[:channels * bits // 8 + (1 if rng.random() < 0.5 else 0)]
        note += ", one frame only"
    elif flaw < 0.09:
        kwargs["data_size"] = 0xFFFFFFF0
        note += ", huge data size"
    image = make_wav(fmt_tag, channels, rate, bits, body, **kwargs)
    if flaw > 0.97:
        image = image[:rng.choice((20, 44, 45))]
        note += ", truncated to %d bytes" % len(image)
    return case.add_file("src", image, note)


def odd_source(rng, case):
    """Sources the reader refuses for their format: 8 bits, 3 channels, no RIFF, ..."""
    kind = rng.randrange(4)
    body = bytes(rng.randrange(256) for _ in range(200))
    if kind == 0:
        image, note = make_wav(1, 1, 44100, 8, body), "8 bit"
    elif kind == 1:
        image, note = make_wav(1, 3, 44100, 16, body[:198]), "3 channels"
    elif kind == 2:
        image, note = b"RIFX" + make_wav(1, 1, 44100, 16, body)[4:], "RIFX"
    else:
        wav = make_wav(1, 1, 44100, 16, body)
        image, note = wav[:12] + b"LIST" + struct.pack("<I", 4) + b"abcd" + wav[12:], \
            "LIST before fmt"
    return case.add_file("src", image, note)


def data_image(rng, size):
    """An all-data image: raw bytes, 16-bit signals, or long zero stretches."""
    kind = rng.randrange(3)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(size)), "random bytes"
    if kind == 1:
        n = (size + 1) // 2
        return struct.pack("<%dh" % n, *mixed_signal(rng, n))[:size], "16-bit signals"
    out = bytearray(size)
    for _ in range(rng.randrange(1, 20)):
        at = rng.randrange(size)
        out[at:at + 300] = bytes(rng.randrange(256) for _ in range(300))
        del out[size:]
    return bytes(out), "mostly zeros"


def text_sample(rng, case):
    slot = rng.randrange(100)
    letter = rng.choice("sS")
    path = sample_source(rng, case) if rng.random() < 0.93 else odd_source(rng, case)
    comp = rng.random()
    if comp < 0.3:
        return "%s%d:%s" % (letter, slot, path)
    c = rng.choice("cC")
    if comp < 0.55:
        return "%s%d%s:%s" % (letter, slot, c, path)
    return "%s%d%s%d:%s" % (letter, slot, c, rng.randrange(8, 17), path)


def text_erase(rng, case):
    return "%s%d:%s" % (rng.choice("eE"), rng.randrange(100), rng.choice(("", "ignored")))


def text_pattern(rng, case):
    size = 2624 if rng.random() < 0.85 else rng.choice((2623, 2625, 0))
    data = bytes(rng.randrange(256) for _ in range(size))
    path = case.add_file("pat", data, "pattern")
    return "%s%d:%s" % (rng.choice("pP"), rng.randrange(1, 11), path)


def text_all(rng, case):
    size = rng.choice((16384, 16385, 16386, 16387, 17000, 20001, 33333, 40000, 70000))
    if rng.random() < 0.05:
        size = rng.choice((16383, 100))
    data, note = data_image(rng, size)
    path = case.add_file("all", data, note)
    comp = rng.random()
    if comp < 0.35:
        return "%s:%s" % (rng.choice("aA"), path)
    if comp < 0.75:
        return "%s%s:%s" % (rng.choice("aA"), rng.choice("cC"), path)
    return "%sc%d:%s" % (rng.choice("aA"), rng.randrange(8, 17), path)


INVALID_TEXTS = ("x1:y", "s100:{dir}/none.wav", "s5c17:{dir}/none.wav", "s5c7:x", "s5cx:x",
                 "e3", "e100:", "a5:x", "p0:x", "p11:x", "s:x", "e:", "sc16:x", "",
                 "s1:{dir}/missing.wav", "a:{dir}/missing.bin", "p3:{dir}/missing.bin",
                 "e1c:", "s01234:x", "s5c0016", "ac99:x")


def text_invalid(rng, case):
    return rng.choice(INVALID_TEXTS)


TEXT_MAKERS = ((text_sample, 5), (text_erase, 2), (text_pattern, 1), (text_all, 1),
               (text_invalid, 2))


def random_case(seed, index):
    rng = random.Random("%d/%d" % (seed, index))
    case = Case(index)
    makers = [m for m, weight in TEXT_MAKERS for _ in range(weight)]
    all_items = 0
    for _ in range(rng.choice((1, 1, 2, 3, rng.randrange(1, 11)))):
        maker = rng.choice(makers)
        if maker is text_all:
            # Large images dominate the run time: at most one per case.
            if all_items:
                maker = text_erase
            all_items += 1
        case.texts.append(maker(rng, case))
    return case


def fixed_cases():
    """Cases that pin down documented corners regardless of the random draw."""
    cases = []

    def new(texts, files=None):
        case = Case(-1 - len(cases))
        case.texts = texts
        for name, (data, note) in (files or {}).items():
            case.files[name] = data
            case.notes[name] = note
        cases.append(case)

    rng = random.Random(5)
    ramp = [3 * i for i in range(3000)]
    noise = [rng.randrange(-32768, 32768) for _ in range(2000)]
    new(["e7:"])
    new(["e0:", "e99:x"])
    new(["s5c16:{dir}/ramp.wav"], {"ramp.wav": (make_wav(1, 1, 44100, 16, pack_frames([ramp], 16)),
                                                 "ramp 0, 3, 6, ...")})
    new(["s5c:{dir}/noise.wav", "s6:{dir}/noise.wav", "s7c8:{dir}/noise.wav"],
        {"noise.wav": (make_wav(1, 1, 44100, 16, pack_frames([noise], 16)), "white noise")})
    new(["s1:{dir}/st.wav"], {"st.wav": (make_wav(1, 2, 31250, 16,
                                                  pack_frames([[1000, 7], [-3001, -8]], 16)),
                                         "stereo 1000/-3001")})
    new(["s2c12:{dir}/s24.wav"], {"s24.wav": (make_wav(1, 2, 48000, 24, pack_frames(
        [[-1, -256, 255, 8388607, -8388608, 100], [0, -257, 256, 8388607, -8388608, -355]], 24)),
        "24-bit corners")})
    new(["ac:{dir}/a16384.bin"], {"a16384.bin": (bytes(range(256)) * 64, "exactly 16384")})
    new(["ac:{dir}/a16385.bin", "e1:"], {"a16385.bin": (bytes(16385), "16385 zero bytes")})
    new(["a:{dir}/a70000.bin"], {"a70000.bin": (bytes(70000), "70000 zero bytes")})
    new(["ac:{dir}/small.bin", "e1:"], {"small.bin": (bytes(16383), "16383 bytes")})
    new(["p10:{dir}/pat.bin", "P1:{dir}/pat.bin"], {"pat.bin": (bytes(range(256)) * 10 + bytes(64),
                                                               "2624-byte pattern")})
    new(["x1:y", "s100:x", "e3"])
    sine = [int(9000 * math.sin(0.05 * i)) for i in range(5000)]
    new(["s3:{dir}/long.wav"], {"long.wav": (make_wav(1, 1, 22050, 16, pack_frames([sine], 16)),
                                              "5000-frame sine, sent plain")})
    # Only the first 100 accepted texts are sent; the invalid one does not count.
    new(["e%d:" % (i % 100) for i in range(99)] + ["x1:y", "e42:", "p1:{dir}/pat.bin"],
        {"pat.bin": (bytes(2624), "2624-byte pattern")})
    # A chunk length that wraps a 32-bit offset back onto the same chunk; it runs
    # last so that a tool stuck on it still has every other case checked first.
    wav = make_wav(1, 1, 44100, 16, pack_frames([ramp[:100]], 16), list_chunk=b"")
    at = wav.index(b"LIST")
    looping = wav[:at + 4] + struct.pack("<I", 0xFFFFFFF8) + wav[at + 8:]
    new(["s1:{dir}/loop.wav", "e2:"], {"loop.wav": (looping, "LIST length 0xFFFFFFF8")})
    return cases


# ---------------------------------------------------------------------------
# Running and comparing
# ---------------------------------------------------------------------------

def first_difference(a, b):
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            return i
    return min(len(a), len(b))


def explain_offset(offset):
    if offset < 44:
        return "in the 44-byte header"
    frame, byte = divmod(offset - 44, 4)
    return "frame %d, %s channel (cycle %d, frame %d within it)" % (
        frame, "left" if byte < 2 else "right", frame // 8, frame % 8)


def run_case(cli, case, workdir):
    os.makedirs(workdir, exist_ok=True)
    for name, data in case.files.items():
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    texts = [t.replace("{dir}", workdir) for t in case.texts]
    out_path = os.path.join(workdir, "out.wav")
    try:
        proc = subprocess.run([cli, "convert", out_path] + texts, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return ["the tool did not finish within %d s and was stopped" % TOOL_TIMEOUT]
    actual = None
    if os.path.exists(out_path):
        with open(out_path, "rb") as f:
            actual = f.read()
    expected_code, expected = ref.convert_texts(texts)

    problems = []
    if proc.returncode != expected_code:
        problems.append("exit code %d, reference %d" % (proc.returncode, expected_code))
    if expected is None and actual is not None:
        problems.append("a file of %d bytes was written, the reference writes none" % len(actual))
    if expected is not None:
        if actual is None:
            problems.append("no file written, the reference writes %d bytes" % len(expected))
        elif actual != expected:
            at = first_difference(actual, expected)
            problems.append("output differs at byte %d (%s); sizes %d vs reference %d"
                            % (at, explain_offset(at), len(actual), len(expected)))
            if at >= 44:
                start = 44 + (at - 44) // 4 * 4
                for label, blob in (("tool", actual), ("reference", expected)):
                    frames = [struct.unpack_from("<hh", blob, p)
                              for p in range(start, min(start + 32, len(blob) - 3), 4)]
                    problems.append("  %s frames from there: %s" % (label, frames))
    if problems:
        tail = proc.stdout.decode(errors="replace").strip().splitlines()[-6:]
        problems.append("tool stdout (last lines): " + " | ".join(tail))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--cases", type=int, default=DEFAULT_CASES)
    parser.add_argument("--only", type=int, help="run this case index alone and keep its files")
    args = parser.parse_args()

    cli = os.environ.get("VORLANE_CLI")
    if not cli or not os.access(cli, os.X_OK):
        print("VORLANE_CLI must name the built vorlane-cli executable")
        return 2

    ref.self_test()
    if args.only is not None:
        cases = [c for c in fixed_cases() if c.index == args.only] if args.only < 0 \
            else [random_case(args.seed, args.only)]
    else:
        fixed = fixed_cases()
        cases = fixed[:-1] + [random_case(args.seed, i) for i in range(args.cases)] + fixed[-1:]

    root = tempfile.mkdtemp(prefix="vorlane-diff-")
    passed = 0
    try:
        for case in cases:
            workdir = os.path.join(root, "case%d" % case.index)
            problems = run_case(cli, case, workdir)
            if problems:
                print("MISMATCH (seed %d)" % args.seed)
                print(case.describe().replace("{dir}", workdir))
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
