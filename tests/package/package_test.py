#!/usr/bin/env python3
"""The Debian package that cpack built, checked as a user would meet it.

    python3 package_test.py DEB VERSION CLI [TestClass...]

DEB is the package file, VERSION the project's version, CLI the build tree's
vorlane-cli (the installed one must write the same stream byte for byte).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

DEB, VERSION, BUILT_CLI = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

SHIPPED = [
    "./usr/bin/vorlane",
    "./usr/bin/vorlane-cli",
    "./usr/share/applications/vorlane.desktop",
    "./usr/share/icons/hicolor/scalable/apps/vorlane.svg",
    "./usr/share/metainfo/org.vorlane.Vorlane.metainfo.xml",
    "./usr/share/man/man1/vorlane.1.gz",
    "./usr/share/man/man1/vorlane-cli.1.gz",
    "./usr/share/bash-completion/completions/vorlane-cli",
    "./usr/share/doc/vorlane/copyright",
    "./usr/share/doc/vorlane/changelog.gz",
]


def run(args, **kwargs):
    kwargs.setdefault("timeout", 120)
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def sine_wav(path, frames=2000):
    """A mono 16-bit 44100 Hz PCM WAV."""
    import math
    import struct
    data = b"".join(struct.pack("<h", int(12000 * math.sin(i / 7))) for i in range(frames))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 1,
                         44100, 88200, 2, 16, b"data", len(data))
    with open(path, "wb") as out:
        out.write(header + data)


class Contents(unittest.TestCase):
    def test_file_name_carries_name_version_and_architecture(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(DEB), "vorlane_%s_%s.deb" % (VERSION, arch))

    def test_holds_the_programs_and_their_files_and_no_data_images(self):
        listing = run(["dpkg-deb", "-c", DEB], check=True).stdout
        names = [line.split()[-1] for line in listing.splitlines()]
        for path in SHIPPED:
            self.assertIn(path, names)
        self.assertFalse([n for n in names if n.endswith(".alldata")], listing)

    def test_control_fields(self):
        fields = {}
        for field in ("Package", "Version", "Section", "Maintainer", "Depends", "Recommends", "Description"):
            fields[field] = run(["dpkg-deb", "-f", DEB, field], check=True).stdout.strip()
        self.assertEqual(fields["Package"], "vorlane")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Section"], "sound")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>]+>$")
        # Computed from the programs' shared libraries, with versions.
        for library in ("libc6", "libqt5core5a", "libqt5widgets5", "libportaudio2", "libsndfile1", "libsoxr0", "libstdc++6"):
            self.assertRegex(fields["Depends"], r"(^|, )%s \(>= [^)]+\)" % re.escape(library))
        self.assertNotIn("vorlane-cli", fields["Description"].splitlines()[0])
        # Tab completion does nothing without bash-completion.
        self.assertIn("bash-completion", fields["Recommends"].split(", "))

    def test_dependencies_are_installable_here(self):
        result = run(["dpkg", "--dry-run", "-i", DEB])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_history_names_this_version(self):
        changelog = run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE_DIR, "package", "changelog"),
                         "-S", "Version"], check=True).stdout.strip()
        self.assertEqual(changelog, VERSION, "package/changelog needs an entry for this version")


class Lintian(unittest.TestCase):
    def test_reports_no_errors_or_warnings(self):
        result = run(["lintian", "--fail-on", "error,warning", "--display-info", "--tag-display-limit", "0", DEB],
                     timeout=300)
        print(result.stdout + result.stderr, file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")


class Installed(unittest.TestCase):
    """The package unpacked into a scratch root, its programs run from there."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vorlane-deb-")
        cls.root = os.path.join(cls.scratch, "root")
        run(["dpkg-deb", "-x", DEB, cls.root], check=True)
        cls.cli = os.path.join(cls.root, "usr", "bin", "vorlane-cli")
        cls.window = os.path.join(cls.root, "usr", "bin", "vorlane")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_programs_need_only_system_libraries(self):
        for program in (self.cli, self.window):
            with self.subTest(program=program):
                ldd = run(["ldd", program], check=True).stdout
                self.assertNotIn("not found", ldd)
                self.assertNotIn(os.path.dirname(BUILT_CLI), ldd)
                self.assertNotIn("not stripped", run(["file", "-L", program]).stdout)

    def test_versions_are_the_packages(self):
        self.assertEqual(run([self.cli, "--version"], check=True).stdout, "vorlane-cli %s\n" % VERSION)
        env = dict(os.environ, DISPLAY="", WAYLAND_DISPLAY="")
        self.assertEqual(run([self.window, "--version"], check=True, env=env).stdout, "vorlane %s\n" % VERSION)

    def test_metainfo_names_this_version(self):
        with open(os.path.join(self.root, "usr", "share", "metainfo", "org.vorlane.Vorlane.metainfo.xml")) as metainfo:
            release = re.search(r'<release version="([^"]+)"', metainfo.read())
        self.assertEqual(release.group(1), VERSION)

    def test_help_lists_the_calls(self):
        result = run([self.cli, "--help"], check=True)
        for call in ("convert", "prepare", "send", "play", "devices", "verify"):
            self.assertRegex(result.stdout, r"(?m)^\s+vorlane-cli %s\b" % call)

    def test_convert_writes_the_same_stream_as_the_built_program(self):
        sample = os.path.join(self.scratch, "tone.wav")
        sine_wav(sample)
        texts = ["s3c16:" + sample, "e4:"]
        streams = []
        for name, cli in (("installed", self.cli), ("built", BUILT_CLI)):
            out = os.path.join(self.scratch, name + ".wav")
            result = run([cli, "convert", out] + texts)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(out, "rb") as stream:
                streams.append(stream.read())
        self.assertGreater(len(streams[0]), 44)
        self.assertEqual(streams[0][:4], b"RIFF")
        self.assertEqual(streams[0], streams[1])

    def test_load_finds_the_data_image_in_the_users_data_directory(self):
        # /usr/bin is no place for the user's files: the installed program finds them
        # in ~/.local/share/vorlane. Its job writes into $TMPDIR/Vorlane, a scratch one.
        home = os.path.join(self.scratch, "home")
        os.makedirs(os.path.join(home, ".local", "share", "vorlane"))
        os.makedirs(os.path.join(self.scratch, "tmp"))
        data = os.path.join(home, ".local", "share", "vorlane", "all_sample_empty.alldata")
        with open(data, "wb") as out:
            out.write(bytes(range(256)) * 64)
        env = dict(os.environ, HOME=home, TMPDIR=os.path.join(self.scratch, "tmp"))
        env.pop("XDG_DATA_HOME", None)
        result = run([self.cli, "load-empty", "--no-play", "-v"], env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("filename(" + data + ")", result.stderr)
        self.assertTrue(result.stdout.startswith(os.path.join(self.scratch, "tmp", "Vorlane") + "/"), result.stdout)

    def test_desktop_files_validate_together(self):
        result = run(["appstreamcli", "validate-tree", "--no-net", self.root])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = run(["desktop-file-validate",
                      os.path.join(self.root, "usr", "share", "applications", "vorlane.desktop")])
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

    def test_manual_pages_format_without_warnings(self):
        for page in ("vorlane.1.gz", "vorlane-cli.1.gz"):
            with self.subTest(page=page):
                path = os.path.join(self.root, "usr", "share", "man", "man1", page)
                result = run(["man", "--warnings", "-l", path], env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertIn("EXAMPLE", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
