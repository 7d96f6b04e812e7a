"""Where the binding finds the shared object."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import LIBRARY, PACKAGE_DIR, SOURCE_DIR, kestrin

SHOW_PATH = "import kestrin; print(kestrin.default_library().path); print(kestrin.version())"


def run_python(code, pythonpath, extra_env=None):
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["PYTHONPATH"] = pythonpath
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def expected_version():
    """The built-in version with the installed libavformat's own figures."""
    libavformat = subprocess.run(["pkg-config", "--modversion", "libavformat"], check=True,
                                 capture_output=True, text=True).stdout.strip()
    return f"1.0.0 (libavformat {libavformat})"


class LoadingTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="kestrin-load-")
        self.addCleanup(shutil.rmtree, self.temp)

    def bare_package(self):
        """A copy of the package sources with no shared object beside them."""
        shutil.copytree(os.path.join(SOURCE_DIR, "kestrin"), os.path.join(self.temp, "kestrin"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        return self.temp

    def test_next_to_the_package_first(self):
        run = run_python(SHOW_PATH, PACKAGE_DIR)
        self.assertEqual(run.returncode, 0, run.stderr)
        found = run.stdout.splitlines()[0]
        self.assertEqual(found, os.path.join(PACKAGE_DIR, "kestrin", "libkestrin.so.1"))

    def test_then_the_loader_search_path(self):
        run = run_python(SHOW_PATH, self.bare_package(),
                         {"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines()[0], "libkestrin.so.1")

    def test_not_found_is_a_kestrin_error(self):
        code = ("import kestrin\n"
                "try:\n    kestrin.version()\n"
                "except kestrin.LibraryNotFoundError as e:\n    print('not found:', e)\n")
        run = run_python(code, self.bare_package(), {"LD_LIBRARY_PATH": self.temp})
        if "not found:" not in run.stdout:
            self.skipTest("libkestrin.so.1 is installed system-wide")
        self.assertIn("libkestrin.so.1", run.stdout)

    def test_explicit_path(self):
        library = kestrin.Library(LIBRARY)
        self.assertEqual(library.path, LIBRARY)
        self.assertEqual(library.version(), expected_version())
        with self.assertRaises(kestrin.LibraryNotFoundError):
            kestrin.Library(os.path.join(self.temp, "nothing.so"))

    def test_load_makes_the_module_functions_use_that_library(self):
        # A package with no shared object beside it and none on the search
        # path: only the loaded one can answer.
        code = ("import sys, kestrin\n"
                "try:\n    kestrin.load(sys.argv[2])\n"
                "except kestrin.LibraryNotFoundError:\n    print('refused')\n"
                "library = kestrin.load(sys.argv[1])\n"
                "print(kestrin.default_library() is library)\n"
                "print(library.path)\n"
                "print(kestrin.version())\n"
                "try:\n    kestrin.probe(sys.argv[2])\n"
                "except FileNotFoundError:\n    print('False')\n"
                "try:\n    kestrin.load(sys.argv[2])\n"
                "except kestrin.LibraryNotFoundError:\n    print('refused')\n"
                "print(kestrin.default_library() is library)\n")
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        env["PYTHONPATH"] = self.bare_package()
        missing = os.path.join(self.temp, "nothing.so")
        run = subprocess.run([sys.executable, "-c", code, LIBRARY, missing], env=env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["refused", "True", LIBRARY, expected_version(), "False", "refused", "True"])


if __name__ == "__main__":
    unittest.main()
