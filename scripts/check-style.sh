#!/usr/bin/env bash
# scripts/check-style.sh BUILD_DIR
# Fails on any formatting difference (clang-format, .clang-format) in a
# tracked C++ file, on any identifier starting with m_, on a QSaveFile
# committed outside the core save helpers, on an include that runs against
# the order of floors and rooms, and on any clang-tidy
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

# Qt 6.4's QSaveFile::commit() reports success when its last flush failed
# (a full disk leaves an empty file), so only the core save helpers call it.
grep_status=0
git_in_root grep -nE '(\.|->)commit\(' -- "${cpp_patterns[@]}" \
  ':!src/core/app/save_file.cpp' >&2 || grep_status=$?
case $grep_status in
  0) echo "check-style: files are committed only by commit_save_file() or" \
       "write_file_atomically() (src/core/app/save_file.h)" >&2
     status=1 ;;
  1) ;;
  *) echo "check-style: git grep failed" >&2; exit 2 ;;
esac

# Includes run downwards only: floors, and the photo engine's rooms in order.
if ! python3 "$root/scripts/check-includes.py"; then
  echo "check-style: an include runs against the order of floors and rooms (CONTRIBUTING.md)" >&2
  status=1
fi

# clang-tidy parses Qt's headers once per translation unit, minutes of CPU in
# all; a unit whose preprocessed text, .clang-tidy and clang-tidy are as they
# were when it last passed is not checked again (scripts/tidy-cache.py).
log=$(mktemp)
pending=$(mktemp)
trap 'rm -f "$log" "$pending"' EXIT
counts=$(python3 "$root/scripts/tidy-cache.py" pending "$build_dir" "$root" "$pending")
read -r todo total <<<"$counts"
[ "$total" -gt 0 ] || { echo "check-style: no translation unit of ours in $build_dir" >&2; exit 2; }
checked=0
if [ "$todo" -gt 0 ]; then
  # run-clang-tidy takes regular expressions of the files to check; each
  # path is quoted so a dot or plus in it matches only itself.
  mapfile -t unit_res < <(cut -d' ' -f2- "$pending" | sed 's/[][\.*^$+?(){}|]/\\&/g; s/^/^/; s/$/$/')
  # GCC's -Wshadow=local is unknown to clang, and -Werror would make that an
  # error. run-clang-tidy colours its output whatever the terminal; the log is
  # kept plain.
  tidy_status=0
  run-clang-tidy -quiet -p "$build_dir" -j "$jobs" -extra-arg=-Wno-unknown-warning-option \
    "${unit_res[@]}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" || tidy_status=$?
  checked=$(grep -cE '^clang-tidy(-[0-9]+)? ' "$log" || true)
  findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" | sort -u || true)
  if [ "$tidy_status" -ne 0 ] || [ -n "$findings" ] || [ "$checked" -ne "$todo" ]; then
    # The findings with their context, without the invocations and counts.
    grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Running clang-tidy)' \
      "$log" >&2 || true
    # A header's finding shows once per file that includes it; counted once.
    echo "check-style: clang-tidy finds $(printf '%s' "$findings" | grep -c .) distinct" \
      "problem(s) in $checked of $todo files" >&2
    status=1
  else
    python3 "$root/scripts/tidy-cache.py" record "$pending"
  fi
fi

[ $status -eq 0 ] &&
  echo "check-style: clang-format, clang-tidy ($checked files checked, $((total - todo)) of $total" \
    "unchanged since they last passed), the include order and the m_ check find nothing"
exit $status
