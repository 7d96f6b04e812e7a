"""The binding's types under a type checker: mypy --strict (Debian's
python3-mypy) passes over a program that uses the API as documented, the
package included, and finds the mistakes of one that misuses it."""

import os
import re
import shutil
import subprocess
import unittest

from support import PACKAGE_DIR

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typed")


def mypy(*args):
    """mypy as Debian installs it (the module, for Debian's python3)."""
    found = shutil.which("mypy")
    command = [found] if found else ["/usr/bin/python3", "-m", "mypy"]
    env = dict(os.environ, MYPYPATH=PACKAGE_DIR)
    env.pop("PYTHONPATH", None)
    return subprocess.run(command + ["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                     "--show-error-codes", *args],
                          capture_output=True, text=True, env=env, timeout=300)


class TypingTest(unittest.TestCase):
    def test_documented_use_passes_strict(self):
        run = mypy(os.path.join(HERE, "use_kestrin.py"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Success: no issues found", run.stdout)

    def test_misuse_is_found_where_marked(self):
        path = os.path.join(HERE, "misuse_kestrin.py")
        expected = {}
        with open(path) as f:
            for number, line in enumerate(f, 1):
                if "# error: " in line:
                    expected[number] = line.split("# error: ", 1)[1].strip()
        run = mypy(path)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        found = {}
        for line in run.stdout.splitlines():
            match = re.match(r".*misuse_kestrin\.py:(\d+): error: (.*)", line)
            if match:
                found.setdefault(int(match.group(1)), []).append(match.group(2))
        self.assertEqual(sorted(found), sorted(expected), run.stdout)
        for number, words in expected.items():
            self.assertTrue(any(text.startswith(words) for text in found[number]),
                            (number, words, found[number]))


if __name__ == "__main__":
    unittest.main()
