"""The kestrin(1) page: renders without warnings and says what --help says."""

import os
import re
import subprocess
import unittest

from command_support import kestrin

PAGE = os.environ["KESTRIN_TEST_MANUAL"]
SUBCOMMANDS = ("probe", "check", "join")


def render(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    return subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                          text=True, timeout=60)


def sections(text):
    """The rendered page split at its headings (lines starting in column 0).

    What follows a heading is indented by as much as the man of the system
    indents a section (seven columns; five with groff 1.24), so the checks
    below take any indent."""
    found = {}
    name = None
    for line in text.splitlines():
        if line and not line[0].isspace() and line.upper() == line:
            name = line
            found[name] = []
        elif name is not None:
            found[name].append(line)
    return {key: "\n".join(lines) for key, lines in found.items()}


def help_options(*args):
    """The option names a --help lists, e.g. ["-o", "--output", "--list"]."""
    text = kestrin(*args, "--help").stdout
    names = []
    for line in text.splitlines():
        # "-o,--output OUT" or, as CLI11 2.6 aligns them, "-o,     --output OUT".
        match = re.match(r"\s+(-[^\s,]+)(?:,\s*(-[^\s,]+))?", line)
        if match:
            names += [name for name in match.groups() if name]
    return names


class ManualTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = render(PAGE)
        cls.text = cls.run_.stdout
        cls.parts = sections(cls.text)

    def test_renders_cleanly_with_its_sections(self):
        self.assertEqual(self.run_.returncode, 0, self.run_.stderr)
        self.assertEqual(self.run_.stderr, "")
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                        "EXAMPLES"):
            self.assertIn(heading, self.parts)
            self.assertTrue(self.parts[heading].strip(), heading)
        self.assertIn("kestrin - ", self.parts["NAME"])
        self.assertNotIn("@", self.text)  # every placeholder filled in
        version = kestrin("--version").stdout.split()[0]
        self.assertRegex(self.text.splitlines()[-1], rf"^kestrin {re.escape(version)}\s")

    def test_covers_every_option_and_subcommand(self):
        options = self.parts["OPTIONS"]
        for args in [()] + [(name,) for name in SUBCOMMANDS]:
            for option in help_options(*args):
                with self.subTest(command=args, option=option):
                    self.assertRegex(options, rf"(?m)^ +.*(?<![\w-]){re.escape(option)}\b")
        for name in SUBCOMMANDS:
            self.assertRegex(self.parts["COMMANDS"], rf"(?m)^ +{name} ")
            self.assertRegex(self.parts["SYNOPSIS"], rf"kestrin .*{name}")

    def test_lists_every_exit_status_the_help_names(self):
        statuses = set()
        for name in SUBCOMMANDS:
            footer = kestrin(name, "--help").stdout.split("Exit status:")[1]
            statuses |= set(re.findall(r"(?<![\w-])(\d+) [a-z]", footer))
        self.assertEqual(statuses, {"0", "1", "2", "130"})
        listed = set(re.findall(r"(?m)^ +(\d+) ", self.parts["EXIT STATUS"]))
        self.assertEqual(listed, statuses)


if __name__ == "__main__":
    unittest.main()
