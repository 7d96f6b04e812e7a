"""probe, check and version through the binding."""

import errno
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from support import kestrin, make_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-py-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_clip(os.path.join(work, "wide.mp4"), size="320x120")


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


def ffprobe_duration_ms(path):
    """The container's duration as ffprobe prints it (whole microseconds),
    cut to milliseconds."""
    text = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                           "-of", "default=noprint_wrappers=1:nokey=1", path],
                          check=True, capture_output=True, text=True).stdout.strip()
    seconds, _, fraction = text.partition(".")
    return (int(seconds) * 1000000 + int((fraction + "000000")[:6])) // 1000


class ProbeTest(unittest.TestCase):
    def test_describes_streams(self):
        report = kestrin.probe(clip("a.mp4"))
        self.assertTrue(report["ok"])
        kinds = [(s["type"], s["codec"]) for s in report["streams"]]
        self.assertEqual(kinds, [("video", "h264"), ("audio", "aac")])
        self.assertEqual((report["streams"][0]["width"], report["streams"][0]["height"]),
                         (160, 120))

    def test_unreadable_files_raise(self):
        junk = clip("junk.mp4")
        with open(junk, "wb") as f:
            f.write(b"not a media file")
        with self.assertRaises(FileNotFoundError) as missing:
            kestrin.probe(clip("missing.mp4"))
        self.assertEqual((missing.exception.errno, missing.exception.filename),
                         (errno.ENOENT, clip("missing.mp4")))
        # The library's own text for a file it cannot take, as ffprobe names it.
        ffprobe = subprocess.run(["ffprobe", "-v", "error", junk], capture_output=True,
                                 text=True)
        with self.assertRaises(kestrin.ProbeError) as refused:
            kestrin.probe(junk)
        self.assertEqual(refused.exception.path, junk)
        self.assertTrue(refused.exception.error.startswith("open: "), refused.exception.error)
        self.assertIn(refused.exception.error[len("open: "):], ffprobe.stderr)
        self.assertNotIsInstance(refused.exception, OSError)

    def test_path_objects_and_undecodable_names(self):
        # A name that is not UTF-8 reaches the file system byte for byte.
        odd = os.path.join(os.fsencode(work), b"caf\xe9.mp4")
        shutil.copy(clip("a.mp4"), odd)
        self.assertTrue(kestrin.probe(odd)["ok"])
        self.assertTrue(kestrin.probe(os.fsdecode(odd))["ok"])
        import pathlib
        self.assertTrue(kestrin.probe(pathlib.Path(clip("a.mp4")))["ok"])

    def test_nul_byte_is_refused(self):
        with self.assertRaises(ValueError):
            kestrin.probe("a\0b.mp4")


class CheckTest(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            ("compatible", ["a.mp4", "b.mp4"], lambda v: v["ok"] and v["compatible"]),
            ("different size", ["a.mp4", "wide.mp4"],
             lambda v: v["ok"] and not v["compatible"] and "resolution" in v["reason"]),
            ("unreadable", ["a.mp4", "missing.mp4"],
             lambda v: not v["ok"] and "missing.mp4" in v["error"]),
            ("one file", ["a.mp4"], lambda v: not v["ok"]),
        ]
        for name, files, holds in cases:
            with self.subTest(name):
                verdict = kestrin.check([clip(f) for f in files])
                self.assertTrue(holds(verdict), verdict)

    def test_total_duration(self):
        verdict = kestrin.check([clip("a.mp4"), clip("b.mp4"), clip("a.mp4")])
        self.assertEqual(verdict["files"], 3)
        # The container's duration as ffprobe reads it, in whole milliseconds.
        self.assertEqual(verdict["total_duration_ms"], 3 * ffprobe_duration_ms(clip("a.mp4")))

    def test_paths_a_list_cannot_carry(self):
        cases = [
            ("single string", clip("a.mp4"), TypeError),
            ("line feed", [clip("a.mp4"), "b\n.mp4"], ValueError),
            ("trailing space", [clip("a.mp4"), clip("b.mp4") + " "], ValueError),
            ("empty entry", [clip("a.mp4"), ""], ValueError),
            ("too long", [clip("a.mp4"), "x" * 1200], ValueError),
        ]
        for name, paths, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    kestrin.check(paths)
        # One job takes at most 32 inputs; the check (like join) takes more.
        with self.assertRaises(ValueError):
            kestrin.Job([clip("a.mp4")] * 33, os.path.join(work, "never.mkv"))
        self.assertEqual(kestrin.check([clip("a.mp4")] * 33)["files"], 33)


class DryRunTest(unittest.TestCase):
    def test_check_with_out_says_what_the_join_writes_and_creates_nothing(self):
        out = os.path.join(work, "dry.mka")
        plan = kestrin.check([clip("a.mp4"), clip("b.mp4")], out=out)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(plan["format"], "matroska")
        self.assertEqual([(s["type"], s.get("output")) for s in plan["streams"]],
                         [("video", 0), ("audio", 1)])
        refused = kestrin.check([clip("a.mp4"), clip("b.mp4")], out=os.path.join(work, "x.wav"))
        self.assertEqual(refused["refused"], "the wav format cannot store stream 0 (h264)")
        differ = kestrin.check([clip("a.mp4"), clip("wide.mp4")], out=out)
        self.assertEqual(differ["compatible"], False)
        self.assertNotIn("streams", differ)


class VersionTest(unittest.TestCase):
    def test_version_text(self):
        self.assertRegex(kestrin.version(), r"^1\.0\.0 \(libavformat \d+\.\d+\.\d+\)$")


class ThreadsTest(unittest.TestCase):
    def test_threads_get_their_own_answers(self):
        # Probe and check texts share process-wide buffers; without the
        # binding's lock, threads would read each other's reports.
        expected = {
            "a": kestrin.probe(clip("a.mp4")),
            "wide": kestrin.probe(clip("wide.mp4")),
        }
        mismatches = []

        def probe_many(name):
            for _ in range(40):
                if kestrin.probe(clip(name + ".mp4")) != expected[name]:
                    mismatches.append(name)
                if kestrin.check([clip("a.mp4"), clip(name + ".mp4")])["compatible"] != (
                        name == "a"):
                    mismatches.append("check " + name)

        threads = [threading.Thread(target=probe_many, args=(n,)) for n in ("a", "wide") * 3]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(mismatches, [])


if __name__ == "__main__":
    unittest.main()
