"""Stopping a running join: Ctrl-C on a terminal, SIGTERM from a program.

The command runs with a preloaded hold (tests/support/hold_worker.c) that
stops the worker at its second packet until the command cancels the job, so
the job is always still copying when the signal comes."""

import json
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from command_support import COMMAND, make_clip

work = None
clip = None
held = dict(os.environ, LD_PRELOAD=os.environ["KESTRIN_TEST_HOLD"], KESTRIN_TEST_HOLD_AT="2",
            ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


def setUpModule():
    global work, clip
    work = tempfile.mkdtemp(prefix="kestrin-stop-")
    clip = make_clip(os.path.join(work, "clip.mp4"))


def tearDownModule():
    shutil.rmtree(work)


def read_until(fd, wanted, seen, deadline):
    """Reads the terminal into seen until a wanted text shows or the program ends."""
    while wanted not in seen[0] and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        seen[0] += chunk
    return wanted in seen[0]


class InterruptTest(unittest.TestCase):
    def setUp(self):
        self.out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "long.mkv")

    def ctrl_c_join(self, *options, on_running=None):
        """Runs `join` on a terminal, types Ctrl-C once the bar shows the copy
        under way (after calling on_running), and returns the exit code and
        what the terminal showed."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(COMMAND, [COMMAND, "join", *options, "-o", self.out] + [clip] * 32, held)
        seen = [b""]
        deadline = time.monotonic() + 60
        try:
            # The bar names the file being copied once the worker is under way.
            self.assertTrue(read_until(fd, b"/32  ", seen, deadline), seen[0][-500:])
            if on_running:
                on_running()
            os.write(fd, b"\x03")  # the terminal turns it into SIGINT
            read_until(fd, b"\0never", seen, deadline)
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        return os.waitstatus_to_exitcode(status), seen[0].decode(errors="replace")

    def test_ctrl_c_on_a_terminal_cancels_and_removes_the_output(self):
        def written_beside():
            # The worker writes beside the output, which appears only once complete.
            folder = os.path.dirname(self.out)
            self.assertTrue([n for n in os.listdir(folder) if n.startswith(".kestrin-")])
            self.assertFalse(os.path.exists(self.out))

        code, text = self.ctrl_c_join(on_running=written_beside)
        self.assertEqual(code, 130, text[-500:])
        self.assertRegex(text, r"\r +\d+\.\d% \[[#.]+\] file \d+/32  \d:\d\d elapsed")
        self.assertIn("cancelling", text)
        self.assertIn("cancelled after", text)
        self.assertEqual(os.listdir(os.path.dirname(self.out)), [])

    def test_ctrl_c_onto_a_dangling_link_leaves_the_link_dangling(self):
        os.symlink("missing.mkv", self.out)
        code, text = self.ctrl_c_join("--force")
        self.assertEqual(code, 130, text[-500:])
        self.assertIn(self.out + " is left as it was", text)
        self.assertEqual(os.listdir(os.path.dirname(self.out)), ["long.mkv"])
        self.assertEqual(os.readlink(self.out), "missing.mkv")

    def stop_json_join(self, *options, on_running=None):
        """Runs `join --json`, sends SIGTERM once packets are under way (after
        calling on_running), and returns the exit code and the report lines."""
        process = subprocess.Popen([COMMAND, "join", "--json", *options, "-o", self.out] +
                                   [clip] * 32,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=held)
        lines = []
        try:
            for line in process.stdout:
                lines.append(json.loads(line))
                if lines[-1].get("state") == 2 and lines[-1].get("packets", 0) > 0:
                    if on_running:
                        on_running()
                    process.send_signal(signal.SIGTERM)
                    break
            lines += [json.loads(line) for line in process.stdout]
        finally:
            code = process.wait(timeout=60)
            process.stderr.close()
            process.stdout.close()
        return code, lines

    def test_sigterm_with_json_output(self):
        code, lines = self.stop_json_join()
        self.assertEqual(code, 130)
        self.assertEqual((lines[-1]["state"], lines[-1]["ok"]), (4, False))
        self.assertEqual(lines[-1]["out_size_bytes"], 0)
        self.assertEqual(os.listdir(os.path.dirname(self.out)), [])

    def test_stopped_forced_join_keeps_the_older_file(self):
        older = b"the film as it was before the join"
        with open(self.out, "wb") as f:
            f.write(older)

        def still_older():
            with open(self.out, "rb") as f:
                self.assertEqual(f.read(), older, "the older file went while joining")

        code, lines = self.stop_json_join("--force", on_running=still_older)
        self.assertEqual(code, 130)
        self.assertEqual(lines[-1]["state"], 4)
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), older)
        self.assertEqual(os.listdir(os.path.dirname(self.out)), ["long.mkv"])


if __name__ == "__main__":
    unittest.main()
