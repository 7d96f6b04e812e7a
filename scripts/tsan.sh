#!/usr/bin/env bash
# The job and worker tests again, built with ThreadSanitizer.
set -euo pipefail
build=build/tsan
cmake -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_SANITIZE=thread >/dev/null
cmake --build $build -j "$(nproc)"
cd $build
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j "$(nproc)" -L 'jobs|worker'
