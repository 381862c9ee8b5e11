#!/usr/bin/env python3
"""The bash completion for vorlane-cli, run by a real bash against the real program.

    python3 completion_test.py COMPLETION CLI
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

COMPLETION, CLI = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)

# Two named outputs besides the default, as PortAudio's ALSA host lists them.
ASOUNDRC = """
pcm.!default { type file slave.pcm "null" file "/dev/null" format "raw" }
pcm.studio_out { type file slave.pcm "null" file "/dev/null" format "raw" }
pcm.desk_out { type file slave.pcm "null" file "/dev/null" format "raw" }
"""


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="vorlane-completion-")
        with open(os.path.join(cls.home.name, ".asoundrc"), "w") as rc:
            rc.write(ASOUNDRC)
        open(os.path.join(cls.home.name, "stream.wav"), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def complete(self, *words):
        """The completions bash offers for the last word of `vorlane-cli WORDS...`."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_vorlane_cli; printf "%s\\n" "${COMPREPLY[@]}"')
        result = subprocess.run(["bash", "-c", script, "bash", COMPLETION, CLI] + list(words),
                                capture_output=True, text=True, timeout=60, cwd=self.home.name,
                                env=dict(os.environ, HOME=self.home.name))
        self.assertEqual(result.returncode, 0, result.stderr)
        return [line for line in result.stdout.splitlines() if line]

    def help_of(self, *args):
        return subprocess.run([CLI] + list(args), capture_output=True, text=True, check=True,
                              env=dict(os.environ, HOME=self.home.name)).stdout

    def test_calls_are_those_of_the_help(self):
        calls = re.findall(r"^\s+vorlane-cli\s+([a-z][\w-]*)", self.help_of("--help"), re.M)
        self.assertIn("verify", calls)
        self.assertEqual(sorted(self.complete("")), sorted(calls + ["--help", "--version"]))
        self.assertEqual(self.complete("ver"), ["verify"])

    def test_options_are_those_of_the_calls_help(self):
        for call in ("send", "erase", "verify", "audition"):
            with self.subTest(call=call):
                options = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", self.help_of(call, "--help")))
                self.assertIn("--", " ".join(options))
                self.assertEqual(set(self.complete(call, "-")), options | {"--help"})

    def test_values(self):
        cases = [
            (("send", "--mode", ""), ["default", "x2", "x4"]),
            (("send", "--mode", "x"), ["x2", "x4"]),
            (("prepare", ""), ["default", "x2", "x4"]),
            (("send", "--slot", ""), []),
            (("plan", "--bits", "1"), ["10", "11", "12", "13", "14", "15", "16"]),
            (("send", "--within", ""), []),
            (("audition", "--device", "desk"), ["desk_out"]),
            (("play", "str"), ["stream.wav"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), expected)

    def test_devices_are_those_the_devices_call_lists(self):
        listing = self.help_of("devices")
        offered = self.complete("send", "--device", "")
        for name in ("studio_out", "desk_out", "default"):
            self.assertIn(name, listing)
            self.assertIn(name, offered)
        for option, side in (("--device", "out"), ("--input", "in")):
            with self.subTest(option=option):
                listed = re.findall(r"^\s*(\d+) " + side + r" ", listing, re.M)
                self.assertTrue(listed)
                offered = self.complete("check", option, "")
                self.assertEqual(sorted(int(word) for word in offered if word.isdigit()),
                                 sorted(int(i) for i in listed))
        self.assertEqual(self.complete("play", "--device", "stu"), ["studio_out"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
