"""Joining and checking more files than one job takes, through the command
and through the binding: the output read back with ffprobe against the
inputs, and stopped or failing joins that leave the output's folder as it
was.

The command runs with the hold (tests/support/hold_worker.c) preloaded and
armed at a chosen packet, so a stop lands in the round a test wants
however fast the joins are."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from unittest import mock

from support import HeldWorker, kestrin

COMMAND = os.environ["KESTRIN_TEST_COMMAND"]
FRAME = 0.04  # the clips' video frame
work = None
clips = {}


def run_ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True)


def make_clips(folder):
    """Two short clips that can be joined, one of them with two chapters,
    and a twelve-stream clip with a nine-stream cut of it, which the check
    (reading eight streams) passes and the join refuses."""
    # Matroska keeps chapters without a track of their own, so chaptered and
    # plain inputs have the same streams.
    plain = os.path.join(folder, "plain.mkv")
    run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.36",
               "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=0.36",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5",
               "-c:a", "aac", plain)
    chapters = os.path.join(folder, "chapters.txt")
    with open(chapters, "w") as f:
        f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\ntitle=one\n"
                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=360\ntitle=two\n")
    chaptered = os.path.join(folder, "chaptered.mkv")
    run_ffmpeg("-i", plain, "-i", chapters, "-map", "0", "-map_chapters", "1", "-c", "copy",
               chaptered)
    wide = os.path.join(folder, "wide.mp4")
    sines = []
    for _ in range(11):
        sines += ["-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.3"]
    maps = []
    for i in range(12):
        maps += ["-map", str(i)]
    run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.3", *sines, *maps,
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
               wide)
    narrow = os.path.join(folder, "narrow.mp4")
    maps = []
    for i in range(9):
        maps += ["-map", f"0:{i}"]
    run_ffmpeg("-i", wide, *maps, "-c", "copy", narrow)
    chaptered_mp4 = os.path.join(folder, "chaptered.mp4")
    run_ffmpeg("-i", chaptered, "-map", "0", "-c", "copy", chaptered_mp4)
    plain_mp4 = os.path.join(folder, "plain.mp4")
    run_ffmpeg("-i", plain, "-map", "0", "-c", "copy", plain_mp4)
    return {"plain": plain, "chaptered": chaptered, "wide": wide, "narrow": narrow,
            "chaptered_mp4": chaptered_mp4, "plain_mp4": plain_mp4}


def read_back(path):
    """What ffprobe reads of a file: duration, streams, packets, chapters."""
    text = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams",
                           "-show_packets", "-show_chapters", "-of", "json", path],
                          check=True, capture_output=True, text=True).stdout
    return json.loads(text)


def container_ms(path):
    """A file's container duration in milliseconds, as ffprobe gives it."""
    seconds = read_back(path)["format"]["duration"]
    whole, _, fraction = seconds.partition(".")
    return (int(whole) * 1_000_000 + int(fraction.ljust(6, "0")[:6])) // 1000


def total_size(paths):
    return sum(os.path.getsize(path) for path in paths)


class _FreeSpace:
    """What os.statvfs reports, with `free` bytes available."""

    def __init__(self, free):
        self.f_frsize = 1
        self.f_bavail = free


def listing(folder):
    return sorted(os.listdir(folder))


def setUpModule():
    global work, clips
    work = tempfile.mkdtemp(prefix="kestrin-many-")
    clips = make_clips(work)


def tearDownModule():
    shutil.rmtree(work)


def inputs_of(n):
    """n inputs: every third one chaptered, the first and the last among
    them, so that every group of 32 holds chapters (an MP4 file with
    chapters reads back with a chapter text track, which the check still
    counts as a stream)."""
    return [clips["chaptered"] if i % 3 == 0 or i == n - 1 else clips["plain"]
            for i in range(n)]


