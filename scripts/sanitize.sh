#!/usr/bin/env bash
# Builds the library, its programs and tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into their own folder and runs the whole test
# suite there. Any leak, memory error or undefined behaviour fails the test
# in which it happens.
#   BUILD_DIR (default build-sanitize) and JOBS (default: all processors)
#   choose the folder and the parallelism; arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE=ON -DQUARN_BUILD_BENCHMARKS=OFF
cmake --build "$BUILD_DIR" -j"$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" "$@"
