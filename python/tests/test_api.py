"""The binding as Python callers expect it: errors that say why, an output
that is not replaced unasked, refusals naming both values, FFmpeg's messages
under the caller's control and a module that shows its API alone."""

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import PACKAGE_DIR, HeldWorker, kestrin, make_clip, make_many_packets_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-api-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_clip(os.path.join(work, "wide.mp4"), size="320x120")
    make_many_packets_clip(os.path.join(work, "many.mp4"))
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                    "-map", "0", "-c:v", "copy", "-c:a", "aac", "-ar", "44100",
                    clip("rate.mp4")], check=True)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


def ffprobe_audio(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_streams",
                          "-of", "json", path], capture_output=True, text=True, check=True)
    stream = json.loads(run.stdout)["streams"][0]
    return int(stream["sample_rate"]), stream["channels"]


class OutputTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def test_an_existing_output_is_replaced_only_when_asked(self):
        out = os.path.join(self.out, "taken.mkv")
        with open(out, "w") as f:
            f.write("keep me")
        with self.assertRaises(FileExistsError) as caught:
            kestrin.join([clip("a.mp4"), clip("b.mp4")], out)
        self.assertIsInstance(caught.exception, kestrin.OutputExistsError)
        self.assertIsInstance(caught.exception, kestrin.StartError)
        self.assertEqual((caught.exception.errno, caught.exception.filename),
                         (errno.EEXIST, out))
        self.assertIn("overwrite=True", str(caught.exception))
        with open(out) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertEqual(os.listdir(self.out), ["taken.mkv"])
        result = kestrin.join([clip("a.mp4"), clip("b.mp4")], out, overwrite=True)
        self.assertEqual(result["out_size_bytes"], os.path.getsize(out))
        self.assertIn("replaces", kestrin.Job.__doc__)
        self.assertIn("overwrite", kestrin.join.__doc__)

    def test_bad_arguments_say_which(self):
        pair = [clip("a.mp4"), clip("b.mp4")]
        cases = [
            ("output is an input", pair, clip("b.mp4"), {},
             f"the output {clip('b.mp4')} is one of the inputs"),
            # However overwrite is set: the output would be the input itself.
            ("output is an input, overwrite", pair, clip("b.mp4"), {"overwrite": True},
             f"the output {clip('b.mp4')} is one of the inputs"),
            ("one input", [clip("a.mp4")], os.path.join(self.out, "x.mkv"), {},
             "need at least 2 input files (got 1)"),
        ]
        for name, paths, out, options, reason in cases:
            with self.subTest(name):
                with self.assertRaises(kestrin.BadArgumentsError) as caught:
                    kestrin.join(paths, out, **options)
                self.assertEqual(caught.exception.reason, reason)
                self.assertEqual(str(caught.exception), f"bad arguments: {reason}")
        self.assertEqual(os.listdir(self.out), [])

    def test_the_same_output_twice_at_once(self):
        out = os.path.join(self.out, "busy.mkv")
        hold = HeldWorker()
        hold.arm()
        with kestrin.Job([clip("many.mp4")] * 2, out):
            for paths in ([clip("a.mp4"), clip("b.mp4")], [clip("b.mp4"), clip("a.mp4")]):
                with self.assertRaises(kestrin.BadArgumentsError) as caught:
                    kestrin.Job(paths, out)
                self.assertEqual(caught.exception.reason,
                                 f"the output {out} is the output of another unfinished job")
            # Writing onto a file that job reads is refused as well.
            with self.assertRaises(kestrin.BadArgumentsError) as caught:
                kestrin.Job([clip("a.mp4"), clip("b.mp4")], clip("many.mp4"))
            self.assertEqual(caught.exception.reason,
                             f"the output {clip('many.mp4')} is an input of another unfinished job")
            hold.release()


