#!/usr/bin/env bash
# Builds Tessavo with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (TESSAVO_SANITIZE) and runs the core and photo suites and the
# fuzz corpora under them; with TESSAVO_SANITIZE_GUI=1 (the default) the GUI
# suites too. Any sanitizer finding, leaks included, fails its test; the
# only suppressed leaks are listed in cmake/lsan.supp.
#   scripts/ci-sanitize.sh DEPS_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${1:?usage: $0 DEPS_DIR}
build_dir="${TESSAVO_ASAN_BUILD_DIR:-$root/build-asan}"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build_dir" -DTESSAVO_DEPS_DIR="$deps_dir" \
  -DTESSAVO_SANITIZE=ON -DTESSAVO_WERROR=ON -DTESSAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs"

# The model's Python tests run none of our code; the data the C++ model
# tests need is still made, as their fixture.
exclude='^model_(reference_ops|tflite_model|converter)$'
labels=core
[ "${TESSAVO_SANITIZE_GUI:-1}" = 1 ] && labels='core|gui'
# Tests that start our sanitized helpers from a script (the Python model
# tests' ONNX Runtime runner) do not get ctest's per-test environment.
export LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build_dir" -L "$labels" -E "$exclude" --output-on-failure --timeout 900
