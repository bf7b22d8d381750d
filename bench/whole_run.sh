#!/usr/bin/env bash
# A whole run on the sample task file against the waits every run must sit
# out (the first frame-building pass, one housekeeping pass, one
# acknowledgement wait: about 48 ms): the median wall time of 15 runs under
# one Xvfb next to `sleep 0.048` in the same hyperfine run, and their ratio.
# Usage: bench/whole_run.sh   (TASKCONV_BINARY or BUILD_DIR pick the program)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
runs=15

start_private_xvfb
folder=$(make_run_folder run "$bench_sample")
# hyperfine fails on a non-zero exit code, so every timed run ended cleanly.
hyperfine --shell=none --warmup 3 --runs "$runs" --style none \
  --export-json "$bench_work/times.json" \
  --command-name taskconv "$folder/taskconv" \
  --command-name 'sleep 0.048' 'sleep 0.048' >/dev/null

print_machine
python3 - "$bench_work/times.json" "$runs" <<'EOF'
import json, sys
results = {r['command']: r for r in json.load(open(sys.argv[1]))['results']}
run, wait = results['taskconv'], results['sleep 0.048']
for name, r in (('taskconv on the sample', run), ('sleep 0.048', wait)):
    print(f"{name}: median {r['median'] * 1e3:.1f} ms over {sys.argv[2]} runs"
          f" (min {r['min'] * 1e3:.1f}, max {r['max'] * 1e3:.1f})")
print(f"ratio: {run['median'] / wait['median']:.2f};"
      f" beyond the waits: {(run['median'] - wait['median']) * 1e3:.1f} ms")
EOF
