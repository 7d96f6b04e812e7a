"""The package as users get it: pip-installed into a fresh virtual
environment, or put under a prefix by cmake --install, against an installed
library."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE_DIR, make_clip

BUILD_DIR = os.environ["KESTRIN_TEST_BUILD"]

# Runs probe, check and join through whatever kestrin the interpreter finds.
USE = """
import importlib.metadata, json, os, pydoc, sys
import kestrin
a, b, out = sys.argv[1:4]
print(json.dumps({
    "module": kestrin.__file__,
    "library": kestrin.default_library().path,
    "version": kestrin.version(),
    "package_version": kestrin.__version__,
    "distribution": importlib.metadata.version("kestrin") if len(sys.argv) > 4 else None,
    "licence": (importlib.metadata.metadata("kestrin")["License"],
                importlib.metadata.distribution("kestrin").read_text("LICENSE"))
               if len(sys.argv) > 4 else None,
    "typed": os.path.exists(os.path.join(os.path.dirname(kestrin.__file__), "py.typed")),
    "join_help": pydoc.render_doc(kestrin.join, renderer=pydoc.plaintext),
    "probe": kestrin.probe(a),
    "check": kestrin.check([a, b]),
    "join": kestrin.join([a, b], out),
}))
"""


def interpreters():
    """Every distinct python3 here: the one first on the path (which README's
    line runs), the one running the tests and Debian's. The package builds
    with the standard library alone, so each of them installs it offline."""
    found = []
    for candidate in (shutil.which("python3"), sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate):
            real = os.path.realpath(candidate)
            if real not in [os.path.realpath(f) for f in found]:
                found.append(candidate)
    return found


def ffprobe_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return float(out.stdout)


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kestrin-venv-")
        cls.prefix = os.path.join(cls.work, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                       check=True, capture_output=True)
        found = glob.glob(os.path.join(cls.prefix, "**", "libkestrin.so.1"), recursive=True)
        cls.libdir = os.path.dirname(found[0])
        cls.a = make_clip(os.path.join(cls.work, "a.mp4"))
        cls.b = make_clip(os.path.join(cls.work, "b.mp4"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def run_use(self, python, env_changes, out_name, with_metadata=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "KESTRIN_LIBRARY")}
        env.update(env_changes)
        out = os.path.join(self.work, out_name)
        # Each interpreter joins into the same name; join refuses an existing one.
        if os.path.exists(out):
            os.unlink(out)
        args = [python, "-c", USE, self.a, self.b, out] + (["metadata"] if with_metadata else [])
        run = subprocess.run(args, env=env, cwd=self.work, capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout), out

    def check_services(self, seen, out):
        self.assertTrue(seen["probe"]["ok"], seen["probe"])
        self.assertEqual(len(seen["probe"]["streams"]), 2)
        self.assertTrue(seen["check"]["compatible"], seen["check"])
        self.assertTrue(seen["join"]["ok"], seen["join"])
        self.assertAlmostEqual(ffprobe_seconds(out), 2.0, delta=0.1)

    def test_pip_install_into_a_fresh_venv(self):
        for interpreter in interpreters():
            with self.subTest(python=interpreter):
                self.pip_install_and_use(interpreter)

    def pip_install_and_use(self, interpreter):
        # README's two lines, as given, in a folder with the package source
        # as ./python; without an index (--no-index), as on a machine offline.
        root = tempfile.mkdtemp(dir=self.work)
        shutil.copytree(SOURCE_DIR, os.path.join(root, "python"), ignore=shutil.ignore_patterns(
            "tests", "build", "*.egg-info", "__pycache__", "CMakeLists.txt"))
        venv = os.path.join(root, "venv")
        subprocess.run([interpreter, "-m", "venv", "--system-site-packages", "venv"], cwd=root,
                       check=True)
        python = os.path.join(venv, "bin", "python")
        pip = subprocess.run(["venv/bin/pip", "install", "--no-build-isolation", "--no-index",
                              "./python"], cwd=root, capture_output=True, text=True)
        self.assertEqual(pip.returncode, 0, pip.stdout + pip.stderr)

        # Through the loader's search path.
        seen, out = self.run_use(python, {"LD_LIBRARY_PATH": self.libdir}, "venv.mkv")
        self.assertTrue(seen["module"].startswith(venv), seen["module"])
        self.assertEqual(seen["library"], "libkestrin.so.1")
        self.check_services(seen, out)
        self.assertEqual(seen["distribution"], seen["version"].split()[0])
        self.assertEqual(seen["package_version"], seen["distribution"])
        with open(os.path.join(SOURCE_DIR, "..", "LICENSE")) as f:
            self.assertEqual(seen["licence"], ["MIT", f.read()])
        self.assertTrue(seen["typed"])
        self.assertIn("slot_timeout", seen["join_help"])
        self.assertIn("waits for one to come free", seen["join_help"])

        # Through the binding's variable, with nothing on the search path.
        named = os.path.join(self.libdir, "libkestrin.so.1")
        seen, out = self.run_use(python, {"KESTRIN_LIBRARY": named}, "variable.mkv")
        self.assertEqual(seen["library"], named)
        self.check_services(seen, out)

        # The variable names the one file to load, even when another is found.
        missing = os.path.join(self.work, "nothing", "libkestrin.so.1")
        code = ("import kestrin\ntry:\n    kestrin.version()\n"
                "except kestrin.LibraryNotFoundError as e:\n    print(e)\n")
        env = dict(os.environ, KESTRIN_LIBRARY=missing, LD_LIBRARY_PATH=self.libdir)
        env.pop("PYTHONPATH", None)
        run = subprocess.run([python, "-c", code], env=env, cwd=self.work, capture_output=True,
                             text=True)
        self.assertIn(missing, run.stdout, run.stderr)

    def test_cmake_install_puts_the_package_under_the_prefix(self):
        found = glob.glob(os.path.join(self.prefix, "lib", "python3*", "*-packages", "kestrin",
                                       "__init__.py"))
        self.assertEqual(len(found), 1, found)
        site = os.path.dirname(os.path.dirname(found[0]))
        seen, out = self.run_use(sys.executable,
                                 {"PYTHONPATH": site, "LD_LIBRARY_PATH": self.libdir},
                                 "prefix.mkv", with_metadata=False)
        self.assertEqual(seen["module"], found[0])
        self.assertTrue(seen["typed"])
        self.check_services(seen, out)


if __name__ == "__main__":
    unittest.main()