class RefusalTest(unittest.TestCase):
    def test_a_refusal_names_the_file_both_values_and_what_would_help(self):
        rate, channels = ffprobe_audio(clip("rate.mp4"))
        first_rate, first_channels = ffprobe_audio(clip("a.mp4"))
        self.assertEqual(channels, first_channels)
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "x.mkv")
        with self.assertRaises(kestrin.IncompatibleInputsError) as caught:
            kestrin.join([clip("a.mp4"), clip("b.mp4"), clip("rate.mp4")], out)
        refused = caught.exception
        self.assertEqual(refused.reason, "audio format mismatch: file 3")
        ch = f"{channels} channel{'' if channels == 1 else 's'}"
        self.assertEqual(refused.difference, {
            "file": 3, "path": clip("rate.mp4"), "reason": "audio format mismatch: file 3",
            "stream": 1, "value": f"{rate} Hz, {ch}", "first_value": f"{first_rate} Hz, {ch}",
            "advice": f"re-encode file 3's audio to {first_rate} Hz, or join the others "
                      "without it"})
        self.assertEqual(str(refused),
                         f"inputs differ: audio format mismatch: file 3: file 3 "
                         f"({clip('rate.mp4')}) stream 1 has {rate} Hz, {ch} where file 1 "
                         f"({clip('a.mp4')}) has {first_rate} Hz, {ch}; re-encode file 3's "
                         f"audio to {first_rate} Hz, or join the others without it")
        with self.assertRaises(kestrin.UnreadableInputError) as unreadable:
            kestrin.join([clip("a.mp4"), clip("missing.mp4")], out)
        self.assertEqual(unreadable.exception.difference["file"], 2)
        self.assertIn("error", unreadable.exception.difference)
        self.assertFalse(os.path.exists(out))

    def test_a_list_without_packets_is_not_helped_by_leaving_files_out(self):
        from kestrin import _refusals
        self.assertEqual(
            _refusals.explain("no packets: file 1", False, 1, ["a.mp4", "b.mp4"], {}, {}),
            {"file": 1, "path": "a.mp4", "reason": "no packets: file 1",
             "advice": "no file of the list holds a packet FFmpeg can read; join files that do"})

    def test_check_lists_every_file_refused(self):
        names = ["a.mp4", "rate.mp4", "b.mp4", "wide.mp4", "missing.mp4"]
        verdict = kestrin.check([clip(n) for n in names])
        self.assertEqual((verdict["ok"], verdict["compatible"], verdict["reason"]),
                         (True, False, "audio format mismatch: file 2"))
        self.assertEqual([(d["file"], d["path"]) for d in verdict["differences"]],
                         [(2, clip("rate.mp4")), (4, clip("wide.mp4")),
                          (5, clip("missing.mp4"))])
        # The same list as the command gives it.
        command = os.environ.get("KESTRIN_TEST_COMMAND")
        if command:
            run = subprocess.run([command, "check", "--json", *[clip(n) for n in names]],
                                 capture_output=True, text=True)
            self.assertEqual(json.loads(run.stdout)["differences"], verdict["differences"])
        self.assertNotIn("differences", kestrin.check([clip("a.mp4"), clip("b.mp4")]))
        # The dry run of a join names them alike.
        planned = kestrin.check([clip(n) for n in names], out=os.path.join(work, "never.mkv"))
        self.assertEqual(planned["differences"], verdict["differences"])
        self.assertFalse(os.path.exists(os.path.join(work, "never.mkv")))


# Probes a file FFmpeg complains of ("moov atom not found", an error),
# after the given calls; prints what the callback took.
LOGGING = """
import json, sys
sys.path.insert(0, sys.argv[1])
import kestrin
seen = []
take = lambda level, text: seen.append((level, text))
{calls}
try:
    kestrin.probe(sys.argv[2])
except kestrin.ProbeError:
    pass
print(json.dumps({{"found": any("moov atom not found" in text for _, text in seen),
                  "levels": sorted(set(level for level, _ in seen))}}))
"""


