#!/usr/bin/env python3
"""Fails when a C++ source of the project is not laid out as .clang-format says.

The sources are the tracked *.cpp and *.h files (every such file outside the
build folders when the tree is not a git checkout), less the font atlas that
tools/font_atlas_gen.cpp writes. Reformat with `clang-format -i FILE`.
Usage: clang_format_check.py CLANG_FORMAT SOURCE_DIR
"""
import os
import subprocess
import sys

GENERATED = {"frontend/ui/font_atlas_data.cpp"}


def sources(root):
    try:
        listing = subprocess.run(["git", "-C", root, "ls-files", "*.cpp", "*.h"],
                                 check=True, capture_output=True, text=True).stdout
        files = listing.split("\n")
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            rel = os.path.relpath(folder, root)
            files += [os.path.normpath(os.path.join(rel, n)) for n in names if n.endswith((".cpp", ".h"))]
    return sorted(f for f in files if f and f not in GENERATED)


def main():
    clang_format, root = sys.argv[1], sys.argv[2]
    files = sources(root)
    if not files:
        print("no sources found under " + root)
        return 1
    unformatted = []
    # In batches, so that the command line stays short; each file reports itself.
    for start in range(0, len(files), 64):
        batch = files[start:start + 64]
        run = subprocess.run([clang_format, "--dry-run", "--Werror"] + batch, cwd=root, capture_output=True,
                             text=True)
        if run.returncode != 0:
            reported = {line.split(":", 1)[0] for line in run.stderr.splitlines()}
            found = [f for f in batch if f in reported]
            if not found:
                print(f"{clang_format} failed (exit {run.returncode}): {run.stderr}")
                return 1
            unformatted += found
    if unformatted:
        print(f"{len(unformatted)} of {len(files)} sources are not formatted (clang-format -i FILE):")
        for f in unformatted:
            print("  " + f)
        return 1
    print(f"all {len(files)} sources are formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
