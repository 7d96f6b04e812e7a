"""The command as the shell's conventions have it: short options, quiet runs,
help, "--", list files and the terminal's width."""

import fcntl
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import unittest

from command_support import COMMAND, kestrin, make_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-shell-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_clip(os.path.join(work, "wide.mp4"), size="320x120")
    # A name a shell would take for an option.
    shutil.copy(os.path.join(work, "a.mp4"), os.path.join(work, "-dash.mp4"))


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


def run_in(folder, *args, stdin=None):
    return subprocess.run([COMMAND, *args], input=stdin, capture_output=True, cwd=folder,
                          timeout=120)


class OptionsTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def test_short_forms_and_help_say_what_the_long_ones_say(self):
        cases = [
            (["-V"], ["--version"]),
            (["help"], ["--help"]),
            (["help", "join"], ["join", "--help"]),
            (["help", "check"], ["check", "--help"]),
            (["help", "probe"], ["probe", "--help"]),
        ]
        for short, long in cases:
            with self.subTest(short):
                got, expected = kestrin(*short), kestrin(*long)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(got.stdout, expected.stdout)
                self.assertTrue(got.stdout.strip())
        unknown = kestrin("help", "mix")
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("mix", unknown.stderr)
        self.assertIn("help", kestrin("--help").stdout)

    def test_f_replaces_an_existing_output(self):
        out = os.path.join(self.out, "taken.mkv")
        with open(out, "w") as f:
            f.write("old")
        refused = kestrin("join", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(refused.returncode, 2)
        forced = kestrin("join", "-f", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertGreater(os.path.getsize(out), 1000)

    def test_quiet_prints_errors_only(self):
        out = os.path.join(self.out, "quiet.mkv")
        cases = [
            # arguments, exit status, whether standard error says something
            (["-q", "join", "-o", out, clip("a.mp4"), clip("b.mp4")], 0, False),
            (["join", "--quiet", "-o", os.path.join(self.out, "q2.mkv"), clip("a.mp4"),
              clip("b.mp4")], 0, False),
            (["check", "-q", clip("a.mp4"), clip("b.mp4")], 0, False),
            (["check", "-q", clip("a.mp4"), clip("wide.mp4")], 1, True),
            (["check", "-q", clip("a.mp4"), clip("missing.mp4")], 2, True),
            (["check", "-q", "-o", os.path.join(self.out, "plan.mkv"), clip("a.mp4"),
              clip("b.mp4")], 0, False),
            (["check", "-q", "-o", os.path.join(self.out, "plan.mkv"), clip("a.mp4"),
              clip("wide.mp4")], 1, True),
            (["join", "-q", "-o", out, clip("a.mp4"), clip("b.mp4")], 2, True),  # exists
        ]
        for args, code, says in cases:
            with self.subTest(args=args):
                run = kestrin(*args)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(bool(run.stderr.strip()), says, run.stderr)
        self.assertGreater(os.path.getsize(out), 1000)
        # What a subcommand is asked to print still comes.
        as_json = kestrin("-q", "check", "--json", clip("a.mp4"), clip("b.mp4"))
        self.assertTrue(json.loads(as_json.stdout)["compatible"])

    def test_double_dash_ends_the_options_wherever_it_stands(self):
        out = os.path.join(self.out, "dash.mkv")
        cases = [
            (["check", "--", "-dash.mp4", "b.mp4"], 0, "compatible: 2 files"),
            (["check", "a.mp4", "--", "-dash.mp4", "b.mp4"], 0, "compatible: 3 files"),
            (["check", "--json", "a.mp4", "--", "-dash.mp4", "--json"], 2, "--json"),
            (["join", "-o", out, "a.mp4", "--", "-dash.mp4"], 0, "joined 2 files"),
            (["probe", "--", "-dash.mp4"], 0, "stream 0: video h264"),
            (["check", "a.mp4", "-dash.mp4"], 2, "-dash.mp4"),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                run = run_in(work, *args)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertIn(words, (run.stdout + run.stderr).decode())
        self.assertTrue(os.path.exists(out))


class ListFileTest(unittest.TestCase):
    def setUp(self):
        # day/list.txt names day/a.mp4, day/b.mp4 and ../wide.mp4 as a shell in
        # day/ would; the command runs from elsewhere.
        self.day = tempfile.mkdtemp(prefix="day-", dir=work)
        for name in ("a.mp4", "b.mp4", "# odd.mp4"):
            shutil.copy(clip("a.mp4"), os.path.join(self.day, name))
        self.elsewhere = tempfile.mkdtemp(prefix="cwd-", dir=work)

    def write(self, name, data):
        path = os.path.join(self.day, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_entries_are_taken_from_the_lists_folder(self):
        lines = self.write("list.txt", b"# the morning\na.mp4\n\n#b.mp4\nb.mp4\n" +
                           os.fsencode(clip("b.mp4")) + b"\n")
        nul = self.write("list0", b"a.mp4\0# odd.mp4\0b.mp4\0")
        cases = [
            (["check", "--json", "--list", lines], 3),
            (["check", "--json", "--list", os.path.relpath(lines, self.elsewhere)], 3),
            (["check", "--json", "-0", "--list", nul], 3),
            (["check", "--json", "--null", "--list", os.path.relpath(nul, self.elsewhere)], 3),
        ]
        for args, files in cases:
            with self.subTest(args=args):
                run = run_in(self.elsewhere, *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(json.loads(run.stdout)["files"], files)
        # A comment is no file: taken for one, "#b.mp4" would be missing.
        one = self.write("one.txt", b"a.mp4\n#b.mp4\n")
        run = run_in(self.elsewhere, "check", "--list", one)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"need at least 2 files (got 1)", run.stderr)
        # Standard input names files from where the command runs.
        piped = run_in(self.day, "check", "--json", "-0", "--list", "-",
                       stdin=b"a.mp4\0b.mp4\0")
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(json.loads(piped.stdout)["files"], 2)

    def test_find_print0_into_join(self):
        out = os.path.join(self.elsewhere, "all.mkv")
        found = subprocess.run(["find", ".", "-name", "*.mp4", "-print0"], cwd=self.day,
                               capture_output=True, check=True).stdout
        self.assertEqual(found.count(b"\0"), 3)
        run = run_in(self.day, "join", "-0", "--list", "-", "-o", out, stdin=found)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"joined 3 files", run.stdout)


BAR = re.compile(r"\r( *\d+\.\d% \[([#.]+)\][^\r\n\033]*)\033\[K")


def bar_on_a_terminal(columns, out):
    """The last bar the command draws on a terminal of that many columns."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(2, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        os.execv(COMMAND, [COMMAND, "join", "-o", out, clip("a.mp4"), clip("b.mp4")])
    seen = bytearray()
    try:
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    bars = BAR.findall(seen.decode(errors="replace"))
    assert os.waitstatus_to_exitcode(status) == 0 and bars, seen[-500:]
    return bars[-1]


class TerminalWidthTest(unittest.TestCase):
    def test_the_bar_takes_the_terminals_width(self):
        out = tempfile.mkdtemp(prefix="out-", dir=work)
        lines = {}
        for columns in (100, 180):
            line, inside = bar_on_a_terminal(columns, os.path.join(out, f"{columns}.mkv"))
            self.assertLess(len(line), columns)
            self.assertEqual(inside, "#" * len(inside))
            lines[columns] = (line, inside)
        # Every column more is the bar's.
        self.assertEqual(len(lines[180][1]) - len(lines[100][1]), 80)


if __name__ == "__main__":
    unittest.main()
