#!/usr/bin/env python3
"""Compares `vorlane-cli send -o` at every compression depth with the Python references.

Each case writes a few random WAV files that the WAV library reads and sends them with
`$VORLANE_CLI send -o OUT.wav`, either as files (`--slot S --mode M --bits N`) or as a
kit whose [fit] and slots set their own `bits` and `mode` (and `--bits` given over
them, now and then). The expected stream is made wholly by the references: each file
prepared by prepare_reference.prepare(), written out, and the texts `sSLOTcBITS:PREPARED`
converted by stream_reference.convert_texts(). The two must be the same byte for byte.
The first mismatch is described and ends the run with exit status 1.

    VORLANE_CLI=build/bin/vorlane-cli python3 send_differential_test.py [--seed S] [--cases N]
    ... --only K          rerun case K of that seed alone, its files kept
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import prepare_reference as prep  # noqa: E402
import stream_reference as ref  # noqa: E402
from prepare_differential_test import first_difference, pack_samples, sample_values  # noqa: E402

DEFAULT_SEED = 20261213
DEFAULT_CASES = 40
MODES = ("default", "x2", "x4")
RATES = (44100, 22050, 31250, 48000, 8000, 1000, 96000, 124998)
TOOL_TIMEOUT = 60


def random_wav(rng):
    """A WAV file the WAV library reads: PCM of 8, 16 or 24 bits, 1 to 3 channels."""
    channels = rng.choice((1, 1, 2, 3))
    bits = rng.choice((8, 16, 16, 24))
    rate = rng.choice(RATES)
    frames = rng.choice((4, 5, 7, rng.randrange(4, 200), rng.randrange(200, 2500)))
    data = pack_samples([sample_values(rng, frames, bits) for _ in range(channels)], bits)
    block = channels * bits // 8
    fmt = b"fmt " + (16).to_bytes(4, "little") + b"".join(
        v.to_bytes(n, "little") for v, n in ((1, 2), (channels, 2), (rate, 4), (rate * block, 4), (block, 2),
                                             (bits, 2)))
    body = b"WAVE" + fmt + b"data" + len(data).to_bytes(4, "little") + data
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def random_case(rng):
    """(files, how they are sent, what each slot gets): a list of WAV images, the
    arguments of send after -o OUT (with {dir} for the case's folder), and per file its
    slot, mode and depth."""
    count = rng.randrange(1, 4)
    images = [random_wav(rng) for _ in range(count)]
    if rng.random() < 0.5:
        slot = rng.randrange(0, 100 - count + 1)
        mode = rng.choice(MODES)
        bits = rng.randrange(8, 17)
        args = ["--slot", str(slot), "--mode", mode, "--bits", str(bits)]
        args += ["{dir}/in%d.wav" % i for i in range(count)]
        return images, args, [(slot + i, mode, bits) for i in range(count)], None
    fit_bits = rng.choice((None, rng.randrange(8, 17)))
    fit_mode = rng.choice((None,) + MODES)
    override = rng.choice((None, None, rng.randrange(8, 17)))
    lines = ["[fit]"]
    if fit_bits is not None:
        lines.append("bits = %d" % fit_bits)
    if fit_mode is not None:
        lines.append('mode = "%s"' % fit_mode)
    lines.append("[slots]")
    slots = rng.sample(range(100), count)
    sent = []
    for i, slot in enumerate(slots):
        own = rng.choice((None, rng.randrange(8, 17)))
        entry = '{ file = "in%d.wav"%s }' % (i, "" if own is None else ", bits = %d" % own)
        lines.append("%d = %s" % (slot, entry))
        bits = override or own or fit_bits or 16
        sent.append((slot, fit_mode or "default", bits))
    args = ["--kit", "{dir}/kit.toml"] + (["--bits", str(override)] if override else [])
    # The kit's slots go in slot order.
    order = sorted(range(count), key=lambda i: slots[i])
    return images, args, [sent[i] for i in order], ("\n".join(lines) + "\n", order)


def run_case(cli, rng, workdir):
    """Problems found (empty when the tool matches the references)."""
    images, args, sent, kit = random_case(rng)
    for i, image in enumerate(images):
        with open(os.path.join(workdir, "in%d.wav" % i), "wb") as f:
            f.write(image)
    if kit:
        with open(os.path.join(workdir, "kit.toml"), "w") as f:
            f.write(kit[0])
    order = kit[1] if kit else range(len(images))
    texts = []
    for i, (slot, mode, bits) in zip(order, sent):
        code, prepared = prep.prepare(mode, images[i])
        if code != 0:
            return ["the reference refuses input %d, which every case means to be taken" % i]
        path = os.path.join(workdir, "prepared%d.wav" % i)
        with open(path, "wb") as f:
            f.write(prepared)
        texts.append("s%dc%d:%s" % (slot, bits, path))
    code, expected = ref.convert_texts(texts)
    out = os.path.join(workdir, "out.wav")
    env = dict(os.environ, HOME=workdir, XDG_STATE_HOME=os.path.join(workdir, "state"),
               TMPDIR=workdir)
    command = [cli, "send", "-o", out] + [a.replace("{dir}", workdir) for a in args]
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT,
                          env=env)
    what = "%s for %s" % (" ".join(args), ", ".join("slot %d %s c%d" % s for s in sent))
    if proc.returncode != code:
        return ["%s: exit status %d, reference %d (stderr: %s)" % (
            what, proc.returncode, code, proc.stderr.decode(errors="replace").strip())]
    if expected is None:
        return ["%s: a stream was written, the reference writes none" % what] if os.path.exists(out) else []
    with open(out, "rb") as f:
        actual = f.read()
    if actual != expected:
        at = first_difference(actual, expected)
        return ["%s: the stream differs at byte %d; sizes %d vs reference %d" % (
            what, at, len(actual), len(expected))]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--cases", type=int, default=DEFAULT_CASES)
    parser.add_argument("--only", type=int, help="run this case alone and keep its files")
    args = parser.parse_args()

    cli = os.environ.get("VORLANE_CLI")
    if not cli or not os.access(cli, os.X_OK):
        print("VORLANE_CLI must name the built vorlane-cli executable")
        return 2

    indices = [args.only] if args.only is not None else range(args.cases)
    root = tempfile.mkdtemp(prefix="vorlane-send-diff-")
    passed = 0
    try:
        for index in indices:
            rng = random.Random("%d/%d" % (args.seed, index))
            workdir = os.path.join(root, "case%d" % index)
            os.makedirs(workdir)
            problems = run_case(cli, rng, workdir)
            if problems:
                print("MISMATCH (seed %d, case %d)" % (args.seed, index))
                print("\n".join(problems))
                print("files kept in %s" % workdir)
                print("%d passed, 1 failed" % passed)
                return 1
            if args.only is None:
                shutil.rmtree(workdir)
            passed += 1
    finally:
        if args.only is None:
            shutil.rmtree(root, ignore_errors=True)
    print("%d passed, 0 failed" % passed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
