#!/usr/bin/env python3
"""The memory sweep empties only an output folder that a sweep made.

Runs tools/memory_sweep.sh with an empty range of limits (no program run, only
the preparation of OUT and the summary) against output folders of every kind:
a user's folder that holds a ROM set under the sweep's own archive name, a
file or a link in place of the folder, a new, an empty and an earlier sweep's
folder. Whatever is refused must be left exactly as it was.
Usage: memory_sweep_check.py SWEEP_SCRIPT BUILD_DIR
"""
import os
import signal
import subprocess
import sys
import tempfile

MARK = ".memory-sweep-output"


def snapshot(root):
    """Every path under root (links not followed) with its bytes or link target."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                seen[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[rel] = ("dir", None)
            else:
                with open(path, "rb") as f:
                    seen[rel] = ("file", f.read())
    return seen


def write(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    script, build = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="sweep_check") as tmp:
        user = os.path.join(tmp, "user")

        def rom_and_notes(out):
            write(os.path.join(out, "vellacrd.zip"), b"the player's own set")
            write(os.path.join(out, "notes.txt"), b"keep me")

        def rom_alone(out):
            write(os.path.join(out, "vellacrd.zip"), b"the player's own set")

        def a_file(out):
            write(out, b"not a folder")

        def a_link(out):
            write(os.path.join(user, "vellacrd.zip"), b"behind a link")
            os.symlink(user, out)

        def nothing(out):
            pass

        def empty(out):
            os.makedirs(out)

        def earlier_sweep(out):
            write(os.path.join(out, MARK))
            write(os.path.join(out, "runs", "term-500000", "frontend.log"), b"old run")
            write(os.path.join(out, "results.txt"), b"old results")
            write(os.path.join(out, "vellacrd.zip"), b"old set")

        # name, setup, whether the sweep may go on
        cases = [
            ("ROM set and notes", rom_and_notes, False),
            ("ROM set alone", rom_alone, False),
            ("file in place of the folder", a_file, False),
            ("link to a user's folder", a_link, False),
            ("new folder", nothing, True),
            ("empty folder", empty, True),
            ("earlier sweep's folder", earlier_sweep, True),
        ]
        for name, setup, goes_on in cases:
            out = os.path.join(tmp, name.replace(" ", "_").replace("'", ""))
            setup(out)
            before, user_before = snapshot(tmp), snapshot(user) if os.path.isdir(user) else {}
            env = dict(os.environ, OUT=out, FROM="1", TO="0", STEP="1")
            # The sweep's own runs would go on past a timeout: its whole group goes.
            proc = subprocess.Popen(["bash", script, build], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, start_new_session=True)
            try:
                said, _ = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                # timeout(1) puts the program in a group of its own.
                subprocess.run(["pkill", "-KILL", "-f", out])
                proc.communicate()
                failures.append(f"{name}: the sweep still ran after 60 s")
                continue
            run = subprocess.CompletedProcess(proc.args, proc.returncode)
            if not goes_on:
                if run.returncode != 2 or "give another OUT" not in said:
                    failures.append(f"{name}: expected a refusal, got status {run.returncode}: {said!r}")
                if snapshot(tmp) != before:
                    failures.append(f"{name}: refused, yet something under the test folder changed")
                continue
            if run.returncode != 0 or "runs 0" not in said:
                failures.append(f"{name}: expected an empty sweep, got status {run.returncode}: {said!r}")
                continue
            left = snapshot(out)
            for expected in (MARK, "runs", "kept", "results.txt", "vellacrd.zip"):
                if expected not in left:
                    failures.append(f"{name}: {expected} missing after the sweep")
            if os.path.join("runs", "term-500000") in left:
                failures.append(f"{name}: an earlier run's folder was left")
            if left.get("vellacrd.zip", ("", b""))[1] in (b"old set", b""):
                failures.append(f"{name}: the synthetic set was not written")
            if os.path.isdir(user) and snapshot(user) != user_before:
                failures.append(f"{name}: the user's folder changed")
    for line in failures:
        print(line)
    print(f"{len(cases) - len({f.split(':')[0] for f in failures})} of {len(cases)} output folders handled right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
