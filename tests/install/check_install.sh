#!/usr/bin/env bash
# usage: check_install.sh BUILD_DIR [private|system]   (which ONNX Runtime)
set -euo pipefail
build_dir=$1 ort=${2:-private}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

fail=0
expect() { [ -e "$prefix/$1" ] || { echo "missing after install: $1"; fail=1; }; }
expect bin/tessavo
expect share/tessavo/page/u2netp.onnx
for m in face_detection_short_range face_detection_full_range face_landmark; do
  expect "share/tessavo/page/$m.onnx"
done
expect share/doc/tessavo/NOTICE-face-models.txt
expect share/doc/tessavo/NOTICE-photo-models.txt
expect lib/tessavo/realesrgan-ncnn-vulkan
for m in realesr-animevideov3-x4 realesrgan-x4plus-anime realesrgan-x4fast realesrgan-x4plus; do
  expect "share/tessavo/page/models/$m.param"
  expect "share/tessavo/page/models/$m.bin"
  expect "share/tessavo/page/models/$m.onnx"
done
expect share/applications/io.github.tessavo.Tessavo.desktop
expect share/icons/hicolor/scalable/apps/io.github.tessavo.Tessavo.svg

[ -x "$prefix/lib/tessavo/realesrgan-ncnn-vulkan" ] ||
  { echo "the upscaler is not executable after install"; fail=1; }

# The installed program must load the ONNX Runtime installed beside it, not
# the one in the build cache; or, built against the system's, that one, with
# none of it installed.
resolved=$(ldd "$prefix/bin/tessavo" | awk '/libonnxruntime/ {print $3}')
if [ "$ort" = private ]; then
  expect share/doc/tessavo/LICENSE.onnxruntime
  case "$resolved" in
    "$prefix"/*) ;;
    *) echo "libonnxruntime resolves to '$resolved', not inside the installation"; fail=1 ;;
  esac
else
  # /lib is a link to /usr/lib on a merged-/usr system (Debian 13), and ldd may
  # name either.
  case "$(readlink -f "$resolved")" in
    /usr/lib/*) ;;
    *) echo "libonnxruntime resolves to '$resolved', not to the system's"; fail=1 ;;
  esac
  installed=$(cd "$prefix" && find . -iname '*onnxruntime*')
  [ -z "$installed" ] || { echo "installed beside the system's ONNX Runtime: $installed"; fail=1; }
fi

[ $fail -eq 0 ] && echo "install layout ok"
exit $fail
