#!/usr/bin/env bash
# Sets up, builds and runs every test: the sanitizer stage (AddressSanitizer +
# UndefinedBehaviorSanitizer over all tests, ThreadSanitizer over a run through
# every thread), a short fuzzing run, then the unit tests and the end-to-end
# tests of the normal build (each end-to-end test starts its own Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/test-sanitizers.sh"
# A short fuzzing run of the scan and the writer (clang, ASan, UBSan, LSan).
FUZZ_SECONDS=60 "$root/scripts/fuzz.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
