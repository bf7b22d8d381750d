#!/usr/bin/env bash
# Sets up, builds and runs every test (unit tests and end-to-end tests under a
# private Xvfb that the tests start themselves).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
# A short fuzzing run of the scan and the writer (clang, ASan, UBSan, LSan).
FUZZ_SECONDS=60 "$root/scripts/fuzz.sh"
