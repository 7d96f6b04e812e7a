"""Refusals in the user's words: both values, both files' names and what
would help, for the first file that differs and, from check, every one."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from command_support import kestrin

work = None


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True)


def make(name, size="160x120", rate=48000, channels=1, video="libx264", audio=True):
    path = os.path.join(work, name)
    args = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration=1"]
    if audio:
        args += ["-f", "lavfi", "-i", f"sine=sample_rate={rate}:duration=1",
                 "-ac", str(channels), "-c:a", "aac"]
    ffmpeg(*args, "-c:v", video, "-pix_fmt", "yuv420p", path)
    return path


def ffprobe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)["streams"]


def audio_of(path):
    stream = ffprobe(path)[1]
    channels = stream["channels"]
    return f"{stream['sample_rate']} Hz, {channels} channel{'' if channels == 1 else 's'}"


def size_of(path):
    stream = ffprobe(path)[0]
    return f"{stream['width']}x{stream['height']}"


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-refusals-")
    make("a.mp4")
    make("b.mp4")
    make("rate.mp4", rate=44100)
    make("stereo.mp4", channels=2)
    make("wide.mp4", size="320x120")
    make("mpeg4.mp4", video="mpeg4")
    make("silent.mp4", audio=False)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


class RefusalTest(unittest.TestCase):
    def test_join_names_both_values_the_file_and_what_would_help(self):
        a = clip("a.mp4")
        first_video = ffprobe(a)[0]
        cases = [
            ("rate.mp4", "audio format mismatch: file 2",
             f"file 2 ({clip('rate.mp4')}) stream 1 has {audio_of(clip('rate.mp4'))} where "
             f"file 1 ({a}) has {audio_of(a)}",
             f"re-encode file 2's audio to {ffprobe(a)[1]['sample_rate']} Hz, or join the "
             "others without it"),
            ("stereo.mp4", "audio format mismatch: file 2",
             f"file 2 ({clip('stereo.mp4')}) stream 1 has {audio_of(clip('stereo.mp4'))} where "
             f"file 1 ({a}) has {audio_of(a)}",
             "re-encode file 2's audio to 1 channel, or join the others without it"),
            ("wide.mp4", f"resolution mismatch: file 2 ({size_of(clip('wide.mp4'))} vs "
             f"{size_of(a)})",
             f"file 2 ({clip('wide.mp4')}) stream 0 has {size_of(clip('wide.mp4'))} where "
             f"file 1 ({a}) has {size_of(a)}",
             f"scale file 2's video to {size_of(a)} (re-encoding it), or join the others "
             "without it"),
            ("mpeg4.mp4", "codec mismatch: file 2 stream 0",
             f"file 2 ({clip('mpeg4.mp4')}) stream 0 has video "
             f"{ffprobe(clip('mpeg4.mp4'))[0]['codec_name']} {size_of(a)} where file 1 ({a}) "
             f"has video {first_video['codec_name']} {size_of(a)}",
             f"re-encode file 2's video to {first_video['codec_name']}, or join the others "
             "without it"),
            ("silent.mp4", "stream count mismatch: file 2 has 1 streams (expected 2)",
             f"file 2 ({clip('silent.mp4')}) has video h264 {size_of(a)} where file 1 ({a}) "
             f"has video h264 {size_of(a)}, audio aac {ffprobe(a)[1]['sample_rate']} Hz "
             "1 channel",
             "give file 2 the streams file 1 has, in its order, or join the others without it"),
        ]
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "x.mkv")
        for name, reason, facts, advice in cases:
            with self.subTest(name):
                run = kestrin("join", "-o", out, a, clip(name))
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr.splitlines(),
                                 [f"kestrin: cannot start: inputs differ: {reason}",
                                  f"  {facts}", f"  {advice}"])
                self.assertFalse(os.path.exists(out))
                for dry_run in ([], ["-o", out]):
                    checked = kestrin("check", *dry_run, a, clip(name))
                    self.assertEqual(checked.returncode, 1)
                    self.assertEqual(checked.stdout.splitlines(),
                                     [f"not compatible: {reason}", f"  {facts}", f"  {advice}"])

    def test_check_lists_every_file_that_differs(self):
        names = ["a.mp4", "rate.mp4", "b.mp4", "wide.mp4", "missing.mp4", "silent.mp4", "b.mp4"]
        run = kestrin("check", *[clip(n) for n in names])
        self.assertEqual(run.returncode, 1, run.stderr)
        heads = [line for line in run.stdout.splitlines() if not line.startswith("  ")]
        self.assertEqual(heads, [
            "not compatible: audio format mismatch: file 2",
            f"also: resolution mismatch: file 4 ({size_of(clip('wide.mp4'))} vs "
            f"{size_of(clip('a.mp4'))})",
            f"also: open {clip('missing.mp4')}: No such file or directory",
            "also: stream count mismatch: file 6 has 1 streams (expected 2)",
        ])
        as_json = kestrin("check", "--json", *[clip(n) for n in names])
        self.assertEqual(as_json.returncode, 1)
        verdict = json.loads(as_json.stdout)
        # The library's verdict stands as it gives it; the list comes beside it.
        self.assertEqual((verdict["ok"], verdict["compatible"], verdict["reason"]),
                         (True, False, "audio format mismatch: file 2"))
        listed = verdict["differences"]
        self.assertEqual([(d["file"], d["path"]) for d in listed],
                         [(2, clip("rate.mp4")), (4, clip("wide.mp4")), (5, clip("missing.mp4")),
                          (6, clip("silent.mp4"))])
        self.assertEqual((listed[0]["stream"], listed[0]["value"], listed[0]["first_value"]),
                         (1, audio_of(clip("rate.mp4")), audio_of(clip("a.mp4"))))
        self.assertIn("error", listed[2])
        self.assertTrue(all(d["advice"].endswith("or join the others without it")
                            for d in listed))

    def test_many_files_are_numbered_as_the_list_gives_them(self):
        # 70 files: more than one check of the library takes, the odd ones
        # at 2, 40 and 69.
        names = ["a.mp4"] * 70
        names[1], names[39], names[68] = "rate.mp4", "wide.mp4", "stereo.mp4"
        verdict = json.loads(kestrin("check", "--json", *[clip(n) for n in names]).stdout)
        self.assertEqual([(d["file"], os.path.basename(d["path"]))
                          for d in verdict["differences"]],
                         [(2, "rate.mp4"), (40, "wide.mp4"), (69, "stereo.mp4")])
        self.assertEqual(verdict["differences"][1]["reason"],
                         f"resolution mismatch: file 40 ({size_of(clip('wide.mp4'))} vs "
                         f"{size_of(clip('a.mp4'))})")

    def test_a_first_file_that_cannot_be_read_ends_the_list(self):
        run = kestrin("check", "--json", clip("missing.mp4"), clip("a.mp4"), clip("wide.mp4"))
        self.assertEqual(run.returncode, 2)
        verdict = json.loads(run.stdout)
        self.assertEqual([d["file"] for d in verdict["differences"]], [1])
        said = kestrin("check", clip("a.mp4"), clip("missing.mp4"))
        self.assertEqual(said.stderr.splitlines(), [
            f"kestrin: cannot check: open {clip('missing.mp4')}: No such file or directory",
            f"  make file 2 ({clip('missing.mp4')}) readable, or join the others without it"])


if __name__ == "__main__":
    unittest.main()