def run_command(*args, hold_at=None):
    env = dict(os.environ)
    if hold_at is not None:
        env["KESTRIN_TEST_HOLD_AT"] = str(hold_at)
    return subprocess.Popen([COMMAND, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)


def command_join(paths, out, *options):
    process = run_command("join", "--json", *options, "-o", out, *paths)
    stdout, stderr = process.communicate(timeout=300)
    lines = [json.loads(line) for line in stdout.splitlines()]
    return process.returncode, lines, stderr


class ManyFilesJoin(unittest.TestCase):
    """Every table row joins n inputs into one format and reads it back."""

    @classmethod
    def setUpClass(cls):
        cls.facts = {name: read_back(clips[name]) for name in ("plain", "chaptered")}

    def expected(self, paths):
        """What a flat join of the inputs holds, from the inputs themselves."""
        by_path = {clips[name]: facts for name, facts in self.facts.items()}
        packets = {}
        duration = 0.0
        chapters = []
        self.plain_starts = []
        for path in paths:
            facts = by_path[path]
            for packet in facts["packets"]:
                packets[packet["stream_index"]] = packets.get(packet["stream_index"], 0) + 1
            chapters += [float(c["start_time"]) + duration for c in facts["chapters"]]
            if not facts["chapters"]:
                self.plain_starts.append(duration)
            duration += float(facts["format"]["duration"])
        return packets, duration, chapters

    def check_output(self, paths, out, has_chapters):
        seen = read_back(out)
        packets, duration, chapters = self.expected(paths)
        joins = len(paths) - 1
        self.assertAlmostEqual(float(seen["format"]["duration"]), duration,
                               delta=joins * FRAME + FRAME)
        counted = {}
        last_dts = {}
        for packet in seen["packets"]:
            index = packet["stream_index"]
            counted[index] = counted.get(index, 0) + 1
            dts = int(packet["dts"])
            if index in last_dts:
                self.assertGreater(dts, last_dts[index], f"stream {index} at {packet['pts_time']}")
            last_dts[index] = dts
        kinds = {s["index"]: s["codec_type"] for s in seen["streams"]}
        for index, count in packets.items():
            if kinds[index] == "video":
                self.assertEqual(counted[index], count)
            else:
                # A seam may drop the one audio packet the next input overlaps.
                self.assertLessEqual(counted[index], count)
                self.assertGreaterEqual(counted[index], count - joins)
        if has_chapters:
            starts = [float(c["start_time"]) for c in seen["chapters"]]
            # An MP4 chapter track runs from 0, so an intermediate whose group
            # begins with an input without chapters opens with a chapter of its
            # own; in the joined file it starts where that input starts. Every
            # chapter of the inputs is there, in order, and nothing else is.
            near = lambda a, b, k: abs(a - b) <= (k + 1) * FRAME
            extra = 0
            wanted = iter(enumerate(chapters))
            k, want = next(wanted, (None, None))
            for start in starts:
                if want is not None and near(start, want, k):
                    k, want = next(wanted, (None, None))
                    continue
                self.assertTrue(out.endswith(".mp4") and
                                any(near(start, p, len(paths)) for p in self.plain_starts),
                                f"chapter at {start} is none of the inputs'")
                extra += 1
            self.assertIsNone(want, f"chapter {k} at {want} is missing")
            self.assertLessEqual(extra, (len(paths) + 31) // 32 - 1)

    def test_table(self):
        for n in (33, 64, 100):
            paths = inputs_of(n)
            for extension, has_chapters in (("mp4", True), ("mkv", True), ("ts", False)):
                for through in ("command", "binding"):
                    with self.subTest(n=n, format=extension, through=through):
                        folder = tempfile.mkdtemp(dir=work)
                        out = os.path.join(folder, f"joined.{extension}")
                        if through == "command":
                            code, lines, stderr = command_join(paths, out)
                            self.assertEqual(code, 0, stderr)
                            result, progress = lines[-1], lines[:-1]
                        else:
                            progress = []
                            result = kestrin.join(paths, out, on_progress=progress.append,
                                                  poll=0.02)
                        self.assertEqual((result["state"], result["files_merged"]), (3, n))
                        self.assertEqual(result["out_size_bytes"], os.path.getsize(out))
                        # One progress over the whole, in the user's numbering.
                        self.assertEqual({p["total_files"] for p in progress}, {n})
                        percents = [p["percent"] for p in progress]
                        self.assertEqual(percents, sorted(percents))
                        self.assertEqual(progress[-1]["percent"], 100.0)
                        # Files and packets only grow, each counted once:
                        # the rounds copy every packet again, and a seam
                        # may drop one audio packet.
                        files = [p["current_file"] for p in progress]
                        self.assertEqual(files, sorted(files))
                        self.assertEqual(files[-1], n)
                        packets = [p["packets"] for p in progress]
                        self.assertEqual(packets, sorted(packets))
                        self.assertGreaterEqual(packets[-1], result["packets_written"])
                        self.assertLessEqual(packets[-1], result["packets_written"] + n)
                        self.assertEqual(listing(folder), [f"joined.{extension}"])
                        self.check_output(paths, out, has_chapters)


    def test_chapters_in_some_groups_only(self):
        # An MP4 file with chapters reads back with a chapter text track, so
        # an intermediate of a group without chapters has one stream fewer.
        # That track is the file's chapters, not a stream to compare: MP4
        # files with and without it join, and so does a join in rounds
        # whose later groups have no chapters.
        self.assertEqual(kestrin.check([clips["chaptered_mp4"], clips["plain_mp4"]])["compatible"],
                         True)
        paths = [clips["chaptered"]] + [clips["plain"]] * 39
        folder = tempfile.mkdtemp(dir=work)
        out = os.path.join(folder, "joined.mp4")
        result = kestrin.join(paths, out)
        self.assertEqual(result["files_merged"], 40)
        self.assertEqual(listing(folder), ["joined.mp4"])
        self.check_output(paths, out, True)


class ShortClipsInRounds(unittest.TestCase):
    """Clips whose AAC ends inside its last frame, more of them than one job
    takes: the rounds' output holds what one job's would, every later
    clip's priming frame left out at every joint, groups' joints too."""

    N = 100  # four groups in the first round

    @classmethod
    def setUpClass(cls):
        cls.clip = os.path.join(work, "short_clip.mp4")
        run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4",
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.4",
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", cls.clip)
        facts = read_back(cls.clip)
        cls.sound = [p for p in facts["packets"] if p["stream_index"] == 1]
        cls.seconds = float(facts["format"]["duration"])

    def test_they_join_to_their_summed_length(self):
        # As ffprobe reads the clip: 0.4 s of 44.1 kHz sound is 18 frames,
        # the last of 232 samples, after one frame of priming that ends by
        # time 0 (its edit list starts the sound after it).
        primed = [p for p in self.sound if float(p["pts_time"]) + float(p["duration_time"]) <= 1e-6]
        self.assertEqual((len(self.sound), len(primed)), (19, 1))
        self.assertAlmostEqual(self.seconds, 0.4, places=6)
        lead = -float(self.sound[0]["pts_time"])
        wanted = len(self.sound) + (self.N - 1) * (len(self.sound) - len(primed))
        # Matroska keeps the first clip's priming ahead of the pictures, as
        # one job does; MP4 trims it.
        for extension, ahead in (("mkv", lead), ("mka", lead), ("mp4", 0.0)):
            for through in ("command", "binding"):
                with self.subTest(format=extension, through=through):
                    folder = tempfile.mkdtemp(dir=work)
                    out = os.path.join(folder, f"joined.{extension}")
                    paths = [self.clip] * self.N
                    if through == "command":
                        code, _, stderr = command_join(paths, out)
                        self.assertEqual(code, 0, stderr)
                    else:
                        kestrin.join(paths, out)
                    self.assertEqual(listing(folder), [f"joined.{extension}"])
                    seen = read_back(out)
                    sound = [p for p in seen["packets"]
                             if seen["streams"][p["stream_index"]]["codec_type"] == "audio"]
                    self.assertEqual(len(sound), wanted)
                    self.assertAlmostEqual(float(seen["format"]["duration"]),
                                           self.N * self.seconds + ahead, delta=0.002)


class ManyFilesCheck(unittest.TestCase):
    def test_verdicts_count_the_whole_list(self):
        paths = inputs_of(70)
        verdict = kestrin.check(paths)
        self.assertEqual((verdict["ok"], verdict["compatible"], verdict["files"]),
                         (True, True, 70))
        # Each file counts its container duration in whole milliseconds,
        # cut toward zero from ffprobe's microseconds.
        each = {path: container_ms(path) for path in set(paths)}
        self.assertEqual(verdict["total_duration_ms"], sum(each[path] for path in paths))
        cases = [
            # place (0-based), the file put there, what the verdict says
            (64, os.path.join(work, "missing.mp4"), "ok", False, "error",
             "open " + os.path.join(work, "missing.mp4")),
            (40, clips["wide"], "compatible", False, "reason",
             "stream count mismatch: file 41 has 8 streams (expected 2)"),
        ]
        for place, path, key, value, text_key, text in cases:
            with self.subTest(place=place):
                listed = paths[:place] + [path] + paths[place + 1:]
                verdict = kestrin.check(listed)
                self.assertEqual(verdict[key], value)
                self.assertIn(text, verdict[text_key])
                shown = subprocess.run([COMMAND, "check", "--json", *listed],
                                       capture_output=True, text=True)
                self.assertEqual(json.loads(shown.stdout), verdict)


class StoppedManyFilesJoin(unittest.TestCase):
    """Stops and failures: nothing beside the output, the old one unchanged."""

    older = b"the film as it was before the join"

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=work)
        self.out = os.path.join(self.folder, "day.mkv")
        with open(self.out, "wb") as f:
            f.write(self.older)
        self.paths = inputs_of(100)

    def assert_left_as_it_was(self):
        self.assertEqual(listing(self.folder), ["day.mkv"])
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), self.older)

    def first_round_packets(self):
        """The packets the first round writes, from a join elsewhere: the
        progress counts each of the user's packets once, so its last count
        is the first round's, which the later round copies again."""
        code, lines, stderr = command_join(self.paths, os.path.join(work, "count.mkv"),
                                           "--force")
        self.assertEqual(code, 0, stderr)
        return lines[-2]["packets"]

    def rounds(self):
        """Where to hold the join in each round, and the sign in a progress
        report that the round is under way: a packet of the first round out,
        the last round's share of the whole begun (the two rounds weigh half
        each, and 30 packets into the last one its position has moved)."""
        round_one = self.first_round_packets()
        return (("first", 2, lambda report: report.get("packets", 0) > 0),
                ("last", round_one + 30, lambda report: report.get("percent", 0) > 50.0))

    def test_interrupt_in_the_first_and_the_last_round(self):
        # Held in the round, stopped once a report shows it under way.
        for name, hold_at, under_way in self.rounds():
            with self.subTest(round=name):
                process = run_command("join", "--json", "--force", "-o", self.out, *self.paths,
                                      hold_at=hold_at)
                lines = []
                for line in process.stdout:
                    lines.append(json.loads(line))
                    if under_way(lines[-1]):
                        process.send_signal(signal.SIGINT)
                        break
                lines += [json.loads(line) for line in process.stdout]
                process.wait(timeout=60)
                process.stderr.close()
                process.stdout.close()
                self.assertEqual(process.returncode, 130)
                self.assertEqual((lines[-1]["state"], lines[-1]["ok"]), (4, False))
                self.assert_left_as_it_was()

    def test_intermediates_go_once_the_round_after_has_read_them(self):
        # 1025 inputs take three rounds: 33 intermediates, then 2, then the
        # output. Held in the last round, the folder holds the two it reads
        # and the output being written, none of the first round's. Two
        # pictures a file and no sound, so that every round writes every
        # packet: the last round starts after twice the packets written.
        clip = os.path.join(work, "two_pictures.mkv")
        if not os.path.exists(clip):
            run_ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=0.08",
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip)
        paths = [clip] * 1025
        code, lines, stderr = command_join(paths, os.path.join(work, "count3.mkv"), "--force")
        self.assertEqual(code, 0, stderr)
        before_last = 2 * lines[-1]["packets_written"]
        process = run_command("join", "--json", "--force", "-o", self.out, *paths,
                              hold_at=before_last + 2)
        held = None
        whole = None
        for line in process.stdout:
            progress = json.loads(line)
            whole = whole or progress.get("total_ms")
            # The whole counts each round's length: the last round has begun
            # past two thirds of it.
            if whole and progress.get("processed_ms", 0) * 3 > 2 * whole:
                held = listing(self.folder)
                process.send_signal(signal.SIGUSR1)
                break
        lines = [json.loads(line) for line in process.stdout]
        process.wait(timeout=120)
        process.stderr.close()
        process.stdout.close()
        self.assertEqual(process.returncode, 0)
        self.assertIsNotNone(held)
        self.assertIn("day.mkv", held)
        self.assertEqual(len(held), 1 + 2 + 1, held)
        self.assertEqual(listing(self.folder), ["day.mkv"])

    def test_binding_cancel_in_the_first_and_the_last_round(self):
        held = HeldWorker()
        for name, hold_at, under_way in self.rounds():
            with self.subTest(round=name):
                seen = []

                def go_on(report):
                    seen.append(report)
                    return not under_way(report)

                held._hold.hold_worker_arm(hold_at)
                try:
                    with self.assertRaises(kestrin.JobCancelledError):
                        kestrin.join(self.paths, self.out, on_progress=go_on, poll=0.02,
                                     overwrite=True)
                finally:
                    held.release()
                self.assertTrue(under_way(seen[-1]), seen[-1])
                self.assert_left_as_it_was()

    def test_failing_input_in_a_later_group_is_named(self):
        paths = [clips["wide"]] * 100
        paths[70] = clips["narrow"]
        for through in ("command", "binding"):
            with self.subTest(through=through):
                if through == "command":
                    code, lines, stderr = command_join(paths, self.out, "--force")
                    self.assertEqual(code, 1, stderr)
                    error = lines[-1]["error"]
                else:
                    with self.assertRaises(kestrin.JobFailedError) as caught:
                        kestrin.join(paths, self.out, overwrite=True)
                    error = caught.exception.result["error"]
                self.assertIn(clips["narrow"] + " (file 71)", error)
                self.assert_left_as_it_was()

    def test_output_folder_missing_gives_one_error_both_ways(self):
        out = os.path.join(self.folder, "missing", "day.mkv")
        code, lines, stderr = command_join(self.paths, out)
        self.assertEqual(code, 1, stderr)
        with self.assertRaises(kestrin.JobFailedError) as caught:
            kestrin.join(self.paths, out)
        self.assertEqual(caught.exception.result["error"], lines[-1]["error"])
        self.assertIn("cannot make an intermediate file beside", lines[-1]["error"])
        self.assert_left_as_it_was()

    def test_too_little_space_is_refused_before_anything_is_written(self):
        # Room for the inputs once and a half: enough for the output alone,
        # not for it and the intermediates (about twice the inputs).
        room = total_size(self.paths) * 3 // 2
        mounted = os.path.join(self.folder, "small")
        os.mkdir(mounted)
        script = (f"mount -t tmpfs -o size={room} tmpfs {mounted} && "
                  f"exec {COMMAND} join -o {mounted}/day.mkv \"$@\"")
        shown = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", *self.paths],
                               capture_output=True, text=True)
        if shown.returncode != 2 and ("unshare" in shown.stderr or "mount" in shown.stderr):
            self.skipTest("the command's space refusal needs a private mount namespace "
                          "(unshare -rm), which this machine refuses: " + shown.stderr.strip())
        self.assertEqual(shown.returncode, 2, shown.stderr)
        self.assertIn("not enough free space", shown.stderr)
        self.assertEqual(listing(mounted), [])

    def test_binding_refuses_where_only_twice_the_inputs_fit(self):
        inputs = total_size(self.paths)
        for free, refused in ((inputs * 3 // 2, True), (2 * inputs - 1, True),
                              (2 * inputs, False)):
            with self.subTest(free=free):
                with mock.patch("os.statvfs", return_value=_FreeSpace(free)):
                    if refused:
                        with self.assertRaises(kestrin.NoSpaceError) as caught:
                            kestrin.join(self.paths, self.out, overwrite=True)
                        self.assertIn(f"about {2 * inputs} bytes needed", str(caught.exception))
                        self.assertIn(f"{free} free", str(caught.exception))
                    else:
                        problem = kestrin._rounds.space_problem(
                            [os.fsencode(p) for p in self.paths], os.fsencode(self.out))
                        self.assertIsNone(problem)
                self.assert_left_as_it_was()


if __name__ == "__main__":
    unittest.main()
