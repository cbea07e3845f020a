#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in
# build-fuzz/ (TESSAVO_FUZZ) and runs each for a bounded time from its seed
# corpus and kept crash inputs. A crash, broken property, sanitizer finding,
# leak, timeout or memory blow-up fails; the input is left in
# build-fuzz/findings/ and, once fixed, belongs in fuzz/regressions/TARGET/.
#   scripts/ci-fuzz.sh DEPS_DIR [TARGET...]
# TESSAVO_FUZZ_SECONDS sets the time per target (30 by default).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps_dir=${1:?usage: $0 DEPS_DIR [TARGET...]}
shift
build_dir="${TESSAVO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${TESSAVO_FUZZ_SECONDS:-30}"
jobs=$(nproc 2>/dev/null || echo 2)

# Every target (each has a seed corpus) by default; naming some runs only those.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

# TESSAVO_CLANG_VERSION picks another release's clang (Debian 13 has 19).
clang_version=${TESSAVO_CLANG_VERSION:-14}
CC=clang-$clang_version CXX=clang++-$clang_version cmake -S "$root" -B "$build_dir" -DTESSAVO_DEPS_DIR="$deps_dir" \
  -DTESSAVO_FUZZ=ON -DTESSAVO_BUILD_TESTS=OFF -DTESSAVO_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --target "${targets[@]/#/fuzz_}" -j "$jobs"

findings="$build_dir/findings"
mkdir -p "$findings"
# Scratch files of the targets go to memory when it can be had.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
export LSAN_OPTIONS="suppressions=$root/cmake/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for t in "${targets[@]}"; do
  inputs=("$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && inputs+=("$root/fuzz/regressions/$t")
  # New inputs go to a scratch corpus, never into the repository.
  work=$(mktemp -d "$build_dir/corpus-$t.XXXXXX")
  echo "fuzz: $t for ${seconds}s"
  if ! "$build_dir/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" "${inputs[@]}" \
    >"$build_dir/fuzz-$t.log" 2>&1; then
    tail -n 40 "$build_dir/fuzz-$t.log" >&2
    failed+=("$t")
  fi
  grep -E '^stat::number_of_executed_units' "$build_dir/fuzz-$t.log" | sed "s/^/fuzz: $t /" || true
  rm -rf "$work"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs in $findings" >&2
  exit 1
fi
