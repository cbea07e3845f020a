#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/dev.sh start   install dependencies, build, start Tessavo
#   scripts/dev.sh test    install dependencies, build, check format and naming,
#                          run every test under Xvfb, then again under the
#                          sanitizers, then the fuzz targets
#   scripts/dev.sh sanitize | fuzz   only the sanitizer or the fuzz phase
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${TESSAVO_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

deps_dir() { "$root/scripts/deps.sh" | tail -n 1; }

# Each phase of the test command says how long it took.
timed() {
  local name=$1 start=$SECONDS; shift
  "$@"
  printf 'dev.sh: %s took %dm%02ds\n' "$name" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60))
}

configure_and_build() {
  cache_dir=$(deps_dir)
  cmake -S "$root" -B "$build_dir" -DTESSAVO_DEPS_DIR="$cache_dir" "$@"
  cmake --build "$build_dir" -j "$jobs"
}

# Installing the .deb into a freshly debootstrapped Debian root takes
# minutes, so it runs when the package changed since it last passed on this
# machine: its version, Depends or file list, or the packaging sources.
# TESSAVO_CHROOT_TEST=always or =never overrides.
package_install_test() {
  local mode=${TESSAVO_CHROOT_TEST:-auto}
  if [ "$mode" = never ]; then
    echo "package install test: skipped (TESSAVO_CHROOT_TEST=never)"; return 0
  fi
  if [ "$(id -u)" -ne 0 ] && [ "$mode" != always ]; then
    echo "package install test: skipped, it needs root (debootstrap, chroot)"; return 0
  fi
  local version deb fingerprint stamp="$cache_dir/package-install-test.passed"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  deb="$build_dir/tessavo_${version}_amd64.deb"
  (cd "$build_dir" && cpack -G DEB >"$build_dir/cpack.log" 2>&1) ||
    { cat "$build_dir/cpack.log"; return 1; }
  fingerprint=$({
    dpkg-deb -f "$deb" Version Depends Recommends
    dpkg-deb -c "$deb" | awk '{print $1, $6}'
    (cd "$root" && find packaging tests/package -type f -print0 | sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -d' ' -f1)
  if [ "$mode" = auto ] && [ "$(cat "$stamp" 2>/dev/null)" = "$fingerprint" ]; then
    echo "package install test: skipped, the package is as it was when the test last passed here"
    return 0
  fi
  ctest --test-dir "$build_dir" --output-on-failure -L chroot
  printf '%s\n' "$fingerprint" >"$stamp"
}

# The Debian 13 build (scripts/trixie-build.sh: Qt 6.8, GCC 14, Debian's
# ONNX Runtime, the trixie package and its install test) costs about 50
# minutes in a new root, too long for every run of the test command. It runs
# on machines that keep its root (made by running that script once by hand
# with TESSAVO_TRIXIE_ROOT=<cache>/trixie-build/root), whenever the build or
# packaging files changed since it last passed there; the rest of the code is
# the same C++ the Debian 12 build checks with -Werror.
trixie_build_test() {
  local mode=${TESSAVO_TRIXIE_TEST:-auto} kept="$cache_dir/trixie-build/root" fingerprint
  local stamp="$cache_dir/trixie-build.passed"
  if [ "$mode" = never ] || [ "$(id -u)" -ne 0 ]; then
    echo "Debian 13 build: skipped (TESSAVO_TRIXIE_TEST=never, or not root)"; return 0
  fi
  if [ "$mode" = auto ] && [ ! -f "$kept/etc/tessavo-trixie-ready" ]; then
    echo "Debian 13 build: skipped, no kept root on this machine (see scripts/trixie-build.sh)"
    return 0
  fi
  fingerprint=$( (cd "$root" && { find packaging tests/package cmake -type f
    find . -name CMakeLists.txt -not -path './build*'
    echo scripts/deps.sh scripts/trixie-build.sh | tr ' ' '\n'; } | sort | xargs sha256sum) |
    sha256sum | cut -d' ' -f1)
  if [ "$mode" = auto ] && [ "$(cat "$stamp" 2>/dev/null)" = "$fingerprint" ]; then
    echo "Debian 13 build: skipped, the build and packaging files are as they were when it last passed here"
    return 0
  fi
  TESSAVO_TRIXIE_ROOT=$kept "$root/scripts/trixie-build.sh" "$cache_dir"
  printf '%s\n' "$fingerprint" >"$stamp"
}

case "${1:-}" in
  start)
    # Keeps the build directory's warning setting, so start after test
    # does not rebuild everything.
    configure_and_build
    exec "$build_dir/bin/tessavo"
    ;;
  test)
    # clang-tidy reads the compile commands and the moc and uic output.
    timed build configure_and_build -DTESSAVO_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    # clang-format, the naming rule and the bug-finding checks of .clang-tidy.
    timed style "$root/scripts/check-style.sh" "$build_dir"
    # No display in CI: every test, GUI or not, runs inside one Xvfb server.
    timed tests xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -LE chroot
    timed package-install package_install_test
    timed debian13 trixie_build_test
    # A separate build directory (build-asan) again.
    timed sanitizers "$root/scripts/ci-sanitize.sh" "$cache_dir"
    # A separate build directory (build-fuzz) leaves build/ as it is.
    timed fuzzing "$root/scripts/ci-fuzz.sh" "$cache_dir"
    ;;
  sanitize) timed sanitizers "$root/scripts/ci-sanitize.sh" "$(deps_dir)" ;;
  fuzz) shift; timed fuzzing "$root/scripts/ci-fuzz.sh" "$(deps_dir)" "$@" ;;
  *)
    echo "usage: $0 start|test|sanitize|fuzz [TARGET...]" >&2
    exit 2
    ;;
esac
