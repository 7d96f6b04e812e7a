"""What the binding says about its output and its inputs: errors on an
output that cannot be written (the path and the operating system's reason;
NoSpaceError, an OSError, for a full disk), an input cut short, and the
temporary files a killed join left behind."""

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import PACKAGE_DIR, kestrin, make_clip

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kestrin-py-out-")
    make_clip(os.path.join(work, "a.mp4"))
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-movflags", "+faststart", os.path.join(work, "long.mp4")], check=True)


def tearDownModule():
    shutil.rmtree(work)


def clip(name):
    return os.path.join(work, name)


# Joins in a child interpreter, in a mount namespace of its own where a tmpfs
# of the options given is mounted on the folder, and prints what it raised.
CHILD = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import kestrin
out, paths = sys.argv[2], sys.argv[3:]
try:
    kestrin.join(paths, out)
    print(json.dumps({"raised": None}))
except Exception as error:
    print(json.dumps({"raised": [c.__name__ for c in type(error).__mro__],
                      "errno": getattr(error, "errno", None),
                      "filename": getattr(error, "filename", None),
                      "message": str(error), "result": getattr(error, "result", None)}))
"""


def join_in_mount(folder, options, out, paths):
    script = 'mount -t tmpfs -o "$1" kestrin-test "$2" || exit 99; shift 2; exec "$@"'
    try:
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              script, "sh", options, folder, sys.executable, "-c", CHILD,
                              PACKAGE_DIR, out, *paths],
                             capture_output=True, text=True, timeout=120)
    except FileNotFoundError:
        return None
    if run.returncode != 0:
        return None
    return json.loads(run.stdout.splitlines()[-1])


def join_here(out, paths):
    try:
        kestrin.join(paths, out)
    except Exception as error:
        return {"raised": [c.__name__ for c in type(error).__mro__],
                "errno": getattr(error, "errno", None),
                "filename": getattr(error, "filename", None),
                "message": str(error), "result": getattr(error, "result", None)}
    return {"raised": None}


class OutputPathTest(unittest.TestCase):
    def test_table(self):
        base = tempfile.mkdtemp(prefix="paths-", dir=work)
        folder = os.path.join(base, "folder")
        os.mkdir(folder)
        # A folder whose name picks a format, standing where the output goes.
        films = os.path.join(base, "films.mkv")
        os.mkdir(films)
        paths = [clip("a.mp4")] * 3
        cases = [
            # name, output, mount options (None: none), library text, errno, class
            ("missing folder", os.path.join(base, "no", "such", "out.mkv"), None,
             "cannot open output file", errno.ENOENT, "JobFailedError"),
            ("a folder", films, None, "cannot open output file", errno.EISDIR,
             "JobFailedError"),
            ("read-only folder", os.path.join(folder, "out.mkv"), "ro,size=64k",
             "cannot open output file", errno.EROFS, "JobFailedError"),
            ("full disk", os.path.join(folder, "out.mkv"), "size=16k", "write ",
             errno.ENOSPC, "NoSpaceError"),
        ]
        for name, out, mount, text, code, kind in cases:
            with self.subTest(name):
                seen = join_in_mount(folder, mount, out, paths) if mount else join_here(out, paths)
                if seen is None:
                    self.skipTest(f"cannot mount a tmpfs here for the {name} case "
                                  "(needs unshare and mount rights)")
                self.assertIn(kind, seen["raised"], seen)
                self.assertIn("JobFailedError", seen["raised"])
                self.assertEqual(seen["errno"], code)
                self.assertEqual(seen["result"]["os_error"], os.strerror(code))
                self.assertIn(text, seen["result"]["error"])
                self.assertTrue(seen["message"].endswith(f": {out}: {os.strerror(code)}"),
                                seen["message"])
                if kind == "NoSpaceError":
                    self.assertIn("OSError", seen["raised"])
                    self.assertEqual(seen["filename"], out)
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(os.listdir(films), [])


class ResultTest(unittest.TestCase):
    def test_input_cut_short_is_in_the_result(self):
        cut = clip("cut.mp4")
        with open(clip("long.mp4"), "rb") as f:
            data = f.read()
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        out = os.path.join(tempfile.mkdtemp(prefix="short-", dir=work), "joined.mkv")
        result = kestrin.join([clip("long.mp4"), cut, clip("long.mp4")], out)
        probed = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                 "-of", "csv=p=0", out], capture_output=True, text=True,
                                check=True)
        self.assertAlmostEqual(result["written_ms"] / 1000, float(probed.stdout), delta=0.04)
        self.assertEqual([e["file"] for e in result["ended_early"]], [2])
        self.assertLess(result["written_ms"], result["duration_ms"] - 1000)

    def test_stale_temporary_is_removed_and_named(self):
        folder = tempfile.mkdtemp(prefix="stale-", dir=work)
        # What a killed join leaves: a temporary file that nobody holds.
        stale = os.path.join(folder, ".kestrin-Ab3dE9.part")
        with open(stale, "wb") as f:
            f.write(b"half a film")
        keep = os.path.join(folder, ".kestrin-notes.txt")
        with open(keep, "wb") as f:
            f.write(b"not one of ours")
        result = kestrin.join([clip("a.mp4")] * 2, os.path.join(folder, "out.mkv"))
        self.assertEqual(result["removed"], [".kestrin-Ab3dE9.part"])
        self.assertEqual(sorted(os.listdir(folder)), [".kestrin-notes.txt", "out.mkv"])


if __name__ == "__main__":
    unittest.main()
