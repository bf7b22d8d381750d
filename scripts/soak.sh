#!/usr/bin/env bash
# Runs the program N times (default 300) one after another under one private
# Xvfb on the sample task file. Every run must exit with 0 and write the same
# KML bytes as the first. Usage: scripts/soak.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-300}
binary=${TASKCONV_BINARY:-$build/taskconv}
per_run_limit=60  # seconds; a run takes well under one

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cp "$binary" "$work/taskconv"
cp "$root/examples/vorlandix.xctsk" "$work/"

# Xvfb picks a free display number and writes it to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 number <"$work/display" || { echo "soak: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

passed=0
failed=0
start=$(date +%s%N)
for ((run = 1; run <= runs; run++)); do
  rm -f "$work/vorlandix.kml"
  code=0
  (cd "$work" && timeout "$per_run_limit" ./taskconv >"$work/stdout" 2>"$work/stderr") || code=$?
  if [[ $run -eq 1 && $code -eq 0 ]]; then cp "$work/vorlandix.kml" "$work/expected.kml"; fi
  if [[ $code -eq 0 ]] && cmp -s "$work/vorlandix.kml" "$work/expected.kml"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    same=different
    cmp -s "$work/vorlandix.kml" "$work/expected.kml" && same=same
    echo "soak: run $run: exit code $code, output $same as the first" >&2
    sed 's/^/  stderr: /' "$work/stderr" >&2
  fi
done
end=$(date +%s%N)
echo "soak: $runs runs in $(((end - start) / 1000000)) ms"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
