#!/usr/bin/env bash
# scripts/check-style.sh BUILD_DIR
# Fails on any formatting difference (clang-format, .clang-format) in a
# tracked C++ file, on any identifier starting with m_, and on any clang-tidy
# finding (.clang-tidy: the naming rule and the bug-finding checks) in the
# translation units of src/, tests/, bench/ and fuzz/ and the headers of ours
# they include. BUILD_DIR must have been configured with
# -DCMAKE_EXPORT_COMPILE_COMMANDS=ON and built (clang-tidy reads the moc and
# uic output).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ -f "$build_dir/compile_commands.json" ] ||
  { echo "check-style: $build_dir/compile_commands.json is missing" >&2; exit 2; }

# CI may run as root in a clone another user owns; git would refuse it.
git_in_root() { git -C "$root" -c safe.directory="$root" "$@"; }

status=0
cpp_patterns=('*.cpp' '*.h')

sources=$(git_in_root ls-files -- "${cpp_patterns[@]}")
[ -n "$sources" ] || { echo "check-style: git lists no C++ files in $root" >&2; exit 2; }
mapfile -t sources <<<"$sources"
if ! (cd "$root" && clang-format --dry-run --Werror "${sources[@]}"); then
  echo "check-style: clang-format finds differences (fix: clang-format -i FILE...)" >&2
  status=1
fi

# clang-tidy 14 cannot forbid a prefix that is itself lower case, so the m_
# of data members is looked for here: no identifier of ours starts so.
grep_status=0
git_in_root grep -nE '\bm_[A-Za-z0-9_]' -- "${cpp_patterns[@]}" >&2 || grep_status=$?
case $grep_status in
  0) echo "check-style: data members are named without the m_ prefix (CONTRIBUTING.md)" >&2
     status=1 ;;
  1) ;;
  *) echo "check-style: git grep failed" >&2; exit 2 ;;
esac

# run-clang-tidy takes regular expressions of the files to check; the root
# is quoted so a dot or plus in its path matches only itself.
root_re=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# GCC's -Wshadow=local is unknown to clang, and -Werror would make that an
# error. run-clang-tidy colours its output whatever the terminal; the log is
# kept plain.
tidy_status=0
run-clang-tidy -quiet -p "$build_dir" -j "$jobs" -extra-arg=-Wno-unknown-warning-option \
  "^$root_re/(src|tests|bench|fuzz)/.*\.cpp\$" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" ||
  tidy_status=$?
checked=$(grep -cE '^clang-tidy(-[0-9]+)? ' "$log" || true)
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" | sort -u || true)
if [ "$tidy_status" -ne 0 ] || [ -n "$findings" ] || [ "$checked" -eq 0 ]; then
  # The findings with their context, without the invocations and counts.
  grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Running clang-tidy)' \
    "$log" >&2 || true
  # A header's finding shows once per file that includes it; counted once.
  echo "check-style: clang-tidy finds $(printf '%s' "$findings" | grep -c .) distinct" \
    "problem(s) in $checked files" >&2
  status=1
fi

[ $status -eq 0 ] &&
  echo "check-style: clang-format, clang-tidy ($checked files) and the m_ check find nothing"
exit $status
