#!/usr/bin/env python3
"""Prints gcovr's JSON summary of src/ as a table by folder, then by file."""

import collections
import json
import os
import sys


def share(hit, total):
    return f"{100.0 * hit / total:5.1f}%" if total else "    -"


def main(path):
    with open(path) as f:
        files = json.load(f)["files"]
    folders = collections.defaultdict(lambda: [0, 0, 0, 0])
    rows = []
    for entry in sorted(files, key=lambda e: e["filename"]):
        name = entry["filename"]
        figures = (entry["line_covered"], entry["line_total"],
                   entry["branch_covered"], entry["branch_total"])
        rows.append((name, figures))
        folder = os.path.dirname(name)
        for key in (folder if folder != "src" else "src (top level)", "src (all)"):
            for i, value in enumerate(figures):
                folders[key][i] += value
    print(f"{'folder':<28} {'lines':>15} {'branches':>17}")
    for key in sorted(folders):
        lh, lt, bh, bt = folders[key]
        print(f"{key:<28} {share(lh, lt)} {lh:>4}/{lt:<4} {share(bh, bt)} {bh:>5}/{bt:<5}")
    print()
    print(f"{'file':<36} {'lines':>15}")
    for name, (lh, lt, _, _) in rows:
        print(f"{name:<36} {share(lh, lt)} {lh:>4}/{lt:<4}")


if __name__ == "__main__":
    main(sys.argv[1])
