"""Shared pieces of the command's tests: the program under test and clips."""

import os
import subprocess

COMMAND = os.environ["KESTRIN_TEST_COMMAND"]


def kestrin(*args, stdin=None):
    """Runs the command without a terminal; returns the finished process."""
    return subprocess.run([COMMAND, *args], input=stdin, capture_output=True, text=True,
                          timeout=120)


def make_clip(path, seconds=1, size="160x120", audio=True):
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
               "-f", "lavfi", "-i", f"testsrc=size={size}:rate=25:duration={seconds}"]
    if audio:
        command += ["-f", "lavfi", "-i", f"sine=sample_rate=48000:duration={seconds}",
                    "-c:a", "aac"]
    command += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]
    subprocess.run(command, check=True)
    return path
