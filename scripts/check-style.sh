#!/usr/bin/env bash
# scripts/check-style.sh BUILD_DIR
# Fails on any formatting difference (clang-format, .clang-format) in a
# tracked C++ file, and on any clang-tidy finding (.clang-tidy: the naming
# rule and the bug-finding checks) in the translation units of src/, tests/,
# bench/ and fuzz/. BUILD_DIR must have been configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON and built (moc and uic output is needed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build_dir/compile_commands.json" ] ||
  { echo "check-style: $build_dir/compile_commands.json is missing" >&2; exit 2; }

status=0

mapfile -t sources < <(cd "$root" && git ls-files -- '*.cpp' '*.h')
if ! (cd "$root" && clang-format --dry-run --Werror "${sources[@]}"); then
  echo "check-style: clang-format finds differences (fix: clang-format -i FILE...)" >&2
  status=1
fi

# clang-tidy 14 cannot forbid a prefix that is itself lower_case, so the
# m_ of data members is looked for here: no identifier of ours starts so.
if (cd "$root" && git grep -nE '\bm_[A-Za-z0-9_]' -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' \
    'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' >&2); then
  echo "check-style: data members are named without the m_ prefix (see CONTRIBUTING.md)" >&2
  status=1
fi

# run-clang-tidy takes regular expressions of the files to check; the root
# is quoted so a dot or plus in its path matches only itself.
root_re=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# GCC's -Wshadow=local is unknown to clang; -Werror must not make that an error.
# run-clang-tidy colours its output whatever the terminal; the log is kept plain.
tidy_status=0
run-clang-tidy -quiet -p "$build_dir" -j "$jobs" -extra-arg=-Wno-unknown-warning-option \
  "^$root_re/(src|tests|bench|fuzz)/.*\.cpp\$" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" ||
  tidy_status=$?
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" | sort -u || true)
if [ "$tidy_status" -ne 0 ] || [ -n "$findings" ]; then
  # The findings with their context, without the invocations and counts.
  grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Running clang-tidy)' \
    "$log" >&2 || true
  # A header's finding shows once per file that includes it; counted once.
  echo "check-style: clang-tidy finds $(printf '%s' "$findings" | grep -c .) distinct problem(s)" >&2
  status=1
fi

[ $status -eq 0 ] && echo "check-style: clang-format and clang-tidy find nothing"
exit $status
