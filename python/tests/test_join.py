"""join, Job and the exceptions of refused, failed and cancelled jobs."""

import gc
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from support import HeldWorker, kestrin, make_clip, make_many_packets_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-py-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_clip(os.path.join(work, "silent.mp4"), audio=False)
    make_many_packets_clip(os.path.join(work, "many.mp4"))
    # Sound no MP4 muxer has a place for (FFmpeg 7.0 on stores linear PCM).
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                    "-map", "0", "-c:v", "copy", "-c:a", "pcm_alaw", clip("alaw.mov")],
                   check=True)
    # Sound MPEG-TS would store as data no player plays.
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                    "-map", "0", "-c:v", "copy", "-c:a", "pcm_s16be", clip("pcm.mov")],
                   check=True)
    # A camera's clip with a timecode track, which Matroska has no place for.
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", clip("a.mp4"),
                    "-map", "0", "-c", "copy", "-timecode", "10:00:00:00", clip("camera.mov")],
                   check=True)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


class JoinTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def test_join_reports_and_writes_the_output(self):
        seen = []
        out = os.path.join(self.out, "joined.mkv")
        result = kestrin.join([clip("a.mp4"), clip("b.mp4")], out, on_progress=seen.append,
                              poll=0.01)
        self.assertTrue(result["ok"])
        self.assertEqual(result["out_path"], out)
        self.assertEqual(result["out_size_bytes"], os.path.getsize(out))
        self.assertEqual(result["files_merged"], 2)
        self.assertTrue(seen, "on_progress was never called")
        self.assertEqual(seen[-1]["state"], kestrin.JobState.DONE)
        self.assertEqual(seen[-1]["percent"], 100.0)
        joined = kestrin.probe(out)
        self.assertEqual(len(joined["streams"]), 2)
        self.assertNotIn("left_out", result)

    def test_result_names_the_streams_left_out(self):
        out = os.path.join(self.out, "camera.mkv")
        result = kestrin.join([clip("camera.mov"), clip("camera.mov")], out)
        self.assertTrue(result["ok"])
        self.assertEqual(result["left_out"], [
            {"file": 1, "stream": 2, "type": "data", "codec": "none", "tag": "tmcd",
             "cover": False, "reason": "not_stored"}])
        self.assertEqual([s["type"] for s in kestrin.probe(out)["streams"]], ["video", "audio"])
        # More files than one job takes: joined in rounds, named as one join.
        many = os.path.join(self.out, "many.mkv")
        result = kestrin.join([clip("camera.mov")] * 33, many)
        self.assertEqual(result["left_out"], [
            {"file": 1, "stream": 2, "type": "data", "codec": "none", "tag": "tmcd",
             "cover": False, "reason": "not_stored"}])

    def test_refused_starts_raise_their_own_class(self):
        cases = [
            ("inputs differ", [clip("a.mp4"), clip("silent.mp4")], "x.mkv",
             kestrin.IncompatibleInputsError, "stream count mismatch"),
            ("output cannot store them", [clip("alaw.mov"), clip("alaw.mov")], "x.mp4",
             kestrin.IncompatibleInputsError, "the mp4 format cannot store stream 1 (pcm_alaw)"),
            ("output would store them as something else", [clip("pcm.mov"), clip("pcm.mov")],
             "x.ts", kestrin.IncompatibleInputsError,
             "the mpegts format cannot store stream 1 (pcm_s16be)"),
            ("no format writes the name", [clip("a.mp4"), clip("b.mp4")], "x.ps",
             kestrin.IncompatibleInputsError, "cannot create output"),
            ("unreadable input", [clip("a.mp4"), clip("missing.mp4")], "x.mkv",
             kestrin.UnreadableInputError, "missing.mp4"),
            ("output is an input", [clip("a.mp4"), clip("b.mp4")], clip("b.mp4"),
             kestrin.BadArgumentsError, "bad arguments"),
            ("one input", [clip("a.mp4")], "x.mkv", kestrin.BadArgumentsError, "bad arguments"),
        ]
        for name, paths, out, error, words in cases:
            with self.subTest(name):
                target = out if os.path.isabs(out) else os.path.join(self.out, out)
                with self.assertRaises(error) as caught:
                    kestrin.join(paths, target)
                self.assertIsInstance(caught.exception, kestrin.StartError)
                self.assertEqual(caught.exception.code, error.code)
                self.assertIn(words, str(caught.exception))
                if target != clip("b.mp4"):
                    self.assertEqual(os.listdir(self.out), [])
        self.assert_all_slots_free()

    def test_failed_join_raises_with_the_library_error(self):
        out = os.path.join(self.out, "no-such-folder", "x.mkv")
        with self.assertRaises(kestrin.JobFailedError) as caught:
            kestrin.join([clip("a.mp4"), clip("b.mp4")], out)
        self.assertEqual(caught.exception.result["state"], kestrin.JobState.FAILED)
        self.assertTrue(caught.exception.result["error"])
        self.assertIn(caught.exception.result["error"], str(caught.exception))

    def test_cancelled_join_raises_and_leaves_no_output(self):
        out = os.path.join(self.out, "cancelled.mkv")
        with self.assertRaises(kestrin.JobCancelledError) as caught:
            kestrin.join([clip("many.mp4")] * 32, out, on_progress=lambda progress: False)
        self.assertEqual(caught.exception.result["state"], kestrin.JobState.CANCELLED)
        self.assertFalse(os.path.exists(out))

    def test_exception_in_callback_cancels_and_frees(self):
        out = os.path.join(self.out, "interrupted.mkv")

        def interrupt(progress):
            raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            kestrin.join([clip("many.mp4")] * 32, out, on_progress=interrupt)
        self.assertFalse(os.path.exists(out))
        self.assert_all_slots_free()

    def assert_all_slots_free(self):
        jobs = [kestrin.Job([clip("a.mp4"), clip("b.mp4")], os.path.join(self.out, f"s{i}.mkv"))
                for i in range(4)]
        for job in jobs:
            job.free()


class JobTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def target(self, name):
        return os.path.join(self.out, name)

    def test_context_manager_frees_the_slot(self):
        pair = [clip("a.mp4"), clip("b.mp4")]
        with kestrin.Job(pair, self.target("one.mkv")) as job:
            self.assertTrue(job.wait()["ok"])
        self.assertTrue(job.freed)
        with self.assertRaises(kestrin.KestrinError):
            job.status()
        # Four slots: a fifth job is refused while four are held, and every
        # slot is back once the jobs are left.
        with kestrin.Job(pair, self.target("1.mkv")), kestrin.Job(pair, self.target("2.mkv")), \
                kestrin.Job(pair, self.target("3.mkv")), kestrin.Job(pair, self.target("4.mkv")):
            with self.assertRaises(kestrin.NoFreeSlotError):
                kestrin.Job(pair, self.target("5.mkv"))
        with kestrin.Job(pair, self.target("6.mkv")) as job:
            self.assertEqual(job.id, 0)

    def test_freeing_a_running_job_removes_its_output(self):
        out = self.target("freed.mkv")
        HeldWorker().arm()
        job = kestrin.Job([clip("many.mp4")] * 32, out)
        job.free()
        job.free()
        # The output appears only by rename once complete: the folder must
        # hold nothing, no partial file beside the output either.
        self.assertEqual(os.listdir(self.out), [])

    def test_a_collected_running_job_is_freed(self):
        out = self.target("collected.mkv")
        # Held at a packet, so the job is still running when it is dropped.
        HeldWorker().arm()
        job = kestrin.Job([clip("many.mp4")] * 32, out)
        self.assertNotIn(job.status(), (kestrin.JobState.DONE, kestrin.JobState.CANCELLED,
                                        kestrin.JobState.FAILED))
        # Held only by a cycle, so only the collector can reach it.
        job.cycle = job
        del job
        gc.collect()
        # Freed means cancelled and waited for: the partial output is gone
        # and all four slots take jobs again.
        self.assertEqual(os.listdir(self.out), [])
        pair = [clip("a.mp4"), clip("b.mp4")]
        jobs = [kestrin.Job(pair, self.target(f"{n}.mkv")) for n in range(4)]
        try:
            self.assertEqual(sorted(j.id for j in jobs), [0, 1, 2, 3])
        finally:
            for j in jobs:
                j.free()

    def test_cancel_then_wait(self):
        out = self.target("cancel.mkv")
        hold = HeldWorker()
        hold.arm()
        with kestrin.Job([clip("many.mp4")] * 32, out) as job:
            job.cancel()
            hold.release()
            with self.assertRaises(kestrin.JobCancelledError):
                job.wait(poll=0.01)
            self.assertEqual(job.status(), kestrin.JobState.CANCELLED)
            self.assertEqual(job.progress()["state"], kestrin.JobState.CANCELLED)
        self.assertFalse(os.path.exists(out))



class ChapterOptionsTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="chapters-", dir=work)

    def chapters(self, path):
        run = subprocess.run(["ffprobe", "-v", "error", "-show_chapters", "-show_entries",
                              "format_tags=title", "-of", "json", path],
                             capture_output=True, text=True, check=True)
        report = json.loads(run.stdout)
        return ([(round(float(c["start_time"]), 3), c.get("tags", {}).get("title"))
                 for c in report["chapters"]],
                report["format"].get("tags", {}).get("title"))

    def test_a_chapter_per_input_titled_by_its_name(self):
        first = os.path.join(self.out, "Morning.mp4")
        second = os.path.join(self.out, "Evening.mp4")
        shutil.copy(clip("silent.mp4"), first)
        shutil.copy(clip("silent.mp4"), second)
        out = os.path.join(self.out, "day.mp4")
        kestrin.join([first, second], out, chapters="inputs", title="A Day")
        self.assertEqual(self.chapters(out), ([(0.0, "Morning"), (1.0, "Evening")], "A Day"))

    def test_values_the_library_does_not_take_raise_before_any_job(self):
        out = os.path.join(self.out, "x.mkv")
        for options in ({"chapters": "all"}, {"title": "two\nlines"}, {"title": "t" * 1024}):
            with self.assertRaises(ValueError, msg=str(options)):
                kestrin.join([clip("a.mp4"), clip("b.mp4")], out, **options)
            self.assertFalse(os.path.exists(out), options)


if __name__ == "__main__":
    unittest.main()
