#!/usr/bin/env bash
# Peak resident memory (/usr/bin/time's %M) of a whole run under Xvfb, on the
# sample task file, on a 512 KiB task file of long fields (at most 1000
# commas, as in the scan benchmark), and on the sample followed by 512 KiB of
# blanks (as long a run, without the long fields): the difference between the
# last two is what the fields cost. The largest of 3 runs each.
# Usage: bench/peak_memory.sh   (TASKCONV_BINARY or BUILD_DIR pick the program)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
runs=3

[[ -x /usr/bin/time ]] || { echo "peak_memory: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

# Prints the largest peak RSS in KiB over `runs` runs in the folder.
peak_kib() {
  local run peak=0 kib
  for ((run = 1; run <= runs; run++)); do
    # time exits with the program's code: every run must end cleanly.
    /usr/bin/time -f %M -o "$bench_work/rss" "$1/taskconv" >/dev/null 2>&1 ||
      { echo "peak_memory: a run in $1 failed" >&2; exit 1; }
    kib=$(tail -1 "$bench_work/rss")
    ((kib > peak)) && peak=$kib
  done
  echo "$peak"
}

start_private_xvfb
make_long_task $((512 * 1024)) >"$bench_work/long.xctsk"
{ cat "$bench_sample"; head -c $((512 * 1024)) /dev/zero | tr '\0' ' '; } >"$bench_work/blanks.xctsk"
make_run_folder sample "$bench_sample" >/dev/null
make_run_folder long "$bench_work/long.xctsk" >/dev/null
make_run_folder blanks "$bench_work/blanks.xctsk" >/dev/null

print_machine
for name in sample long blanks; do
  folder=$bench_work/$name
  kib=$(peak_kib "$folder")
  printf 'peak RSS, %-6s task file (%d bytes): %d KiB (%.1f MiB), document %d bytes\n' \
    "$name" "$(stat -c %s "$folder/vorlandix.xctsk")" "$kib" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$(stat -c %s "$folder/vorlandix.kml")"
done
