#!/usr/bin/env python3
"""The memory sweep empties only an output folder that a sweep made.

Runs tools/memory_sweep.sh with an empty range of limits (no program run, only
the preparation of OUT and the summary) against output folders of every kind:
a user's folder that holds a ROM set under the sweep's own archive name, a
file or a link in place of the folder (also named with a trailing "/" or "/."), a
mark that is a link, a new, an empty and an earlier sweep's folder, and one
whose name begins with "-". Whatever is refused must be left exactly as it was.
One folder's name holds a quote and a command: its sweep runs one limit on a
stand-in program that writes down its arguments and address-space limit, and
nothing outside OUT may change nor the command run.
Usage: memory_sweep_check.py SWEEP_SCRIPT BUILD_DIR
"""
import os
import signal
import subprocess
import sys
import tempfile

MARK = ".memory-sweep-output"
LIMIT = "900000"
FRAMES = "7"

# Stands in for the program: each run's HOME is a folder of its own.
STAND_IN = """#!/bin/sh
ulimit -v >"$HOME/limit"
printf '%s\\0' "$@" >"$HOME/argv"
"""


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


def outside(seen, root, out):
    """The entries of a snapshot of root that do not lie in out."""
    rel = os.path.relpath(out, root)
    return {k: v for k, v in seen.items() if k != rel and not k.startswith(rel + os.sep)}


def write(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def stand_in_build(tmp, build):
    """A build folder with the stand-in program and the real set writer."""
    fake = os.path.join(tmp, "stand_in_build")
    program = os.path.join(fake, "app", "corvessa")
    write(program, STAND_IN.encode())
    os.chmod(program, 0o755)
    os.makedirs(os.path.join(fake, "bench", "app"))
    os.symlink(os.path.join(build, "bench", "app", "write_game_set"),
               os.path.join(fake, "bench", "app", "write_game_set"))
    return fake


def one_limit_failures(name, out):
    """What is wrong with the two runs of one limit that a sweep kept in out."""
    failures = []
    set_zip = os.path.join(out, "vellacrd.zip")
    if not os.path.isfile(set_zip):
        return [f"{name}: no synthetic set in OUT"]
    with open(set_zip, "rb") as f:
        if f.read(2) != b"PK":
            failures.append(f"{name}: the synthetic set is no ZIP archive")
    for mode, extra in (("term", []), ("frames", ["--frames", FRAMES])):
        home = os.path.join(out, "runs", f"{mode}-{LIMIT}")
        try:
            with open(os.path.join(home, "argv"), "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            with open(os.path.join(home, "limit"), "rb") as f:
                limit = f.read().strip()
        except OSError as e:
            failures.append(f"{name}: the {mode} run left no record: {e}")
            continue
        args = [a.decode() for a in argv]
        if limit != LIMIT.encode():
            failures.append(f"{name}: the {mode} run had the limit {limit!r}")
        if len(args) != 3 + len(extra) or args[0] != "--rom" or args[2:] != ["--no-menu"] + extra:
            failures.append(f"{name}: the {mode} run got {args!r}")
        elif not os.path.isfile(args[1]) or not os.path.samefile(args[1], set_zip):
            failures.append(f"{name}: the {mode} run got the set {args[1]!r}, not {set_zip!r}")
    return failures


def main():
    script, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="sweep_check") as tmp:
        user = os.path.join(tmp, "user")
        stand_in = stand_in_build(tmp, build)
        victim, injected = os.path.join(tmp, "q"), os.path.join(tmp, "injected")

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

        def a_link_to_an_empty_folder(out):
            os.makedirs(out + "_target")
            os.symlink(out + "_target", out)

        def a_linked_mark(out):
            write(os.path.join(tmp, "mark_target"), b"the player's own file")
            os.makedirs(out)
            os.symlink(os.path.join(tmp, "mark_target"), os.path.join(out, MARK))

        def nothing(out):
            pass

        def a_file_beside(out):
            # Pasted between single quotes, OUT closes the quote after "q":
            # a shell would remove this file and run the touch.
            write(victim, b"the player's own file")
            os.makedirs(os.path.dirname(out))

        def empty(out):
            os.makedirs(out)

        def earlier_sweep(out):
            write(os.path.join(out, MARK))
            write(os.path.join(out, "runs", "term-500000", "frontend.log"), b"old run")
            write(os.path.join(out, "results.txt"), b"old results")
            write(os.path.join(out, "vellacrd.zip"), b"old set")

        # name, OUT as given (relative to the sweep's working folder, the
        # test folder; None: a folder there named after the case), setup,
        # outcome: "refused", "empty" (a sweep of no limit) or "one limit"
        # (on the stand-in)
        cases = [
            ("ROM set and notes", None, rom_and_notes, "refused"),
            ("ROM set alone", None, rom_alone, "refused"),
            ("file in place of the folder", None, a_file, "refused"),
            ("link to a user's folder", None, a_link, "refused"),
            ("link to an empty folder, trailing slash", "slash_link/", a_link_to_an_empty_folder, "refused"),
            ("link to an empty folder, trailing /.", "dot_link/.", a_link_to_an_empty_folder, "refused"),
            ("mark that is a link", None, a_linked_mark, "refused"),
            ("new folder", None, nothing, "empty"),
            ("name beginning with -", "-new", nothing, "empty"),
            ("empty folder", None, empty, "empty"),
            ("earlier sweep's folder", None, earlier_sweep, "empty"),
            ("quote and command", f"{tmp}/q' $(touch {injected}) '", a_file_beside, "one limit"),
        ]
        for name, given, setup, outcome in cases:
            if given is None:
                given = os.path.join(tmp, name.replace(" ", "_").replace("'", ""))
            out = os.path.normpath(os.path.join(tmp, given))
            setup(out)
            before, user_before = snapshot(tmp), snapshot(user) if os.path.isdir(user) else {}
            env = dict(os.environ, OUT=given, FROM="1", TO="0", STEP="1")
            target = build
            if outcome == "one limit":
                # DELAY: the stand-in is done long before the "term" run's signal.
                env.update(FROM=LIMIT, TO=LIMIT, DELAY="2", FRAMES=FRAMES, KEEP="1", JOBS="2")
                target = stand_in
            # The sweep's own runs would go on past a timeout: its whole group goes.
            proc = subprocess.Popen(["bash", script, target], env=env, cwd=tmp,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    start_new_session=True)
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
            if outcome == "refused":
                if run.returncode != 2 or "give another OUT" not in said:
                    failures.append(f"{name}: expected a refusal, got status {run.returncode}: {said!r}")
                if snapshot(tmp) != before:
                    failures.append(f"{name}: refused, yet something under the test folder changed")
                continue
            runs = "runs 2," if outcome == "one limit" else "runs 0,"
            if run.returncode != 0 or runs not in said:
                failures.append(f"{name}: expected {runs} got status {run.returncode}: {said!r}")
            if os.path.exists(injected):
                failures.append(f"{name}: a command in OUT's name ran")
            if outside(snapshot(tmp), tmp, out) != outside(before, tmp, out):
                failures.append(f"{name}: something outside OUT changed")
            if run.returncode != 0:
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
            if outcome == "one limit":
                failures += one_limit_failures(name, out)
    for line in failures:
        print(line)
    print(f"{len(cases) - len({f.split(':')[0] for f in failures})} of {len(cases)} output folders handled right")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
