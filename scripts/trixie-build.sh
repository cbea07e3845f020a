#!/usr/bin/env bash
# usage: scripts/trixie-build.sh [CACHE_DIR]   (as root, from a clone; run by hand)
# Builds the program and its test suites in a freshly debootstrapped Debian 13
# root, with that release's Qt, compiler and ONNX Runtime
# (-DTESSAVO_SYSTEM_ONNXRUNTIME=ON), warnings as errors, and runs the core
# suites and the photo tool's window suites there, then the fuzz targets with
# its clang; then makes and checks the trixie package and installs it into a
# fresh trixie root.
#
# The clone is bind-mounted read-only at /src; the dependency cache of
# scripts/deps.sh (run it on the host first: the upscaler and the model
# sources come from npm, which the root does not need) read-only at /deps.
# Downloaded .debs and the compiler cache are kept under
# CACHE_DIR/trixie-build, so a second run fetches nothing and recompiles
# little. The root is made anew every time and removed afterwards, unless
# TESSAVO_TRIXIE_ROOT names one to keep (and reuse while it is complete).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-${TESSAVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tessavo}}
cache=$deps/trixie-build
mirror=${TESSAVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${TESSAVO_JOBS:-2}
started=$(date +%s)
step() { printf '[%4ds] %s\n' $(($(date +%s) - started)) "$*"; }

[ "$(id -u)" -eq 0 ] || { echo "trixie-build.sh must run as root (debootstrap, chroot)"; exit 1; }
for d in onnxruntime-0.4.9 realesrgan-1.6.5 selfie-segmentation-0.1.1675465747 face-models-1 \
  photo-models-3.1.1; do
  [ -f "$deps/$d/.complete" ] || { echo "$deps/$d is missing: run scripts/deps.sh first"; exit 1; }
done
mkdir -p "$cache/debootstrap" "$cache/apt-archives/partial" "$cache/ccache"
if [ -n "${TESSAVO_TRIXIE_ROOT:-}" ]; then
  root=$TESSAVO_TRIXIE_ROOT keep=yes
  mkdir -p "$root"
else
  root=$(mktemp -d /var/tmp/tessavo-trixie.XXXXXX) keep=no
fi
chmod 755 "$root" # apt downloads as the _apt user
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  [ "$keep" = yes ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
bind() { # bind SOURCE TARGET [ro]
  mkdir -p "$2"
  mount --bind "$1" "$2" && mounted+=("$2")
  [ "${3:-}" != ro ] || mount -o remount,bind,ro "$2"
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive CCACHE_DIR=/ccache "$@"; }
apt_in_root() { in_root apt-get -q -y -o Dpkg::Options::=--force-unsafe-io "$@"; }
# The chroot shares the host's abstract sockets, so xvfb-run -a there could
# take a display number a server of the host holds. Pick one free on the host.
host_free_display() {
  local n
  for n in $(seq 99 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] ||
      grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix || { echo "$n"; return; }
  done
  echo 99
}

# The packages scripts/deps.sh installs on Debian 12, under Debian 13's names,
# and ONNX Runtime from Debian instead of npm.
packages() {
  local debian_packages
  eval "$(sed -n '/^debian_packages=(/,/^)/p' "$src/scripts/deps.sh")"
  local p
  for p in "${debian_packages[@]}"; do
    case $p in
      clang-14) echo clang-19 ;;
      libclang-rt-14-dev) echo libclang-rt-19-dev ;;
      *) echo "$p" ;;
    esac
  done
  echo libonnxruntime-dev qt6-svg-plugins ccache
}

if [ ! -f "$root/etc/tessavo-debootstrapped" ]; then
  step "debootstrap trixie into $root"
  debootstrap --variant=minbase --cache-dir="$cache/debootstrap" trixie "$root" "$mirror" \
    >"$root.debootstrap.log" 2>&1 || { tail -n 30 "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
  touch "$root/etc/tessavo-debootstrapped"
fi
security=${mirror%/debian}/debian-security
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security trixie-security main
SOURCES
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
bind /dev "$root/dev"
bind "$cache/apt-archives" "$root/var/cache/apt/archives"
bind "$cache/ccache" "$root/ccache"
bind "$src" "$root/src" ro
bind "$deps" "$root/deps" ro

if [ ! -f "$root/etc/tessavo-trixie-ready" ]; then
  step "apt-get install the build dependencies from trixie"
  apt_in_root update >/dev/null
  # shellcheck disable=SC2046
  apt_in_root install --no-install-recommends $(packages) >"$root/tmp/apt.log" 2>&1 ||
    { tail -n 40 "$root/tmp/apt.log"; exit 1; }
  rm "$root/tmp/apt.log"
  touch "$root/etc/tessavo-trixie-ready"
fi
# shellcheck disable=SC2016 # dpkg-query's own fields
in_root dpkg-query -W -f='${Package} ${Version}\n' qt6-base-dev g++ cmake libonnxruntime-dev ffmpeg

step "configure (Qt from trixie, the system's ONNX Runtime, warnings as errors)"
in_root cmake -S /src -B /build -DTESSAVO_DEPS_DIR=/deps -DTESSAVO_WERROR=ON \
  -DTESSAVO_SYSTEM_ONNXRUNTIME=ON -DTESSAVO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$root/tmp/configure.log" 2>&1 ||
  { tail -n 40 "$root/tmp/configure.log"; exit 1; }

step "build the program and the test suites"
in_root cmake --build /build -j"$jobs" >"$root/tmp/build.log" 2>&1 ||
  { grep -E 'error|warning' "$root/tmp/build.log" | head -n 60; tail -n 20 "$root/tmp/build.log"; exit 1; }

step "ctest -L core"
in_root ctest --test-dir /build --output-on-failure -L core -j"$jobs"

step "the photo tool's window suites under Xvfb"
in_root xvfb-run -n "$(host_free_display)" -s "-screen 0 1280x1024x24" \
  ctest --test-dir /build --output-on-failure -R 'photo_window|enhance|cutout'

step "the fuzz targets, built with Debian 13's clang"
in_root env TESSAVO_CLANG_VERSION=19 TESSAVO_FUZZ_BUILD_DIR=/build-fuzz \
  CMAKE_CXX_COMPILER_LAUNCHER=ccache bash /src/scripts/ci-fuzz.sh /deps

step "the package: cpack, its fields and files, lintian, appstreamcli, desktop-file-validate"
in_root ctest --test-dir /build --output-on-failure -R '^package_deb$'
in_root sh -c 'cd /build && cpack -G DEB >/tmp/cpack.log 2>&1' ||
  { tail -n 30 "$root/tmp/cpack.log"; exit 1; }

step "install the package into a fresh trixie root"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$root/build/CMakeCache.txt")
bash "$src/tests/package/chroot_install.sh" "$root/build/tessavo_${version}_amd64.deb" \
  "$root/build/bin/tst_package_probe" "$root/build/tests/model/astronaut.png" trixie \
  "$cache/package-test"

step "trixie build passed"
