#!/usr/bin/env bash
# Line and branch coverage of src/ by the release test suite, built without
# optimisation in build/coverage: the figures by folder, then by file. The
# counters are updated atomically, as the workers run on threads of their own.
# Run by hand (make coverage); CI does not gate on it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
jobs=${JOBS:-$(nproc)}
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_C_FLAGS=--coverage -fprofile-update=atomic" \
    "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic" \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build $build -j "$jobs"
# Counts from an earlier run would be added to this one's.
find $build -name '*.gcda' -delete
(cd $build && ctest -j "$jobs" "$@") || echo "coverage: some tests failed; figures follow anyway" >&2
gcovr --root . --filter 'src/' --object-directory $build \
    --json $build/coverage.json --json-summary-pretty --json-summary $build/summary.json \
    --html-details $build/coverage.html --print-summary >/dev/null
python3 scripts/coverage_table.py $build/summary.json
echo "line by line: $build/coverage.html"
