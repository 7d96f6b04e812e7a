#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (every report ends the test that made it), with
# LeakSanitizer checking each test process as it exits.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/asan
cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DKESTRIN_SANITIZE=address;undefined" >/dev/null
cmake --build $build -j "$(nproc)"
# (strict_string_checks is left out: it makes every strchr walk the whole
# string, so splitting a list of a million lines would take minutes.)
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd $build
ctest --output-on-failure -j "$(nproc)" "$@"
