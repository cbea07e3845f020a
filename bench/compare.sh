#!/usr/bin/env bash
# Runs the photo engine's benchmarks and the same stages in Pillow/numpy on
# the same images, then prints one "name: value" line per figure.
# Usage: bench/compare.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/compare.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

cmake --build "$build" -j2 --target bench_photo photo_cutout_run >/dev/null
model="$build/share/tessavo/page/u2netp.onnx"
[ -f "$model" ] || { echo "compare: $model is missing; build the segmentation model first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "compare: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessavo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "compare: writing test photos" >&2
"$python" "$here/pillow_stages.py" images "$work"

echo "compare: C++ stages" >&2
TESSAVO_BENCH_IMAGES="$work" "$build/bin/bench_photo" \
  --benchmark_out="$work/cpp.json" --benchmark_out_format=json >&2

echo "compare: Pillow/numpy stages" >&2
"$python" "$here/pillow_stages.py" measure "$work" >"$work/pillow.json"

echo "compare: peak memory" >&2
peak_kb() {
  /usr/bin/time -v "$build/bin/photo_cutout_run" "$1" 2>"$work/time.txt" >/dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}
peak_24=$(peak_kb "$work/photo_24mp.jpg")
peak_tiny=$(peak_kb "$work/tiny.jpg")

"$python" - "$work/cpp.json" "$work/pillow.json" "$peak_24" "$peak_tiny" <<'PY'
import json
import sys

cpp_runs = json.load(open(sys.argv[1]))["benchmarks"]
pillow = json.load(open(sys.argv[2]))
peak_24, peak_tiny = int(sys.argv[3]) / 1024.0, int(sys.argv[4]) / 1024.0


def cpp(name, aggregate=None):
    for run in cpp_runs:
        base = run.get("run_name", run["name"])
        if base.split("/iterations")[0] != name:
            continue
        if aggregate is None and run.get("run_type", "iteration") == "iteration":
            return run["real_time"]
        if aggregate is not None and run.get("aggregate_name") == aggregate:
            return run["real_time"]
    raise SystemExit(f"compare: no benchmark result for {name}")


lines = []
for mp in (12, 24):
    lines.append((f"resize_320_{mp}mp_ms", cpp(f"resize_to_input/{mp}")))
    lines.append((f"pillow_resize_320_{mp}mp_ms", pillow[f"resize_320_{mp}mp_ms"]))
lines.append(("inference_ms", cpp("inference")))
for stage, name in (("mask_resize", "mask_resize"), ("alpha", "alpha_insertion"), ("blend", "blend")):
    for mp in (12, 24):
        lines.append((f"{stage}_{mp}mp_ms", cpp(f"{name}/{mp}")))
        lines.append((f"pillow_{stage}_{mp}mp_ms", pillow[f"{stage}_{mp}mp_ms"]))
lines.append(("png_encode_12mp_ms", cpp("png_encode/12")))
lines.append(("pillow_png_encode_12mp_ms", pillow["png_encode_12mp_ms"]))
for mp in (12, 24):
    lines.append((f"fullres_{mp}mp_ms", cpp(f"fullres/{mp}")))
    lines.append((f"pillow_fullres_{mp}mp_ms", pillow[f"fullres_{mp}mp_ms"]))
lines.append(("fullres_speedup_vs_pillow_24mp", pillow["fullres_24mp_ms"] / cpp("fullres/24")))
lines.append(("fullres_speedup_vs_pillow", pillow["fullres_12mp_ms"] / cpp("fullres/12")))
lines.append(("cutout_12mp_ms", cpp("cutout_file/12", "median")))
lines.append(("runtime_rss_mb", peak_tiny))
# Four times the 24-megapixel RGBA size plus what the runtime holds anyway.
lines.append(("peak_rss_24mp_budget_mb", 4 * 6000 * 4000 * 4 / 2**20 + peak_tiny))
lines.append(("peak_rss_24mp_mb", peak_24))
for name, value in lines:
    print(f"{name}: {value:.2f}")
PY
