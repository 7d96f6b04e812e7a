"""Waiting for a free job slot, and waiting for a job inside asyncio."""

import asyncio
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from support import HeldWorker, kestrin, make_clip, make_many_packets_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-wait-")
    make_clip(os.path.join(work, "a.mp4"))
    make_clip(os.path.join(work, "b.mp4"))
    make_many_packets_clip(os.path.join(work, "many.mp4"))


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


def media_seconds(path):
    """The container duration as ffprobe reads it."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return float(out.stdout)


class SlotWaitTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out-", dir=work)

    def test_sixteen_threads_all_join(self):
        pair = [clip("a.mp4"), clip("b.mp4")]
        outcomes = {}

        def one(n):
            try:
                outcomes[n] = kestrin.join(pair, os.path.join(self.out, f"{n}.mkv"))
            except Exception as error:  # noqa: BLE001 (reported below)
                outcomes[n] = error

        threads = [threading.Thread(target=one, args=(n,)) for n in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(sorted(outcomes), list(range(16)))
        for n, outcome in outcomes.items():
            self.assertIsInstance(outcome, dict, f"join {n}: {outcome!r}")
            self.assertTrue(outcome["ok"], outcome)
            self.assertAlmostEqual(media_seconds(os.path.join(self.out, f"{n}.mkv")), 2.0,
                                   delta=0.1)

    def test_waiting_ends_when_a_slot_frees_or_the_timeout_passes(self):
        pair = [clip("a.mp4"), clip("b.mp4")]
        held = [kestrin.Job(pair, os.path.join(self.out, f"held{n}.mkv")) for n in range(4)]
        try:
            # Without being asked to, a Job does not wait; join's timeout holds.
            with self.assertRaises(kestrin.NoFreeSlotError):
                kestrin.Job(pair, os.path.join(self.out, "refused.mkv"))
            started = time.monotonic()
            with self.assertRaises(kestrin.NoFreeSlotError):
                kestrin.join(pair, os.path.join(self.out, "late.mkv"), slot_timeout=0.3)
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertFalse(os.path.exists(os.path.join(self.out, "late.mkv")))

            waiting = {}
            waiter = threading.Thread(target=lambda: waiting.update(
                result=kestrin.join(pair, os.path.join(self.out, "waited.mkv"))))
            waiter.start()
            waiter.join(0.5)
            self.assertTrue(waiter.is_alive(), "join did not wait for a slot")
            held.pop().free()
            waiter.join(60)
            self.assertTrue(waiting["result"]["ok"])
        finally:
            for job in held:
                job.free()

    def test_job_can_be_asked_to_wait(self):
        pair = [clip("a.mp4"), clip("b.mp4")]
        held = [kestrin.Job(pair, os.path.join(self.out, f"held{n}.mkv")) for n in range(4)]
        timer = threading.Timer(0.3, held[2].free)
        timer.start()
        try:
            with kestrin.Job(pair, os.path.join(self.out, "next.mkv"), wait_for_slot=True,
                             slot_timeout=30) as job:
                self.assertEqual(job.id, held[2].id)
                self.assertTrue(job.wait()["ok"])
        finally:
            timer.join()
            for job in held:
                job.free()


class AsyncWaitTest(unittest.TestCase):
    def test_wait_async_lets_other_tasks_run(self):
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "async.mkv")
        hold = HeldWorker()

        async def main():
            ticks = 0
            done = asyncio.Event()

            async def ticker():
                nonlocal ticks
                while not done.is_set():
                    ticks += 1
                    # The worker is held until the ticker has run a few
                    # steps, so the join cannot end before them.
                    if ticks == 4:
                        hold.release()
                    await asyncio.sleep(0.005)

            tick_task = asyncio.create_task(ticker())
            hold.arm()
            with kestrin.Job([clip("many.mp4")] * 8, out) as job:
                result = await job.wait_async(poll=0.02)
            done.set()
            await tick_task
            return result, ticks

        result, ticks = asyncio.run(main())
        self.assertTrue(result["ok"])
        self.assertEqual(result["packets_written"], 8 * 30000)
        # The join takes several polls; a blocking wait would leave the
        # ticker at its first step.
        self.assertGreater(ticks, 3)

    def test_wait_async_raises_on_cancel(self):
        out = os.path.join(tempfile.mkdtemp(prefix="out-", dir=work), "cancel.mkv")

        async def main():
            with kestrin.Job([clip("many.mp4")] * 32, out) as job:
                job.cancel()
                await job.wait_async(poll=0.01)

        with self.assertRaises(kestrin.JobCancelledError):
            asyncio.run(main())
        self.assertEqual(os.listdir(os.path.dirname(out)), [])


if __name__ == "__main__":
    unittest.main()
