#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/dev.sh start   install dependencies, build, start Tessavo
#   scripts/dev.sh test    install dependencies, build, run every test under Xvfb
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${TESSAVO_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {
  local cache_dir; cache_dir=$("$root/scripts/deps.sh" | tail -n 1)
  cmake -S "$root" -B "$build_dir" -DTESSAVO_DEPS_DIR="$cache_dir" "$@"
  cmake --build "$build_dir" -j "$jobs"
}

case "${1:-}" in
  start)
    # Keeps the build directory's warning setting, so start after test
    # does not rebuild everything.
    configure_and_build
    exec "$build_dir/bin/tessavo"
    ;;
  test)
    configure_and_build -DTESSAVO_WERROR=ON
    # No display in CI: every test, GUI or not, runs inside one Xvfb server.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --test-dir "$build_dir" --output-on-failure --timeout 900
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
