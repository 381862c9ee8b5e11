#!/usr/bin/env python3
"""The manual pages against the programs' own --help.

vorlane-cli.1 must name the calls that `vorlane-cli --help` lists, and for each call
the options and exit codes that `vorlane-cli CALL --help` names; the job calls' codes
are also the EXIT STATUS list. vorlane.1's OPTIONS are those of `vorlane --help`.
Whoever changes a help text sees this fail until the manual page says the same.

A call's options in the manual page are those in its subsection under CALLS, plus
those of the shared section that a placeholder in it stands for (GROUPS below):
"send [--slot N] [JOB...] FILE..." takes the options of "JOB OPTIONS".

    python3 man_pages_test.py CLI WINDOW MAN_DIR
"""

import os
import re
import subprocess
import sys
import unittest

GROUPS = {"JOB": "JOB OPTIONS", "FIT": "FITTING STEPS"}
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
CODE = re.compile(r"(?<![\w.])(\d{1,3})(?![\w.])")
PARAGRAPH = re.compile(r"^\.(PP|P|LP|TP|IP|SS|SH|RS|RE|EX|EE)\b")

CLI, WINDOW, MAN_DIR = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True, timeout=30).stdout


def plain(line):
    """One roff line as text: requests dropped, escapes resolved, quotes removed."""
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-").replace("\\(bu", "")
    if line.startswith("."):
        line = line.split(None, 1)[1] if " " in line else ""
    return line.replace('"', "")


def parse_man(path):
    """Sections by title, each a list of (request, text) lines, and the CALLS
    subsections by their first word."""
    sections, calls = {}, {}
    section = subsection = None
    with open(path, encoding="utf-8") as page:
        for raw in page:
            raw = raw.rstrip("\n")
            request = raw.split()[0] if raw.startswith(".") else ""
            if request == ".SH":
                section = plain(raw)
                sections[section] = []
                subsection = None
                continue
            if request == ".SS" and section == "CALLS":
                subsection = plain(raw).split()[0]
                calls[subsection] = [(request, plain(raw))]
                continue
            if section is None:
                continue
            sections[section].append((request, plain(raw)))
            if subsection:
                calls[subsection].append((request, plain(raw)))
    return sections, calls


def text(lines):
    """Lines as text whose paragraphs are separated by blank lines, as in --help."""
    return "\n".join("\n" + t if PARAGRAPH.match(r) else t for r, t in lines)


def options(help_text):
    return set(OPTION.findall(help_text)) - {"--help", "-h"}


def exit_codes(help_text):
    found = re.search(r"Exit status(.*?)(?:\n\s*\n|\Z)", help_text, re.S)
    return set(CODE.findall(found.group(1))) if found else set()


def tagged(lines):
    """The tags of a section's .TP items: the line after each .TP."""
    return [t for (r, _), (_, t) in zip(lines, lines[1:]) if r == ".TP"]


class CliManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sections, cls.calls = parse_man(os.path.join(MAN_DIR, "vorlane-cli.1"))
        cls.help = run(CLI, "--help")
        cls.help_calls = re.findall(r"^\s+vorlane-cli\s+([a-z][\w-]*)", cls.help, re.M)
        cls.call_help = {call: run(CLI, call, "--help") for call in cls.help_calls}

    def man_call_text(self, call):
        own = text(self.calls[call])
        shared = [text(self.sections.get(GROUPS[word], []))
                  for word in GROUPS if re.search(r"\b%s\b" % word, own)]
        return own, "\n".join([own] + shared)

    def test_names_the_calls_of_the_help(self):
        self.assertTrue(self.help_calls, self.help)
        self.assertEqual(sorted(self.calls), sorted(self.help_calls))

    def test_names_each_calls_options(self):
        for call in self.help_calls:
            with self.subTest(call=call):
                _, man = self.man_call_text(call)
                self.assertEqual(options(man), options(self.call_help[call]),
                                 "options of '%s' in the manual page and in its --help" % call)

    def test_names_each_calls_exit_codes(self):
        for call in self.help_calls:
            with self.subTest(call=call):
                own, _ = self.man_call_text(call)
                self.assertEqual(exit_codes(own), exit_codes(self.call_help[call]),
                                 "exit codes of '%s' in the manual page and in its --help" % call)

    def test_exit_status_lists_the_job_calls_codes(self):
        jobs = [call for call in self.help_calls if re.search(r"\bJOB\b", self.man_call_text(call)[0])]
        self.assertTrue(jobs)
        listed = {tag.split()[0] for tag in tagged(self.sections["EXIT STATUS"])}
        for call in jobs:
            with self.subTest(call=call):
                self.assertEqual(listed, exit_codes(self.call_help[call]))

    def test_shows_the_version_it_documents(self):
        version = run(CLI, "--version").split()[-1]
        with open(os.path.join(MAN_DIR, "vorlane-cli.1"), encoding="utf-8") as page:
            self.assertIn('"Vorlane %s"' % version, page.readline())


class WindowManPage(unittest.TestCase):
    def test_names_the_options_of_the_help(self):
        sections, _ = parse_man(os.path.join(MAN_DIR, "vorlane.1"))
        man = set().union(*(OPTION.findall(tag) for tag in tagged(sections["OPTIONS"])))
        self.assertEqual(man, set(OPTION.findall(run(WINDOW, "--help"))))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
