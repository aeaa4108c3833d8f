#!/usr/bin/env bash
# Runs the program headless under a range of address-space limits and tells
# how each run ended: no run may end by a signal or an abort, whatever ran
# out of memory (a load, a save, a rewind capture, a compile).
#
#   tools/memory_sweep.sh [BUILD_DIR]        (default build/release)
#
# Each limit (ulimit -v, in KiB, FROM to TO in steps of STEP) is run twice:
# "term" starts the game with --no-menu and sends SIGTERM after DELAY seconds
# (the exit autosave, settings and NVRAM saves run then), "frames" runs
# --frames FRAMES. Every run gets a fresh data folder (HOME and
# XDG_DATA_HOME), SDL's dummy video and audio drivers and a synthetic ROM set
# from write_game_set. One line per run, then a summary; the logs of runs
# that ended by a signal, or that were killed after TIMEOUT seconds, are kept
# in OUT. Not part of the test suite: a full sweep takes several minutes.
#
# Environment: FROM=500000 TO=650000 STEP=2000 DELAY=4 FRAMES=400 JOBS=3
# TIMEOUT=300 OUT=/tmp/memory_sweep, KEEP=1 keeps every run's data folder in
# OUT/runs. OUT must be a new or empty folder, or one an earlier sweep made
# (it carries the file .memory-sweep-output); anything else, a link in its
# place or as its mark among them, is refused. The
# address sanitizer's build cannot run under these limits.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd -- "${1:-$root/build/release}" && pwd)"
exe="$build/app/corvessa"
writer="$build/bench/app/write_game_set"
FROM="${FROM:-500000}" TO="${TO:-650000}" STEP="${STEP:-2000}" KEEP="${KEEP:-0}"
DELAY="${DELAY:-4}" FRAMES="${FRAMES:-400}" JOBS="${JOBS:-3}" TIMEOUT="${TIMEOUT:-300}"
OUT="${OUT:-/tmp/memory_sweep}"
# From here on OUT is absolute, without "." or ".." and without trailing
# slashes, so that no command takes it for an option and the link check below
# sees the folder's own name ("link/" and "link/." name the link's target).
OUT="$(realpath -m -s -- "$OUT")" || exit 2
[ -x "$exe" ] || { echo "no program at $exe (build it first)" >&2; exit 2; }
[ -x "$writer" ] || { echo "no $writer (configure with tests or benchmarks and build)" >&2; exit 2; }

# OUT is emptied first, and only when a sweep made it: the folder carries the
# sweep's own mark, or is empty. A file of a name the sweep also writes (a ROM
# set named vellacrd.zip) says nothing about who made the folder.
MARK=".memory-sweep-output"
if [ -L "$OUT" ] || { [ -e "$OUT" ] && [ ! -d "$OUT" ]; }; then
  echo "$OUT is a link or not a folder; give another OUT" >&2
  exit 2
fi
# A mark that is a link would have its target emptied when the mark is renewed.
if [ -L "$OUT/$MARK" ] || { [ -e "$OUT/$MARK" ] && [ ! -f "$OUT/$MARK" ]; }; then
  echo "$OUT/$MARK is a link or not a file; give another OUT" >&2
  exit 2
fi
if [ -d "$OUT" ] && [ ! -f "$OUT/$MARK" ]; then
  listing="$(ls -A -- "$OUT")" || exit 2
  if [ -n "$listing" ]; then
    echo "$OUT holds files that no sweep made (it has no $MARK); give another OUT" >&2
    exit 2
  fi
fi
if [ -f "$OUT/$MARK" ]; then
  rm -rf -- "$OUT/runs" "$OUT/kept" "$OUT/results.txt" "$OUT/vellacrd.zip" || exit 2
fi
mkdir -p -- "$OUT/runs" "$OUT/kept" && : >"$OUT/$MARK" || exit 2
set_zip="$OUT/vellacrd.zip"
"$writer" "$set_zip" >/dev/null || exit 2

# One run: MODE LIMIT. Prints "MODE LIMIT STATUS NOTES".
one_run() {
  local mode="$1" limit="$2"
  local home="$OUT/runs/$mode-$limit"
  mkdir -p -- "$home"
  local -a env_cmd=(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home"
                    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
  # The program and its arguments reach it as they are: no path is ever
  # parsed by a shell.
  local -a run_cmd=(bash -c 'ulimit -v "$1"; shift; exec "$@"' _ "$limit" "$exe" --rom "$set_zip" --no-menu)
  [ "$mode" = frames ] && run_cmd+=(--frames "$FRAMES")
  local status
  if [ "$mode" = term ]; then
    "${env_cmd[@]}" timeout -s KILL "$TIMEOUT" "${run_cmd[@]}" >"$home/out.txt" 2>&1 &
    local pid=$!
    sleep "$DELAY"
    # The signal goes to the program, not to timeout (which would pass it on).
    pkill -TERM -P "$pid" 2>/dev/null
    wait "$pid"
    status=$?
  else
    "${env_cmd[@]}" timeout -s KILL "$TIMEOUT" "${run_cmd[@]}" >"$home/out.txt" 2>&1
    status=$?
  fi
  local log
  log="$(find "$home" -name frontend.log -print -quit)"
  local notes=""
  if [ -n "$log" ]; then
    grep -q "rejected: out of memory" "$log" && notes="$notes refused"
    grep -q "SH-3 recompiler \(off\|stopped\) (out of memory)" "$log" && notes="$notes interpreter"
    local oom
    oom="$(grep -c "out of memory" "$log")"
    [ "$oom" -gt 0 ] && notes="$notes oom_lines=$oom"
    grep -q "autosaved to" "$log" && notes="$notes autosaved"
  else
    notes=" no_log"
  fi
  if [ "$status" -gt 128 ] || grep -q "terminate called\|Aborted\|Segmentation" "$home/out.txt"; then
    notes="$notes SIGNAL"
    cp -r -- "$home" "$OUT/kept/"
  fi
  echo "$mode $limit $status$notes"
  # Keep the logs only of the runs that failed, unless KEEP=1.
  [ "${KEEP:-0}" = 1 ] || rm -rf -- "$home"
}
export -f one_run
export OUT DELAY FRAMES TIMEOUT KEEP exe set_zip

for limit in $(seq "$FROM" "$STEP" "$TO"); do
  echo "term $limit"
  echo "frames $limit"
done | xargs -r -P "$JOBS" -n 2 bash -c 'one_run "$0" "$1"' | sort -k1,1 -k2,2n | tee "$OUT/results.txt"

echo "---- summary"
awk '{ runs++; status[$3]++; if ($0 ~ / SIGNAL/) signals++; if ($0 ~ / interpreter/) interp++;
       if ($0 ~ / refused/) refused++; if ($0 ~ /oom_lines/) oom++ }
     END { printf "runs %d, signals %d, load refused %d, on the interpreter %d, with \"out of memory\" lines %d\n",
                  runs, signals + 0, refused + 0, interp + 0, oom + 0;
           for (s in status) printf "exit status %s: %d runs\n", s, status[s] }' "$OUT/results.txt"
grep -q " SIGNAL" "$OUT/results.txt" && exit 1
exit 0
