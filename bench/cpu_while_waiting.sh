#!/usr/bin/env bash
# CPU time of the process (utime + stime) over 5 s while the run waits, split
# by thread, and its resident memory at the start and the end of those 5 s:
#   - an error dialog left open (no task file: "Unhandled Error #53"), then No;
#   - the run held by the Pause key during the scan of a ~1 MB task file,
#     then another key lets it finish.
# Each with Mesa's default software renderer threads and with
# LP_NUM_THREADS=0 (all rendering on the window thread), for comparison.
# Usage: bench/cpu_while_waiting.sh   (TASKCONV_BINARY or BUILD_DIR pick the program)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
seconds=5
timeout_s=20

fail() { echo "cpu_while_waiting: $*" >&2; exit 1; }

# Prints the id of the first mapped window named by the pattern.
wait_window() {
  local deadline=$((SECONDS + timeout_s)) found
  while ((SECONDS < deadline)); do
    # The search gives up when a window vanishes under it: search again.
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [[ -z "$found" ]] || { echo "$found"; return; }
    sleep 0.05
  done
  fail "no window named $1"
}

# /proc/PID/task/*/stat, read by Python. "converter PID": the converter
# thread's run time so far, in ns. "measure PID WHAT": the CPU used over
# `seconds` s, in total and per thread, and the resident memory before and
# after.
proc_cpu() {
  python3 - "$@" "$seconds" <<'EOF'
import os, sys, time
mode, pid, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[-1])
tick = os.sysconf('SC_CLK_TCK')

def stat(path):
    text = open(path).read()
    name = text[text.index('(') + 1:text.rindex(')')]
    fields = text[text.rindex(')') + 2:].split()
    return name, int(fields[11]) + int(fields[12]), int(fields[19])  # utime + stime, start

def threads():
    found = {}
    for tid in os.listdir(f'/proc/{pid}/task'):
        try:
            found[int(tid)] = stat(f'/proc/{pid}/task/{tid}/stat')
        except FileNotFoundError:
            pass
    return found

def roles(found):
    # Ours in start order: the window thread, then the three workers.
    order = sorted(found, key=lambda tid: (found[tid][2], tid))
    return dict(zip(order, ['window', 'converter', 'timer', 'housekeeping']))

if mode == 'converter':
    found = threads()
    tid = next(tid for tid, role in roles(found).items() if role == 'converter')
    print(open(f'/proc/{pid}/task/{tid}/schedstat').read().split()[0])
    sys.exit()

def rss_kib():
    status = open(f'/proc/{pid}/status').read()
    return int(status.split('VmRSS:')[1].split()[0])

before, total_before, rss_before = threads(), stat(f'/proc/{pid}/stat')[1], rss_kib()
time.sleep(seconds)
after, total_after, rss_after = threads(), stat(f'/proc/{pid}/stat')[1], rss_kib()
total = (total_after - total_before) / tick
print(f'{sys.argv[3]}: {total:.2f} s of CPU in {seconds:.0f} s ({100 * total / seconds:.0f}% of one core);'
      f' RSS {rss_before} -> {rss_after} KiB')
named, groups = roles(after), {}
for tid, (name, ticks, _) in after.items():
    role = named.get(tid) or ('llvmpipe' if name.startswith('llvmpipe') else 'other')
    count, used = groups.get(role, (0, 0))
    groups[role] = (count + 1, used + ticks - before.get(tid, (name, 0, 0))[1])
print('  ' + ', '.join(f'{role}{f" x{count}" if count > 1 else ""} {used / tick:.2f} s'
                       for role, (count, used) in groups.items()))
EOF
}

# True while the process has not ended (an unreaped one is a zombie).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [[ $state != Z ]]
}

# Waits until the converter thread, which keeps a processor busy while it
# scans, uses less than a fifth of one over half a second: held.
wait_held() {
  local deadline=$((SECONDS + timeout_s)) before
  while ((SECONDS < deadline)); do
    before=$(proc_cpu converter "$1")
    sleep 0.5
    running "$1" || fail "the run ended before it was held"
    (($(proc_cpu converter "$1") - before < 100000000)) && return
  done
  fail "the run was never held"
}

# Starts the program in the folder, with the environment settings that
# follow; sets `pid`.
start_run() {
  local folder=$1
  shift
  (cd "$folder" && exec env "$@" ./taskconv >/dev/null 2>&1) &
  pid=$!
}

end_run() {
  local code=0
  wait "$pid" || code=$?
  [[ $code -eq 0 ]] || fail "the run ended with exit code $code"
}

dialog_case() {
  local folder dialog
  folder=$(make_run_folder "dialog${1:-}")
  start_run "$folder" "$@"
  dialog=$(wait_window '^Unhandled Error #53 - taskconv$')
  proc_cpu measure "$pid" "error dialog open${1:+ ($1)}"
  xdotool windowfocus --sync "$dialog" key n  # No ends the run
  end_run
}

held_case() {
  local folder window
  folder=$(make_run_folder "held${1:-}" "$bench_work/long.xctsk")
  start_run "$folder" "$@"
  window=$(wait_window '^Untitled$')
  xdotool windowfocus --sync "$window" key Pause
  wait_held "$pid"
  proc_cpu measure "$pid" "held by Pause in the scan${1:+ ($1)}"
  running "$pid" || fail "the held run ended by itself"
  xdotool key a  # any other key ends the hold
  end_run
  cmp -s "$folder/vorlandix.kml" "$bench_work/sample.kml" || fail "the held run wrote another document"
}

start_private_xvfb
# Blanks are ignored bytes: the sample's fields behind a scan of several
# seconds, long enough for the Pause key to land in it on a busy machine.
{ cat "$bench_sample"; head -c 1000000 /dev/zero | tr '\0' ' '; } >"$bench_work/long.xctsk"
sample=$(make_run_folder sample "$bench_sample")
"$sample/taskconv" || fail "the sample run failed"
cp "$sample/vorlandix.kml" "$bench_work/sample.kml"

print_machine
for environment in "" LP_NUM_THREADS=0; do
  dialog_case $environment
  held_case $environment
done
