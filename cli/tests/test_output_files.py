"""What the command says about its output and its inputs: an output that
cannot be written (with the path and the operating system's reason), a
folder given as output, inputs that ended early, temporary files that a
killed join left behind, a replaced file's mode, a refused start as JSON."""

import errno
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from command_support import COMMAND, kestrin, make_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-outputs-")
    make_clip(os.path.join(work, "a.mp4"))
    # Three seconds with the index first, so that a copy cut halfway still
    # opens and still claims three seconds.
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-movflags", "+faststart", os.path.join(work, "long.mp4")], check=True)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


def half_copy(name):
    """The first half of the three-second clip, as a copy that stopped halfway."""
    with open(clip("long.mp4"), "rb") as f:
        data = f.read()
    with open(clip(name), "wb") as f:
        f.write(data[:len(data) // 2])
    return clip(name)


def probe_seconds(path, entry="format=duration"):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0",
                          path], capture_output=True, text=True, check=True)
    return float(run.stdout.split()[0])


def packets_end(path):
    """Where the video's packets end, as ffprobe reads them."""
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True)
    ends = [float(p) + float(d) for p, d in
            (line.split(",")[:2] for line in run.stdout.split() if line)]
    return max(ends)


def in_mount(folder, options, *args):
    """Runs the command inside a mount namespace of its own, with a tmpfs of
    these options mounted on folder; None when this system cannot."""
    script = 'mount -t tmpfs -o "$1" kestrin-test "$2" || exit 99; shift 2; exec "$@"'
    try:
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              script, "sh", options, folder, COMMAND, *args],
                             capture_output=True, text=True, timeout=120)
    except FileNotFoundError:
        return None
    return None if run.returncode == 99 or "unshare failed" in run.stderr else run


class OutputPathTest(unittest.TestCase):
    """Outputs the join cannot write: the text, the path, the reason, the code."""

    def test_table(self):
        base = tempfile.mkdtemp(prefix="paths-", dir=work)
        folder = os.path.join(base, "folder")
        os.mkdir(folder)
        cases = [
            # name, output, mount options (None: none), text, reason, exit code
            ("missing folder", os.path.join(base, "no", "such", "out.mkv"), None,
             "join failed: cannot open output file", os.strerror(errno.ENOENT), 1),
            ("read-only folder", os.path.join(folder, "out.mkv"), "ro,size=64k",
             "join failed: cannot open output file", os.strerror(errno.EROFS), 1),
            ("full disk", os.path.join(folder, "out.mkv"), "size=16k",
             "join failed: write ", os.strerror(errno.ENOSPC), 1),
            ("a folder", folder + "/", None, "is a folder", None, 2),
        ]
        inputs = [clip("a.mp4")] * 3
        for name, out, mount, text, reason, code in cases:
            for as_json in (False, True):
                with self.subTest(name, json=as_json):
                    args = ["join", *(["--json"] if as_json else []), "-o", out, *inputs]
                    run = in_mount(folder, mount, *args) if mount else kestrin(*args)
                    if run is None:
                        self.skipTest(f"cannot mount a tmpfs here for the {name} case "
                                      "(needs unshare and mount rights)")
                    self.assertEqual(run.returncode, code, run.stderr)
                    if as_json:
                        result = json.loads(run.stdout.splitlines()[-1])
                        self.assertFalse(result["ok"])
                        self.assertIn(text.replace("join failed: ", ""), result["error"])
                        if reason:
                            self.assertEqual(result["os_error"], reason)
                            self.assertEqual(os.strerror(result["errno"]), reason)
                    else:
                        self.assertIn(text, run.stderr)
                        self.assertIn(out.rstrip("/"), run.stderr)
                        if reason:
                            self.assertTrue(run.stderr.rstrip().endswith(f"{out}: {reason}"),
                                            run.stderr)
                    self.assertEqual(os.listdir(folder), [])


class ShortInputTest(unittest.TestCase):
    def test_input_cut_short_is_named_and_strict_fails(self):
        cut = half_copy("cut.mp4")
        claimed, reached = probe_seconds(cut), packets_end(cut)
        self.assertGreater(claimed - reached, 0.5)
        out_dir = tempfile.mkdtemp(prefix="short-", dir=work)
        for strict in (False, True):
            with self.subTest(strict=strict):
                out = os.path.join(out_dir, f"joined-{strict}.mkv")
                args = ["join", *(["--strict"] if strict else []), "-o", out,
                        clip("long.mp4"), cut, clip("long.mp4")]
                run = kestrin(*args)
                self.assertEqual(run.returncode, 1 if strict else 0, run.stderr)
                self.assertIn(f"kestrin: file 2 ({cut}) ended at {reached:.1f} s of its "
                              f"{claimed:.1f} s", run.stderr)
                # The summary gives the length written, as ffprobe reads it.
                written = probe_seconds(out)
                self.assertIn(f", {written:.3f} s of media", run.stdout)
                as_json = kestrin("join", "--json", "--force", *args[1:])
                result = json.loads(as_json.stdout.splitlines()[-1])
                self.assertEqual(as_json.returncode, 1 if strict else 0)
                self.assertEqual([e["file"] for e in result["ended_early"]], [2])
                self.assertAlmostEqual(result["written_ms"] / 1000, written, delta=0.04)
                self.assertAlmostEqual(result["ended_early"][0]["ended_ms"] / 1000, reached,
                                       delta=0.04)


    def test_in_rounds_the_file_keeps_its_place_in_the_list(self):
        cut = half_copy("cut-rounds.mp4")
        paths = [clip("long.mp4")] * 40
        paths[34] = cut
        out = os.path.join(tempfile.mkdtemp(prefix="rounds-", dir=work), "joined.mkv")
        run = kestrin("join", "--json", "-o", out, *paths)
        self.assertEqual(run.returncode, 0, run.stderr)
        result = json.loads(run.stdout.splitlines()[-1])
        self.assertEqual([e["file"] for e in result["ended_early"]], [35])
        self.assertAlmostEqual(result["written_ms"] / 1000, probe_seconds(out), delta=0.04)
        words = kestrin("join", "--force", "-o", out, *paths)
        self.assertIn(f"kestrin: file 35 ({cut}) ended at ", words.stderr)


