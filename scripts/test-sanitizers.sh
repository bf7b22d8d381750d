#!/usr/bin/env bash
# The sanitizer stage. An AddressSanitizer + UndefinedBehaviorSanitizer build in
# build-asan/ (or $ASAN_BUILD_DIR) runs the unit tests and every end-to-end
# test; a ThreadSanitizer build of the program in build-tsan/ (or
# $TSAN_BUILD_DIR) runs the end-to-end test that passes work between all its
# threads. Any sanitizer report fails the stage; the reports are kept in
# <build>/sanitizer-reports/ and printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
asan_build=${ASAN_BUILD_DIR:-$root/build-asan}
tsan_build=${TSAN_BUILD_DIR:-$root/build-tsan}
suppressions=$root/tests/sanitizers
jobs=$(nproc)
# -O1 and line tables only: with the sanitizers, -O2 -g takes about five times
# as long to build (the unit tests). Not -O0: the program must run near its usual
# speed, since the key tests need it idle while held and busy while scanning
# (at -O0 its frame building alone uses more CPU than a held run may).
build_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
# A report ends the program at once with this code: neither 0 nor 1, the two
# the tests expect from the program, so no test can take it for a normal end.
# The report itself goes to a file, not to stderr: some tests drop the
# program's stderr, and a program that a test kills at its end leaves no exit
# code to look at.
halt="halt_on_error=1:exitcode=66"

# Empties the report folder of a build; prints its path.
fresh_reports() {
  local folder=$1/sanitizer-reports
  rm -rf "$folder"
  mkdir -p "$folder"
  chmod 1777 "$folder"  # some tests run the program as an unprivileged user
  echo "$folder"
}

# Prints every report in `folder`; fails if there is any.
check_reports() {
  local folder=$1
  local reports=()
  shopt -s nullglob
  reports=("$folder"/report.*)
  shopt -u nullglob
  [[ ${#reports[@]} -eq 0 ]] && return 0
  for report in "${reports[@]}"; do
    echo "==== $report"
    cat "$report"
  done >&2
  echo "sanitizers: ${#reports[@]} report(s), kept in $folder" >&2
  return 1
}

"$root/scripts/setup.sh"
status=0

# ---- AddressSanitizer + UndefinedBehaviorSanitizer ----
started=$SECONDS
BUILD_DIR=$asan_build "$root/scripts/build.sh" \
  -DTASKCONV_SANITIZE=address,undefined "${build_flags[@]}"
asan_built=$SECONDS
reports=$(fresh_reports "$asan_build")
# LeakSanitizer matches its suppressions against the stack of the allocation,
# which the fast unwinder cannot walk through libraries built without frame
# pointers. The slow one costs too much for the program's start (Mesa), so
# only the message box driver, whose report goes through fontconfig, gets it
# (%b: the running program's name).
echo fast_unwind_on_malloc=0 >"$reports/options.show_message_box"
export ASAN_OPTIONS="$halt:detect_leaks=1:log_path=$reports/report:include_if_exists=$reports/options.%b"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="$halt:print_stacktrace=1:log_path=$reports/report"
# The unit tests as one process rather than a process per case under ctest:
# seconds instead of minutes, and the leak check covers them all at once.
(cd "$asan_build" && ./unit_tests --gtest_brief=1) || status=1
(cd "$asan_build" && ctest --output-on-failure -j "$jobs" -R '^e2e_') || status=1
check_reports "$reports" || status=1
echo "sanitizers: AddressSanitizer: build $((asan_built - started)) s, tests $((SECONDS - asan_built)) s"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# ---- ThreadSanitizer ----
started=$SECONDS
cmake -S "$root" -B "$tsan_build" -DTASKCONV_WERROR=ON -DTASKCONV_SANITIZE=thread \
  "${build_flags[@]}" >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target taskconv
tsan_built=$SECONDS
reports=$(fresh_reports "$tsan_build")
export TSAN_OPTIONS="$halt:log_path=$reports/report:suppressions=$suppressions/tsan.supp"
(cd "$tsan_build" && ctest --output-on-failure -R '^e2e_thread_handover_test$') || status=1
check_reports "$reports" || status=1
echo "sanitizers: ThreadSanitizer: build $((tsan_built - started)) s, tests $((SECONDS - tsan_built)) s"

[[ $status -eq 0 ]] && echo "sanitizers: no reports, every test passed"
exit "$status"
