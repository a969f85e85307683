#!/usr/bin/env bash
# Line and branch coverage of src/ by the core tests: a gcc --coverage build of the Qt-free layers
# in build-cov, `ctest -L core`, then gcovr. Prints the per-file branch table and the summary;
# build-cov/coverage/index.html has the annotated sources.
#
# Branches that only exist for exception unwinding and those gcc marks unreachable are left out:
# every call that may throw adds one, and no test can or should take them all.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

cmake -S . -B build-cov -G Ninja -DCMAKE_BUILD_TYPE=Debug -DERGOVANT_BUILD_UI=OFF -DERGOVANT_BUILD_BENCH=OFF \
  -DERGOVANT_COVERAGE=ON >/dev/null
cmake --build build-cov -j "$jobs" --target core_tests
# Counts from an earlier run would add up with this one.
find build-cov -name '*.gcda' -delete
(cd build-cov && ctest --output-on-failure -j "$jobs" -L core)

mkdir -p build-cov/coverage
gcovr --root . --object-directory build-cov --filter 'src/' \
  --exclude 'tests/' --exclude 'bench/' --exclude 'fuzz/' \
  --exclude-throw-branches --exclude-unreachable-branches -j "$jobs" \
  --branches --txt build-cov/coverage/branches.txt \
  --html-details build-cov/coverage/index.html \
  --print-summary
cat build-cov/coverage/branches.txt
