#!/usr/bin/env bash
# The scan against its system-call floor, and its linearity: builds the
# Google Benchmark in Release and converts task files of 64 to 512 KiB
# in-process. The floor is 3 calls a byte (the size test of the end-of-file
# check, the byte read and the look-ahead read); the time per byte must not
# grow with the size (BigO fitted as N, small RMS).
# Usage: bench/scan.sh   (BUILD_DIR: where to build, default build-bench/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
BUILD_DIR=$build "$root/scripts/build.sh" -DTASKCONV_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/scan_benchmark" --benchmark_out="$out" --benchmark_out_format=json >/dev/null

python3 - "$out" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
context = report['context']
print(f"machine: {context['num_cpus']} cpus at {context['mhz_per_cpu']} MHz, "
      f"load average {' '.join(f'{x:.2f}' for x in context.get('load_avg', []))}; {context['date']}")
for b in report['benchmarks']:
    if b.get('run_type') == 'aggregate' and b['aggregate_name'] == 'BigO':
        print(f"fit: {b['cpu_coefficient']:.0f} ns * N of CPU ({b['big_o']})", end='')
    elif b.get('run_type') == 'aggregate' and b['aggregate_name'] == 'RMS':
        print(f", RMS {100 * b['rms']:.0f}%")
    elif b.get('run_type') != 'aggregate':
        size = int(b['name'].split('/')[-1])
        ms = b['cpu_time']  # in the benchmark's unit, ms
        print(f"{size // 1024:4d} KiB: {b['bytes_per_second'] / 1024:6.1f} KiB/s of CPU, "
              f"{ms * 1e6 / size:7.0f} ns/byte (wall {b['real_time'] * 1e6 / size:.0f}), "
              f"{b['calls_per_byte']:.4f} calls/byte (floor 3)")
EOF
