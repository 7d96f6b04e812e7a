"""FFmpeg's own messages in the command: how many, and where they go."""

import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import unittest

from command_support import COMMAND, kestrin

work = None
# Opening a Matroska file with an attachment makes libavformat warn.
WARNING = "Could not find codec parameters for stream 1 (Attachment: none)"
# A message at debug level, which only "everything" shows.
DEBUG = " probed with size="


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-msg-")
    with open(os.path.join(work, "note.txt"), "w") as note:
        note.write("hello\n")
    for name in ("a", "b"):
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-attach", os.path.join(work, "note.txt"),
                        "-metadata:s:t", "mimetype=text/plain",
                        os.path.join(work, name + ".mkv")], check=True)
    # Five thousand tiny packets a file, for a join whose JSON lines and
    # messages are many.
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "color=size=64x48:rate=500:duration=10",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "1000",
                    "-pix_fmt", "yuv420p", os.path.join(work, "many.mp4")], check=True)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


class LevelTest(unittest.TestCase):
    def test_verbosity_picks_what_is_shown(self):
        pair = [clip("a.mkv"), clip("b.mkv")]
        cases = [
            # arguments, warning shown, debug messages shown
            (["check", *pair], False, False),
            (["check", "-v", *pair], True, False),
            (["-v", "check", *pair], True, False),
            (["--verbose", "probe", pair[0]], True, False),
            (["check", "-vv", *pair], True, True),
            (["-v", "-v", "probe", pair[0]], True, True),
        ]
        for args, warning, debug in cases:
            with self.subTest(args=args):
                run = kestrin(*args)
                # Whether such files may be joined is not the point here.
                self.assertIn(run.returncode, (0, 1), run.stderr[-2000:])
                self.assertEqual(WARNING in run.stderr, warning, run.stderr[-2000:])
                self.assertEqual(DEBUG in run.stderr, debug, run.stderr[-2000:])
                self.assertNotIn(WARNING, run.stdout)

    def test_json_output_stays_clean(self):
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "j.mkv")
        for args in (["check", "--json", "-vv", clip("a.mkv"), clip("b.mkv")],
                     ["probe", "--json", "-vv", clip("a.mkv")],
                     ["join", "--json", "-vv", "-o", out] + [clip("many.mp4")] * 2):
            with self.subTest(command=args[0]):
                run = kestrin(*args)
                self.assertIn(run.returncode, (0, 1), run.stderr[-2000:])
                self.assertIn(DEBUG, run.stderr)
                lines = run.stdout.splitlines()
                self.assertTrue(lines)
                for line in lines:
                    self.assertIsInstance(json.loads(line), dict)


# One line of the terminal: bars drawn over each other, then at most one
# message after the bar's line is cleared; or a message with no bar before.
WHOLE_LINE = re.compile(r"(?:\r[^\r\n\033]+\033\[K)*(?:\r\033\[K[^\r\n\033]*)?|[^\r\n\033]*")
MESSAGE_OVER_BAR = re.compile(r"\r +\d+\.\d% \[[#.]+\][^\r\n\033]*\033\[K\r\033\[K.")


# The command held at its second packet (tests/support/hold_worker.c) until
# the test lets it go with SIGUSR1, so the bar is up before FFmpeg speaks of
# the inputs opened after the first.
held = dict(os.environ, LD_PRELOAD=os.environ["KESTRIN_TEST_HOLD"], KESTRIN_TEST_HOLD_AT="2",
            ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
BAR = re.compile(rb"\r +\d+\.\d% \[[#.]+\][^\r\n\033]*\033\[K")


class TerminalTest(unittest.TestCase):
    def test_messages_never_tear_the_bar(self):
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "bar.mkv")
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(COMMAND, [COMMAND, "join", "-vv", "-o", out] + [clip("many.mp4")] * 3, held)
        seen = bytearray()
        released = False
        try:
            while True:
                if not released:
                    # A bar drawn while the worker is held; waiting on the
                    # terminal alone, whatever the time it takes.
                    select.select([fd], [], [])
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
                if not released and BAR.search(seen):
                    before_release = len(seen)
                    os.kill(pid, signal.SIGUSR1)
                    released = True
        finally:
            if not released:
                os.kill(pid, signal.SIGUSR1)
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        text = seen.decode(errors="replace").replace("\r\n", "\n")
        self.assertTrue(released, text[-1000:])
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, text[-1000:])
        lines = text.split("\n")
        torn = [line for line in lines if not WHOLE_LINE.fullmatch(line)]
        self.assertEqual(torn[:3], [])
        # The worker's messages came while the bar was up (the third input
        # is opened only after the hold), and the bar came back after them.
        after = seen[before_release:].decode(errors="replace").replace("\r\n", "\n")
        self.assertIn("\033[K\r\033[K", after, after[-500:])
        self.assertTrue(any(MESSAGE_OVER_BAR.match(line) for line in lines), text[-500:])
        self.assertTrue(re.search(r"\r *100\.0% \[#+\][^\r\n]*\033\[K\n", text), text[-500:])
        self.assertIn("joined 3 files into", text)


if __name__ == "__main__":
    unittest.main()
