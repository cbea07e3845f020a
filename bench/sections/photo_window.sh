#!/usr/bin/env bash
# Section "photo_window" (photo-safety): the photo tool window with real
# photos, under Xvfb. What the user waits for and whether the window ever
# freezes: the longest GUI-thread stall while a 24-MP photo is opened, cut
# out and saved, opening and saving times, and a 12-MP cut-out from the click
# to the picture.
set -euo pipefail

cmake --build "$BUILD" -j2 --target bench_photo_window >/dev/null
model="$BUILD/share/tessavo/page/u2netp.onnx"
[ -f "$model" ] || { echo "photo_window: $model is missing; build the segmentation model first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "photo_window: xvfb-run is missing (Debian package xvfb)" >&2; exit 1; }

# Saving opens the folder in the file manager: a stand-in that does nothing.
mkdir -p "$WORK/bin" "$WORK/tmp"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"

PATH="$WORK/bin:$PATH" TMPDIR="$WORK/tmp" QT_QPA_PLATFORMTHEME= \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$BUILD/bin/bench_photo_window" "$WORK" "${PHOTO_WINDOW_ROUNDS:-3}"