class LogTest(unittest.TestCase):
    def run_probe(self, calls, path=None):
        if path is None:
            path = clip("junk.mp4")
            with open(path, "wb") as f:
                f.write(b"x")
        run = subprocess.run([sys.executable, "-c", LOGGING.format(calls=calls), PACKAGE_DIR, path],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout), run.stderr

    def test_messages_are_silenced_raised_or_taken(self):
        cases = [
            # calls, message on standard error, message taken, levels taken at most
            ("", True, False, None),
            ("kestrin.set_log_level('quiet')", False, False, None),
            ("kestrin.set_log_level(kestrin.LogLevel.ERROR)", True, False, None),
            ("kestrin.set_log_callback(take)", False, True, kestrin.LogLevel.INFO),
            ("kestrin.set_log_level('error'); kestrin.set_log_callback(take)", False, True,
             kestrin.LogLevel.ERROR),
            ("kestrin.set_log_level('quiet'); kestrin.set_log_callback(take)", False, False,
             None),
            ("kestrin.set_log_callback(take); kestrin.set_log_callback(None)", True, False,
             None),
        ]
        for calls, on_stderr, taken, most in cases:
            with self.subTest(calls=calls):
                seen, stderr = self.run_probe(calls)
                self.assertEqual("moov atom not found" in stderr, on_stderr, stderr)
                self.assertEqual(seen["found"], taken)
                if most is None:
                    self.assertEqual(seen["levels"], [])
                else:
                    self.assertIn(kestrin.LogLevel.ERROR, seen["levels"])
                    self.assertLessEqual(max(seen["levels"]), most)
        # Raised to debug, FFmpeg says how it reads a file it reads well.
        seen, stderr = self.run_probe("kestrin.set_log_level('debug')", clip("a.mp4"))
        self.assertIn("probed with size=", stderr)
        seen, stderr = self.run_probe(
            "kestrin.set_log_level('debug'); kestrin.set_log_callback(take)", clip("a.mp4"))
        self.assertIn(kestrin.LogLevel.DEBUG, seen["levels"])
        self.assertNotIn("probed with size=", stderr)

    def test_messages_from_a_joins_worker_reach_the_callback(self):
        # A Matroska file with an attached file makes libavformat warn as it
        # opens it, on whichever thread opens it.
        note = clip("note.txt")
        with open(note, "w") as f:
            f.write("hello\n")
        for name in ("n1.mkv", "n2.mkv"):
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                            "-map", "0", "-c", "copy", "-attach", note,
                            "-metadata:s:t", "mimetype=text/plain", clip(name)], check=True)
        code = (
            "import json, sys, threading\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "import kestrin\n"
            "threads = set()\n"
            "def take(level, text):\n"
            "    if 'Could not find codec parameters' in text:\n"
            "        threads.add(threading.get_ident())\n"
            "kestrin.set_log_level('warning')\n"
            "kestrin.set_log_callback(take)\n"
            "kestrin.join(sys.argv[2:4], sys.argv[4])\n"
            "print(json.dumps({'main': threading.get_ident() in threads,"
            " 'others': len(threads - {threading.get_ident()})}))\n")
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "noted.mkv")
        run = subprocess.run([sys.executable, "-c", code, PACKAGE_DIR, clip("n1.mkv"),
                              clip("n2.mkv"), out], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        # The check reads files side by side on threads of its own, and the
        # worker opens them again on its own: the callback heard them all.
        self.assertGreaterEqual(json.loads(run.stdout)["others"], 1, run.stdout)
        self.assertNotIn("Could not find codec parameters", run.stderr)
        self.assertTrue(os.path.exists(out))

    def test_level_is_returned_and_named(self):
        before = kestrin.set_log_level("warning")
        try:
            self.assertEqual(kestrin.get_log_level(), kestrin.LogLevel.WARNING)
            self.assertEqual(kestrin.set_log_level(24), kestrin.LogLevel.WARNING)
            with self.assertRaises(ValueError):
                kestrin.set_log_level("loud")
        finally:
            kestrin.set_log_level(before)


class ModuleTest(unittest.TestCase):
    def test_dir_shows_the_api(self):
        shown = dir(kestrin)
        self.assertEqual(shown, sorted(kestrin.__all__ + ["__version__"]))
        for name in ("os", "threading", "Optional", "Sequence", "errors", "job", "library"):
            self.assertNotIn(name, shown)
        for name in kestrin.__all__:
            self.assertTrue(hasattr(kestrin, name), name)
        self.assertEqual(kestrin.__version__, kestrin.version().split()[0])

    def test_reports_are_typed(self):
        keys = {
            kestrin.ProbeReport: {"ok", "duration_ms", "format", "streams"},
            kestrin.StreamReport: {"index", "type", "codec", "width", "height", "fps",
                                   "channels", "sample_rate", "bitrate"},
            kestrin.ProgressReport: {"state", "percent", "current_file", "total_files",
                                     "processed_ms", "total_ms", "packets"},
        }
        report = kestrin.probe(clip("a.mp4"))
        self.assertEqual(set(report), keys[kestrin.ProbeReport])
        self.assertEqual(set(report["streams"][0]), keys[kestrin.StreamReport])
        for typed, names in keys.items():
            with self.subTest(typed.__name__):
                self.assertEqual(set(typed.__annotations__), names)
        seen = []
        result = kestrin.join([clip("a.mp4"), clip("b.mp4")],
                              os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "t.mkv"),
                              on_progress=seen.append)
        self.assertEqual(set(seen[-1]), keys[kestrin.ProgressReport])
        self.assertLessEqual(set(result), set(kestrin.ResultReport.__annotations__))
        # A failed job's keys, "refused" where the start refused it, "removed"
        # where stopped joins left files, "left_out" where streams were.
        optional = {"error", "os_error", "errno", "removed", "refused", "left_out"}
        self.assertEqual(set(result) - optional,
                         set(kestrin.ResultReport.__annotations__) - optional)


if __name__ == "__main__":
    unittest.main()
