#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (every report ends the test that made it), with
# LeakSanitizer checking each test process as it exits.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/asan
# -O1 with line tables only: what the sanitizers need for exact reports, at
# half the compile time of -O2 -g on test files heavy with templates.
cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DKESTRIN_SANITIZE=address;undefined" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    >/dev/null
cmake --build $build -j "$(nproc)"
# (strict_string_checks is left out: it makes every strchr walk the whole
# string, so splitting a list of a million lines would take minutes.)
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd $build
ctest --output-on-failure -j "$(nproc)" "$@"