HELD = dict(os.environ, LD_PRELOAD=os.environ["KESTRIN_TEST_HOLD"], KESTRIN_TEST_HOLD_AT="2",
            ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


def held_join(out, *inputs):
    """A join stopped at its second packet, with its temporary file made."""
    process = subprocess.Popen([COMMAND, "join", "-o", out, *inputs], env=HELD,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    folder = os.path.dirname(out)
    before = len(temporaries(folder))
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if len(temporaries(folder)) > before:
            time.sleep(0.2)
            return process
        time.sleep(0.02)
    process.kill()
    raise AssertionError("the held join made no temporary file")


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".kestrin-"))


class LeftBehindTest(unittest.TestCase):
    def test_killed_join_is_cleaned_up_by_the_next_and_a_live_one_left_alone(self):
        folder = tempfile.mkdtemp(prefix="killed-", dir=work)
        live = held_join(os.path.join(folder, "live.mkv"), clip("a.mp4"), clip("a.mp4"))
        try:
            held = temporaries(folder)
            self.assertEqual(len(held), 1)
            killed = held_join(os.path.join(folder, "killed.mkv"), clip("a.mp4"),
                               clip("a.mp4"))
            stale = [n for n in temporaries(folder) if n not in held]
            self.assertEqual(len(stale), 1)
            killed.send_signal(signal.SIGKILL)
            killed.wait(timeout=60)
            self.assertEqual(temporaries(folder), sorted(held + stale))

            run = kestrin("join", "-o", os.path.join(folder, "next.mkv"), clip("a.mp4"),
                          clip("a.mp4"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(f"kestrin: removed 1 temporary file that stopped joins left in "
                          f"{folder}/: {stale[0]}\n", run.stderr)
            self.assertNotIn(held[0], run.stderr)
            self.assertEqual(temporaries(folder), held)
            again = kestrin("join", "--json", "-o", os.path.join(folder, "again.mkv"),
                            clip("a.mp4"), clip("a.mp4"))
            self.assertNotIn("removed", json.loads(again.stdout.splitlines()[-1]))
        finally:
            live.send_signal(signal.SIGUSR1)
            self.assertEqual(live.wait(timeout=60), 0)
        self.assertEqual(sorted(os.listdir(folder)), ["again.mkv", "live.mkv", "next.mkv"])

    def test_replaced_file_keeps_its_mode(self):
        folder = tempfile.mkdtemp(prefix="mode-", dir=work)
        out = os.path.join(folder, "kept.mkv")
        with open(out, "w") as f:
            f.write("older")
        os.chmod(out, 0o640)
        run = kestrin("join", "--force", "-o", out, clip("a.mp4"), clip("a.mp4"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(os.stat(out).st_mode & 0o7777, 0o640)
        self.assertGreater(os.path.getsize(out), 5)


class RefusalTest(unittest.TestCase):
    def test_refused_start_as_json(self):
        out = os.path.join(tempfile.mkdtemp(prefix="refused-", dir=work), "x.mkv")
        cases = [
            ("unreadable input", [clip("a.mp4"), clip("missing.mp4")], -3,
             "an input cannot be read: open "),
            ("one input", [clip("a.mp4")], None, "need at least 2 input files"),
        ]
        for name, inputs, code, text in cases:
            with self.subTest(name):
                run = kestrin("join", "--json", "-o", out, *inputs)
                self.assertEqual(run.returncode, 2, run.stderr)
                refusal = json.loads(run.stdout)
                self.assertIs(refusal["ok"], False)
                self.assertEqual(refusal.get("start_error"), code)
                self.assertIn(text, refusal["error"])
                self.assertFalse(os.path.exists(out))

    def test_join_help_shows_verbose(self):
        run = kestrin("join", "--help")
        # CLI11 2.6 aligns the long names: "-v,     --verbose".
        self.assertRegex(run.stdout, r"(?m)^\s+-v, *--verbose\s")
        self.assertRegex(run.stdout, r"(?m)^\s+--strict\s")


if __name__ == "__main__":
    unittest.main()
