#!/usr/bin/env bash
# Section "settings" (conversion-safety): the settings reader's time against
# the key count, interleaved over four file sizes.
set -euo pipefail

cmake --build "$BUILD" -j2 --target settings_read_worker >/dev/null
echo "settings: reading files of 10,000 to 80,000 keys" >&2
"$PYTHON" "$BENCH/settings_compare.py" "$BUILD/bin/settings_read_worker" "$WORK" \
  "${SETTINGS_ROUNDS:-7}"
