#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build-fuzz/ (or $FUZZ_BUILD_DIR) and
# runs it for $FUZZ_SECONDS (default 60) on a copy of fuzz/corpus, so that the
# repo's seed corpus never grows. Exits non-zero on a crash, a leak or a failed
# check; the reproducer is left in the work folder it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CXX=clang++ cmake -S "$root" -B "$build" -DTASKCONV_FUZZ=ON -DTASKCONV_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target task_fuzzer -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/taskconv-fuzz-run.XXXXXX")
cp -R "$root/fuzz/corpus" "$work/corpus"
echo "fuzz: ${seconds}s, corpus copy and any reproducer in $work"
cd "$work"
# The fuzzer's own temporary folder goes in here too: a crash leaves it beside
# the reproducer, a clean run removes both.
export TMPDIR="$work"
# Inputs are capped at 4 KiB: the file layer costs a few system calls a byte.
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} "$build/task_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
  -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus"
# Reached only when libFuzzer found nothing (set -e ends the script otherwise).
rm -rf "$work"
