# shellcheck shell=bash
# Sourced by the bench scripts: the program to measure, a private Xvfb
# (start_private_xvfb), and a folder of its own for each run (the program
# works in the folder that holds it). Needs `set -euo pipefail` in the caller.
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_binary=${TASKCONV_BINARY:-${BUILD_DIR:-$bench_root/build}/taskconv}
# shellcheck disable=SC2034  # used by the scripts that source this file
bench_sample=$bench_root/examples/vorlandix.xctsk
[[ -x "$bench_binary" ]] || { echo "no program at $bench_binary: run ./scripts/build.sh" >&2; exit 1; }

# shellcheck source=bench/private_xvfb.sh
source "$bench_root/bench/private_xvfb.sh"

bench_work=$(mktemp -d)
bench_cleanup() {
  stop_private_xvfb
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

# A folder holding a copy of the program; prints its path. With a second
# argument, that file becomes its task file.
make_run_folder() {
  local folder=$bench_work/$1
  mkdir -p "$folder"
  cp "$bench_binary" "$folder/taskconv"
  [[ $# -lt 2 ]] || cp "$2" "$folder/vorlandix.xctsk"
  echo "$folder"
}

# The scan benchmark's task file, byte for byte: `size` bytes of digits,
# points, blanks, line ends and a byte 0 (its table's closing NUL) with at most
# 1000 commas, so that the fields grow long.
make_long_task() {
  python3 - "$1" <<'EOF'
import sys
size = int(sys.argv[1])
every = size // 1000 + 1
sys.stdout.buffer.write(bytes(
    ord(',') if i % every == every - 1 else b'0123456789. \r\n'[i % 14] for i in range(size)))
EOF
}

# Where and when the figures were taken.
print_machine() {
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'),"\
       "load average $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC')"
}
