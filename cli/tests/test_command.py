"""The kestrin command's outputs and exit codes, run without a terminal."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from command_support import COMMAND, kestrin, make_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-cli-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_clip(os.path.join(work, "wide.mp4"), size="320x120")


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


class GeneralTest(unittest.TestCase):
    def test_version_is_the_library_text(self):
        run = kestrin("--version")
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout.strip(), r"^1\.0\.0 \(libavformat \d+\.\d+\.\d+\)$")

    def test_help_names_the_subcommands(self):
        run = kestrin("--help")
        self.assertEqual(run.returncode, 0)
        for word in ("probe", "check", "join"):
            self.assertIn(word, run.stdout)
        join_help = kestrin("join", "--help")
        self.assertEqual(join_help.returncode, 0)
        self.assertIn("--force", join_help.stdout)

    def test_bad_usage_exits_2(self):
        cases = [
            ("no subcommand", []),
            ("unknown subcommand", ["mix", clip("a.mp4")]),
            ("unknown option", ["check", "--fast", clip("a.mp4"), clip("b.mp4")]),
            ("probe without files", ["probe"]),
            ("join without output", ["join", clip("a.mp4"), clip("b.mp4")]),
            ("join with one input", ["join", "-o", clip("x.mkv"), clip("a.mp4")]),
            ("path with a line feed", ["check", clip("a.mp4"), "b\n.mp4"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                run = kestrin(*args)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.strip())
        self.assertFalse(os.path.exists(clip("x.mkv")))


class ProbeTest(unittest.TestCase):
    def test_summary(self):
        run = kestrin("probe", clip("a.mp4"))
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith(clip("a.mp4") + ": mov,mp4"), lines[0])
        self.assertRegex(lines[1], r"^  stream 0: video h264, 160x120, 25 fps")
        self.assertRegex(lines[2], r"^  stream 1: audio aac, 48000 Hz, 1 channel")

    def test_json_is_one_report_per_file(self):
        run = kestrin("probe", "--json", clip("a.mp4"), clip("missing.mp4"))
        self.assertEqual(run.returncode, 2)
        reports = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual([r["ok"] for r in reports], [True, False])
        self.assertEqual(len(reports[0]["streams"]), 2)

    def test_unreadable_file_exits_2_after_the_others(self):
        run = kestrin("probe", clip("missing.mp4"), clip("a.mp4"))
        self.assertEqual(run.returncode, 2)
        self.assertIn("missing.mp4: open:", run.stderr)
        self.assertIn("stream 1: audio", run.stdout)


class CheckTest(unittest.TestCase):
    def test_verdicts_and_exit_codes(self):
        cases = [
            ("compatible", ["a.mp4", "b.mp4"], 0, "compatible: 2 files, "),
            ("not compatible", ["a.mp4", "wide.mp4"], 1, "not compatible: resolution mismatch"),
            ("unreadable", ["a.mp4", "missing.mp4"], 2, "cannot check: open "),
            ("one file", ["a.mp4"], 2, "cannot check: need at least 2 files (got 1)"),
        ]
        for name, files, code, words in cases:
            with self.subTest(name):
                run = kestrin("check", *[clip(f) for f in files])
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertIn(words, run.stdout + run.stderr)
                as_json = kestrin("check", "--json", *[clip(f) for f in files])
                self.assertEqual(as_json.returncode, code)
                verdict = json.loads(as_json.stdout)
                self.assertEqual(verdict["ok"], code != 2)

    def test_list_from_file_and_standard_input(self):
        listing = clip("list.txt")
        with open(listing, "w") as f:
            f.write(f"{clip('b.mp4')}\r\n\n{clip('a.mp4')}  \n")
        run = kestrin("check", "--json", clip("a.mp4"), "--list", listing)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(json.loads(run.stdout)["files"], 3)
        piped = kestrin("check", "--list", "-", stdin=f"{clip('a.mp4')}\n{clip('wide.mp4')}\n")
        self.assertEqual(piped.returncode, 1, piped.stderr)
        missing = kestrin("check", "--list", clip("no-list.txt"))
        self.assertEqual(missing.returncode, 2)
        self.assertIn("no-list.txt", missing.stderr)


class JoinTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def target(self, name):
        return os.path.join(self.out, name)

    def test_join_writes_and_reports(self):
        out = self.target("joined.mkv")
        run = kestrin("join", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(f"joined 2 files into {out}: "), run.stdout)
        self.assertIn("100.0%, file 2/2", run.stderr)
        self.assertEqual(len(json.loads(kestrin("probe", "--json", out).stdout)["streams"]), 2)

    def test_json_lines(self):
        out = self.target("joined.mp4")
        run = kestrin("join", "--json", "-o", out, clip("a.mp4"), clip("b.mp4"), clip("a.mp4"))
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        progress, result = lines[:-1], lines[-1]
        self.assertTrue(progress)
        self.assertTrue(all("percent" in p and p["total_files"] == 3 for p in progress))
        self.assertEqual(progress[-1]["percent"], 100.0)
        self.assertEqual(result["state"], 3)
        self.assertTrue(result["ok"])
        self.assertEqual(result["out_size_bytes"], os.path.getsize(out))
        self.assertEqual(run.stderr, "")

    def test_existing_output_needs_force(self):
        out = self.target("taken.mkv")
        with open(out, "w") as f:
            f.write("keep me")
        run = kestrin("join", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(run.returncode, 2)
        self.assertIn("--force", run.stderr)
        with open(out) as f:
            self.assertEqual(f.read(), "keep me")
        forced = kestrin("join", "--force", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertGreater(os.path.getsize(out), 1000)

    def test_output_that_is_an_input_is_refused_even_with_force(self):
        run = kestrin("join", "--force", "-o", clip("b.mp4"), clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(run.returncode, 2)
        self.assertIn("is one of the inputs", run.stderr)
        self.assertTrue(json.loads(kestrin("probe", "--json", clip("b.mp4")).stdout)["ok"])

    def test_refused_start_says_why(self):
        cases = [
            ("inputs differ", ["a.mp4", "wide.mp4"], "cannot start: inputs differ: resolution"),
            ("unreadable", ["a.mp4", "missing.mp4"], "cannot start: an input cannot be read: open"),
        ]
        for name, files, words in cases:
            with self.subTest(name):
                out = self.target("refused.mkv")
                run = kestrin("join", "-o", out, *[clip(f) for f in files])
                self.assertEqual(run.returncode, 2)
                self.assertIn(words, run.stderr)
                self.assertFalse(os.path.exists(out))

    def test_names_that_are_not_utf8(self):
        # The file system's bytes go through untouched; only the words
        # printed stand in for the stray byte.
        out = os.path.join(os.fsencode(self.out), b"caf\xe9.mkv")
        run = subprocess.run([COMMAND, "join", "-o", out, clip("a.mp4"), clip("b.mp4")],
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(out))
        self.assertIn("caf\ufffd.mkv".encode(), run.stdout)
        missing = subprocess.run([COMMAND, "check", clip("a.mp4"), b"/no/such/caf\xe9.mp4"],
                                 capture_output=True, timeout=120)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("cannot check: open /no/such/caf\ufffd.mp4".encode(), missing.stderr)

    def test_failed_join_exits_1_with_the_library_error(self):
        out = self.target("no-such-folder/x.mkv")
        run = kestrin("join", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("join failed: cannot open output file", run.stderr)
        as_json = kestrin("join", "--json", "-o", out, clip("a.mp4"), clip("b.mp4"))
        self.assertEqual(as_json.returncode, 1)
        result = json.loads(as_json.stdout.splitlines()[-1])
        self.assertEqual((result["state"], result["ok"]), (5, False))
        self.assertEqual(result["error"], "cannot open output file")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True)


def turned_copy(source, target):
    """Copies the video of source into target turned 90 degrees clockwise: the
    rotate tag where the tool takes it (FFmpeg 5.1), a display rotation given
    to the input where the tool has that instead (6.0 on)."""
    help_text = subprocess.run(["ffmpeg", "-hide_banner", "-h", "full"], capture_output=True,
                               text=True).stdout
    if "\n-display_rotation" in help_text:
        ffmpeg("-display_rotation:v:0", "90", "-i", source, "-map", "0:v", "-c", "copy", target)
    else:
        ffmpeg("-i", source, "-map", "0:v", "-c", "copy", "-metadata:s:v:0", "rotate=90", target)


def ffprobe_streams(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)["streams"]


class StreamFactsTest(unittest.TestCase):
    """What the command reads of streams itself, checked against ffprobe."""

    def test_probe_lines_show_language_title_rotation_and_cover(self):
        tagged = clip("tagged.mkv")
        ffmpeg("-i", clip("a.mp4"), "-map", "0", "-c", "copy", "-metadata:s:a:0", "language=deu",
               "-metadata:s:a:0", "title=Kommentar", tagged)
        portrait = clip("portrait.mp4")
        turned_copy(clip("a.mp4"), portrait)
        picture = clip("cover.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", picture)
        song = clip("song.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-i", picture, "-map", "0", "-map", "1",
               "-c:a", "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", song)
        rotation = next(side["rotation"] for side in ffprobe_streams(portrait)[0]["side_data_list"]
                        if "rotation" in side)
        audio = ffprobe_streams(tagged)[1]["tags"]
        cases = [
            (tagged, 2, f', language {audio["language"]}, title "{audio["title"]}"'),
            (portrait, 1, f", rotation {rotation}"),
            (song, 2, ", cover art"),
        ]
        for path, line, ending in cases:
            with self.subTest(os.path.basename(path)):
                run = kestrin("probe", path)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.splitlines()[line].endswith(ending), run.stdout)
        plain = kestrin("probe", clip("a.mp4")).stdout.splitlines()
        self.assertNotIn("rotation", plain[1])
        self.assertNotIn("cover", plain[1])

    def test_join_names_the_streams_left_out(self):
        camera = clip("camera.mov")
        ffmpeg("-i", clip("a.mp4"), "-map", "0", "-c", "copy", "-timecode", "10:00:00:00", camera)
        kinds = [s["codec_type"] for s in ffprobe_streams(camera)]
        self.assertEqual(kinds, ["video", "audio", "data"])
        out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
        cases = [
            (camera, "joined.mkv", ["  input stream 2 (data none 'tmcd') left out: the matroska "
                                    "format cannot store it"]),
            (clip("a.mp4"), "plain.mkv", []),
        ]
        for source, name, lines in cases:
            with self.subTest(name):
                out = os.path.join(out_dir, name)
                run = kestrin("join", "-o", out, source, source)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.splitlines()[1:], lines)
                self.assertEqual(len(ffprobe_streams(out)), 2)
        # The same streams, as --json gives them, after the result's figures.
        out = os.path.join(out_dir, "as-json.mkv")
        as_json = kestrin("join", "--json", "-o", out, camera, camera)
        self.assertEqual(as_json.returncode, 0, as_json.stderr)
        # Progress lines first, the result last.
        result = json.loads(as_json.stdout.splitlines()[-1])
        self.assertEqual(list(result)[-1], "left_out")
        self.assertEqual(result["left_out"], [
            {"file": 1, "stream": 2, "type": "data", "codec": "none", "tag": "tmcd",
             "cover": False, "reason": "not_stored"}])

    def test_join_names_a_cover_only_a_later_input_has(self):
        picture = clip("later-cover.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", picture)
        plain, covered = clip("plain.mp3"), clip("covered.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", plain)
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-i", picture, "-map", "0", "-map", "1",
               "-c:a", "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", covered)
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "joined.mp3")
        run = kestrin("join", "-o", out, plain, covered)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines()[1:],
                         ["  input 2 stream 1 (video png, cover art) left out: only the first "
                          "input's covers are written"])
        self.assertEqual([s["codec_type"] for s in ffprobe_streams(out)], ["audio"])

    def test_join_in_rounds_names_the_streams_left_out(self):
        camera = clip("rounds-camera.mov")
        ffmpeg("-i", clip("a.mp4"), "-map", "0", "-c", "copy", "-timecode", "10:00:00:00", camera)
        picture = clip("rounds-cover.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", picture)
        plain, covered = clip("rounds-plain.mp3"), clip("rounds-covered.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame", plain)
        ffmpeg("-f", "lavfi", "-i", "sine=duration=0.2", "-i", picture, "-map", "0", "-map", "1",
               "-c:a", "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", covered)
        out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
        # More files than one job takes: the command joins them in rounds.
        cases = [
            ("timecode.mkv", [camera] * 34,
             ["  input stream 2 (data none 'tmcd') left out: the matroska format cannot store "
              "it"]),
            ("cover.mp3", [plain] * 33 + [covered],
             ["  input 34 stream 1 (video png, cover art) left out: only the first input's "
              "covers are written"]),
        ]
        for name, inputs, lines in cases:
            with self.subTest(name):
                run = kestrin("join", "-o", os.path.join(out_dir, name), *inputs)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.splitlines()[1:], lines)


def opens_of(args, names):
    """Runs the command under strace; how many times it opened each name."""
    trace = os.path.join(tempfile.mkdtemp(prefix="trace-", dir=work), "opens")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, COMMAND,
                    *args], capture_output=True, timeout=120, check=False)
    with open(trace, encoding="utf-8", errors="replace") as lines:
        calls = [line for line in lines if "open" in line]
    return {name: sum(f'"{name}"' in call for call in calls) for name in names}


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class OneReadTest(unittest.TestCase):
    """The command reads each file once for what it says of it."""

    def test_probe_opens_its_file_once(self):
        portrait = clip("once-portrait.mov")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                        "-c", "copy", "-metadata:s:v:0", "rotate=90", portrait], check=True)
        self.assertEqual(opens_of(["probe", portrait], [portrait]), {portrait: 1})
        self.assertEqual(opens_of(["probe", "--json", portrait], [portrait]), {portrait: 1})

    def test_join_reads_neither_its_inputs_nor_its_output_again(self):
        camera = clip("once-camera.mov")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                        "-map", "0", "-c", "copy", "-timecode", "10:00:00:00", camera], check=True)
        later = clip("once-later.mov")
        shutil.copyfile(camera, later)
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "joined.mkv")
        opens = opens_of(["join", "-o", out, camera, later], [camera, later, out])
        self.assertTrue(os.path.exists(out))
        # The library's check and its worker open each input, and the
        # library opens the finished output once, to measure it; the
        # command, naming the timecode track left out, opens nothing more.
        self.assertEqual(opens, {camera: 2, later: 2, out: 1})


class RefusedOutputTest(unittest.TestCase):
    """An output whose format cannot store the inputs' streams."""

    def test_says_why_and_what_would_take_them(self):
        # A-law: no MP4 muxer stores it (FFmpeg 7.0 on stores linear PCM).
        pcm = clip("alaw.mov")
        ffmpeg("-i", clip("a.mp4"), "-map", "0", "-c:v", "copy", "-c:a", "pcm_alaw", pcm)
        self.assertEqual([s["codec_name"] for s in ffprobe_streams(pcm)], ["h264", "pcm_alaw"])
        out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
        out = os.path.join(out_dir, "joined.mp4")
        run = kestrin("join", "-o", out, pcm, pcm)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("kestrin: cannot start: the mp4 format cannot store stream 1 (pcm_alaw); "
                      "try .mov or .mkv", run.stderr)
        as_json = kestrin("join", "--json", "-o", out, pcm, pcm)
        self.assertEqual(as_json.returncode, 2)
        self.assertEqual(json.loads(as_json.stdout), {
            "state": 5, "ok": False, "error": "the mp4 format cannot store stream 1 (pcm_alaw)",
            "refused": True})
        self.assertEqual(os.listdir(out_dir), [])
        joined = kestrin("join", "-o", os.path.join(out_dir, "joined.mov"), pcm, pcm)
        self.assertEqual(joined.returncode, 0, joined.stderr)

    def test_every_refusal_before_a_file_exists_exits_2(self):
        # A-law, which neither MPEG-TS nor any MP4 muxer stores.
        pcm = clip("alaw-ts.mov")
        ffmpeg("-i", clip("a.mp4"), "-map", "0", "-c:v", "copy", "-c:a", "pcm_alaw", pcm)
        still = clip("still.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", still)
        out_dir = tempfile.mkdtemp(prefix="out-", dir=work)
        cases = [
            ("joined.ps", [clip("a.mp4")] * 2, "kestrin: cannot start: cannot create output"),
            ("joined.evo", [clip("a.mp4")] * 2, "kestrin: cannot start: cannot create output"),
            ("joined.ts", [pcm] * 2, "kestrin: cannot start: the mpegts format cannot store "
                                     "stream 1 (pcm_alaw); try .mov or .mkv"),
            ("joined.png", [still] * 2, "kestrin: cannot start: the image2 format cannot store "
                                        "more than one picture of stream 0 (png); try .mkv, .mov "
                                        "or .mp4"),
        ]
        for name, inputs, words in cases:
            with self.subTest(name):
                run = kestrin("join", "-o", os.path.join(out_dir, name), *inputs)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(words, run.stderr)
                as_json = kestrin("join", "--json", "-o", os.path.join(out_dir, name), *inputs)
                self.assertEqual(as_json.returncode, 2, as_json.stderr)
                self.assertTrue(json.loads(as_json.stdout)["refused"])
                self.assertEqual(os.listdir(out_dir), [])



