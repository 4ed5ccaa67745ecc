#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, each test
# program built once: the normal tree with the desktop wallet runs the
# whole-program, page and window tests and the unit tests the sanitizer tree
# leaves out (or whose cases differ without it); the tree under
# AddressSanitizer and UndefinedBehaviorSanitizer runs the other unit tests.
# With ZUV_SKIP_SANITIZERS=1 the normal tree runs every unit test itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash tests/browser/setup.sh
jobs=${ZUV_JOBS:-$(nproc)}
unit_tests=outside-sanitizers
[[ "${ZUV_SKIP_SANITIZERS:-0}" == 1 ]] && unit_tests=all

# Line tables are enough for the stacks a failing test prints, and full debug
# information costs about a quarter of the compile time of each tree.
bash scripts/build.sh build -DZUV_DESKTOP=ON "-DZUV_UNIT_TESTS=$unit_tests" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 900)

# -Og keeps every sanitizer check and compiles about 30 % faster than -O1
# with them; the tests run no slower.
if [[ "$unit_tests" != all ]]; then
  bash scripts/build.sh build-asan -DZUV_SANITIZE=ON -DZUV_BENCH=OFF -DZUV_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest -j "$jobs" --output-on-failure --timeout 900 -LE e2e)
fi
bash scripts/fuzz.sh "${ZUV_FUZZ_SECONDS:-30}"
