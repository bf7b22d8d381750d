#!/usr/bin/env bash
# Runs the program N times (default 500) one after another under one private
# Xvfb on the sample task file. Every run must exit with 0, print nothing, and
# write exactly the sample's document: a run that ends cleanly but cut short
# fails here too. Usage: scripts/soak.sh [N]  (BUILD_DIR or TASKCONV_BINARY
# pick the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-500}
binary=${TASKCONV_BINARY:-$build/taskconv}
per_run_limit=60  # seconds; a run takes well under one
shown_failures=10  # the rest are only counted

# shellcheck source=bench/private_xvfb.sh
source "$root/bench/private_xvfb.sh"

work=$(mktemp -d)
cleanup() {
  stop_private_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

# The document the sample task file must give, byte for byte.
write_expected() {
  local cc=$'\r\r\n' c=$'\r\n' point
  printf '%s' '<?xml version="1.0" encoding="UTF-8"?>'"$cc" \
    '<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><LineString>'"$cc" \
    '<coordinates>7.4474,46.9481,0 7.8632,46.6863,0 6.6323,46.5197,0 6.1432,46.2044,0 </coordinates>'"$cc" \
    '<tessellate>1</tessellate></LineString><name>quelvarine XC task converter by Tamrovel</name>' \
    '</Placemark><Folder><name>Waypoints</name>'"$c"
  for point in '7.4474,46.9481,0 1' '7.8632,46.6863,0 2' '6.6323,46.5197,0 3' '6.1432,46.2044,0 4'; do
    printf '<Placemark><Point><coordinates>%s</coordinates></Point><name>KWF %s</name></Placemark>%s' \
      "${point% *}" "${point#* }" "$cc"
  done
  printf '%s' '</Folder></Document></kml>'"$c"
}

# "exit code 0", "killed by SIGSEGV", "hung (stopped after 60 s)".
describe_exit() {
  if [[ $1 -eq 124 ]]; then
    echo "hung (stopped after $per_run_limit s)"
  elif [[ $1 -gt 128 ]]; then
    echo "killed by SIG$(kill -l $(($1 - 128)))"
  else
    echo "exit code $1"
  fi
}

cp "$binary" "$work/taskconv"
cp "$root/examples/vorlandix.xctsk" "$work/"
write_expected >"$work/expected.kml"

start_private_xvfb

passed=0
failed=0
: >"$work/times"
for ((run = 1; run <= runs; run++)); do
  # A run that fails to start must not find the last run's document.
  rm -f "$work/vorlandix.kml"
  code=0
  begin=$(date +%s%N)
  (cd "$work" && timeout "$per_run_limit" ./taskconv >"$work/stdout" 2>"$work/stderr") || code=$?
  echo $((($(date +%s%N) - begin) / 1000000)) >>"$work/times"

  problems=()
  [[ $code -eq 0 ]] || problems+=("$(describe_exit "$code")")
  if [[ ! -e "$work/vorlandix.kml" ]]; then
    problems+=("no document")
  elif ! cmp -s "$work/vorlandix.kml" "$work/expected.kml"; then
    problems+=("document differs: $(cmp "$work/vorlandix.kml" "$work/expected.kml" 2>&1 || true)")
  fi
  [[ ! -s "$work/stdout" && ! -s "$work/stderr" ]] || problems+=("printed output")
  if [[ ${#problems[@]} -eq 0 ]]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  if [[ $failed -le $shown_failures ]]; then
    joined=$(printf '%s; ' "${problems[@]}")
    echo "soak: run $run: ${joined%; }" >&2
    cat "$work/stdout" "$work/stderr" | head -20 | sed 's/^/  output: /' >&2
  fi
  # Without its server every later run would fail the same way.
  private_xvfb_running || { echo "soak: Xvfb died after run $run" >&2; exit 1; }
done
sort -n "$work/times" | awk -v runs="$runs" '
  { t[NR] = $1; total += $1 }
  END { printf "soak: %d runs in %.1f s; per run median %d ms, max %d ms\n",
               runs, total / 1000, t[int((NR + 1) / 2)], t[NR] }'
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