def chapters_of(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-show_entries",
                          "format_tags=title", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    report = json.loads(run.stdout)
    return ([(float(c["start_time"]), c.get("tags", {}).get("title")) for c in report["chapters"]],
            report["format"].get("tags", {}).get("title"))


class ChapterOptionsTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="chapters-", dir=work)

    def test_a_chapter_per_input_and_a_title_through_rounds(self):
        # 34 parts of a second of pictures: more than one job takes, so the
        # chapters are made in the first round and kept by the last, which
        # alone titles the output.
        silent = make_clip(os.path.join(self.out, "silent.mp4"), audio=False)
        parts = []
        for i in range(34):
            parts.append(os.path.join(self.out, f"part {i + 1:02d}.mp4"))
            shutil.copy(silent, parts[-1])
        out = os.path.join(self.out, "whole.mkv")
        run = kestrin("join", "--chapters", "inputs", "--title", "Whole Day", "-o", out, *parts)
        self.assertEqual(run.returncode, 0, run.stderr)
        chapters, title = chapters_of(out)
        self.assertEqual(title, "Whole Day")
        self.assertEqual([t for _, t in chapters], [f"part {i + 1:02d}" for i in range(34)])
        # Each part's chapter starts where the parts before it end.
        for i, (start, _) in enumerate(chapters):
            self.assertAlmostEqual(start, i * 1.0, delta=0.0015, msg=f"chapter {i}")

    def test_bad_values_are_bad_usage(self):
        out = os.path.join(self.out, "x.mkv")
        for args in (["--chapters", "all"], ["--title", "two\nlines"],
                     ["--title", "a", "--title", "b"]):
            run = kestrin("join", *args, "-o", out, clip("a.mp4"), clip("b.mp4"))
            self.assertEqual(run.returncode, 2, args)
            self.assertFalse(os.path.exists(out), args)



class DryRunTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="plan-", dir=work)

    def remux(self, name, *options):
        """a.mp4 copied into a MOV with the ffmpeg options given."""
        path = os.path.join(self.out, name)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip("a.mp4"),
                        *options, path], check=True)
        return path

    def test_check_with_an_output_says_what_join_writes(self):
        timecode = self.remux("camera.mov", "-c", "copy", "-timecode", "10:00:00:00")
        out = os.path.join(self.out, "joined.mkv")
        run = kestrin("check", "-o", out, timecode, timecode)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertIn("input stream 0 (video h264) as output stream 0", run.stdout)
        self.assertIn("input stream 2 (data none) left out: the matroska format cannot store it",
                      run.stdout)
        joined = kestrin("join", "-o", out, timecode, timecode)
        self.assertEqual(joined.returncode, 0, joined.stderr)
        self.assertIn("input stream 2 (data none 'tmcd') left out", joined.stdout)
        self.assertEqual(len(json.loads(kestrin("probe", "--json", out).stdout)["streams"]), 2)

    def test_a_refused_output_exits_1_with_the_reason_and_what_would_store_it(self):
        # A-law: no MP4 muxer stores it (FFmpeg 7.0 on stores linear PCM).
        pcm = self.remux("alaw.mov", "-c:v", "copy", "-c:a", "pcm_alaw")
        out = os.path.join(self.out, "x.mp4")
        run = kestrin("check", "-o", out, pcm, pcm)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("would not start: the mp4 format cannot store stream 1 (pcm_alaw); try .mov",
                      run.stdout)
        report = json.loads(kestrin("check", "--json", "-o", out, pcm, pcm).stdout)
        self.assertEqual(report["refused"], "the mp4 format cannot store stream 1 (pcm_alaw)")
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
