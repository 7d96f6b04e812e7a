"""Shared pieces of the binding's tests: the package under test and clips.

The package comes from the folder the build staged it in (with the shared
object beside it), named by KESTRIN_TEST_PACKAGE; the build's own shared
object is KESTRIN_TEST_LIBRARY. Both are set by the test registration.
"""

import ctypes
import os
import subprocess
import sys

PACKAGE_DIR = os.environ["KESTRIN_TEST_PACKAGE"]
LIBRARY = os.environ["KESTRIN_TEST_LIBRARY"]
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

if PACKAGE_DIR not in sys.path:
    sys.path.insert(0, PACKAGE_DIR)

import kestrin  # noqa: E402  (needs the path above)


def make_clip(path, seconds=1, size="160x120", rate=25, audio=True):
    """A short H.264 clip with AAC audio (or none), written by the ffmpeg tool."""
    video = f"testsrc=size={size}:rate={rate}:duration={seconds}"
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
               "-f", "lavfi", "-i", video]
    if audio:
        command += ["-f", "lavfi", "-i", f"sine=sample_rate=48000:duration={seconds}",
                    "-c:a", "aac"]
    command += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]
    subprocess.run(command, check=True)
    return path


def make_many_packets_clip(path):
    """A tiny clip of 30000 video packets: 32 copies of it keep a join busy
    for a second or more, long enough to stop it halfway."""
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "color=size=64x48:rate=500:duration=60",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "1000",
                    "-pix_fmt", "yuv420p", path], check=True)
    return path


class HeldWorker:
    """The hold preloaded into the test process (tests/support/hold_worker.c,
    named by KESTRIN_TEST_HOLD): arm() stops the next job's worker at its
    second packet until the job is freed or release() is called, so the job
    is still running when a test stops it, however fast the join is."""

    def __init__(self):
        self._hold = ctypes.CDLL(os.environ["KESTRIN_TEST_HOLD"])

    def arm(self):
        self._hold.hold_worker_arm(2)

    def release(self):
        self._hold.hold_worker_release()
