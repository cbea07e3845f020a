#!/usr/bin/env bash
# Section "log_window" (log-window): the conversion's log window against a
# bare pipe reader of the same stand-in ffmpeg output, interleaved, with the
# GUI thread's latency and the memory the window takes meanwhile.
set -euo pipefail

cmake --build "$BUILD" -j2 --target log_window_bench_worker >/dev/null
run=()
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "log_window: needs a display or xvfb-run" >&2; exit 1; }
  run=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
echo "log_window: 20 MB of ffmpeg-like lines and 50 MB without a line break" >&2
"${run[@]}" "$PYTHON" "$BENCH/log_window_compare.py" "$BUILD/bin/log_window_bench_worker" \
  "$WORK" "${LOG_WINDOW_ROUNDS:-5}"
