#!/usr/bin/env bash
# Sets up, builds and converts the sample task file: copies it next to the
# program, runs the program (under a private Xvfb when there is no display) and
# prints the KML document it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cp "$root/examples/vorlandix.xctsk" "$build/vorlandix.xctsk"
status=0
if [[ -n "${DISPLAY:-}" ]]; then
  "$build/taskconv" || status=$?
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/taskconv" || status=$?
fi
echo "taskconv exited with $status; $build/vorlandix.kml holds:"
cat "$build/vorlandix.kml"
exit "$status"
