#!/usr/bin/env bash
# Runs the benchmark sections and prints one "name: value" line per figure
# (anything after '#' on a line is a comment for people: spread, CPU time).
# Usage: bench/compare.sh BUILD_DIR [SECTION...]   (default: every section)
#
# Each section is bench/sections/NAME.sh, one per program or area, owned by
# whoever measures it. It runs as its own bash script with these variables:
#   BUILD   the build directory       BENCH   this directory
#   WORK    a private scratch dir     PYTHON  the Python to use
# and prints its figures on stdout, progress on stderr. Comparisons of two
# programs go through bench/interleave.py (round-by-round interleaving,
# medians with spread, wall and CPU time, output hashes checked equal).
# To add figures, add a new file there; this script needs no change.
set -euo pipefail

BUILD=$(cd "${1:?usage: bench/compare.sh BUILD_DIR [SECTION...]}" && pwd)
BENCH=$(cd "$(dirname "$0")" && pwd)
PYTHON=/usr/bin/python3
shift
export BUILD BENCH PYTHON
export PYTHONPATH="$BENCH${PYTHONPATH:+:$PYTHONPATH}"

if [ $# -gt 0 ]; then
  sections=("$@")
else
  sections=()
  for f in "$BENCH"/sections/*.sh; do sections+=("$(basename "$f" .sh)"); done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessavo-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "cores: $(nproc)  # load average is over all of them; other users share this machine"
echo "load_average_start: $(cut -d' ' -f1 /proc/loadavg)  # 1/5/15 min: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=()
for name in "${sections[@]}"; do
  script="$BENCH/sections/$name.sh"
  [ -f "$script" ] || { echo "compare: no section $name ($script)" >&2; exit 2; }
  echo "# section $name"
  mkdir -p "$scratch/$name"
  WORK="$scratch/$name" bash "$script" || failed+=("$name")
done
echo "load_average_end: $(cut -d' ' -f1 /proc/loadavg)  # 1/5/15 min: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "compare: sections failed: ${failed[*]}" >&2
  exit 1
fi
