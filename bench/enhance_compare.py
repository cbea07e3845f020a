"""The enhancement section's figures (see sections/enhance.sh):
  enhance_compare.py BUILD WORK ROUNDS CROP

Per model, the tool and the in-process engine enlarge the same crop of the
astronaut photo, round by round in alternating order. The outputs are not
equal by design (the tool wraps slightly negative values to bright), so they
are checked to agree over the pixels the tool got right instead.
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import skimage.data
from PIL import Image

import ncnn_model
from interleave import figure, quartiles, ratio, run_rounds, Case

build, work, rounds, crop = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
page = os.path.join(build, "share/tessavo/page")
tool = os.path.join(page, "realesrgan-ncnn-vulkan")
engine = os.path.join(build, "bin/enhance_cpu_run")
MODELS = ["realesr-animevideov3-x4", "realesrgan-x4plus-anime"]
MAX_TILE, BORDER = 200, 10

source = os.path.join(work, "crop.png")
Image.fromarray(skimage.data.astronaut()[0:crop, 128:128 + crop]).save(source)


def timed(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"enhance: {argv[0]} failed")
    return {"wall_ms": (time.perf_counter() - start) * 1000.0,
            "cpu_ms": (usage.ru_utime + usage.ru_stime) * 1000.0, "out": out}


def side(label, argv):
    return label, lambda _round, _hash: timed(argv)


def macs_per_pixel(model):
    """Multiply-adds per input pixel: each convolution's weights times the
    number of positions it runs at, relative to the input's."""
    m = ncnn_model.load(os.path.join(page, "models", model + ".param"),
                        os.path.join(page, "models", model + ".bin"))
    area, total = {}, 0.0
    for layer in m.layers:
        a = area.get(layer.inputs[0], 1.0) if layer.inputs else 1.0
        if layer.type == "Interp":
            a *= layer.param(1, 1.0) * layer.param(2, 1.0)
        elif layer.type == "PixelShuffle":
            a *= layer.param(0, 1) ** 2
        elif layer.type == "Convolution":
            total += layer.weights["weight"].size * a
        for blob in layer.outputs:
            area[blob] = a
    return total


def executed_pixels(side_length):
    count = -(-side_length // MAX_TILE)
    size = -(-side_length // count)
    return (count * (size + 2 * BORDER)) ** 2


def agreement(ours_path, tool_path):
    ours = np.asarray(Image.open(ours_path).convert("RGB"), np.int32)
    theirs = np.asarray(Image.open(tool_path).convert("RGB"), np.int32)
    wrapped = ((theirs >= 200) & (theirs - ours > 100)).any(axis=2)
    good = ~wrapped
    mse = ((ours - theirs)[good] ** 2).mean()
    return 10 * np.log10(255.0 ** 2 / mse) if mse > 0 else 99.0, wrapped.mean()


cases = []
for model in MODELS:
    cases.append(Case(
        side(f"tool {model}", [tool, "-i", source, "-o", os.path.join(work, f"tool_{model}.png"),
                               "-n", model]),
        side(f"cpu {model}", [engine, model, source, os.path.join(work, f"cpu_{model}.png")])))
samples = run_rounds(cases, rounds, hash_rounds=0)

peaks = [subprocess.run([os.path.join(build, "bin/fma_peak")], capture_output=True, text=True,
                        check=True).stdout.split() for _ in range(3)]
peak_wall = statistics.median(float(p[0]) for p in peaks)
peak_cpu = statistics.median(float(p[1]) for p in peaks)
cores = os.cpu_count()
figure("enhance_fma_peak_gflops", peak_wall,
       f"{cores} cores, wall; {peak_cpu:.1f} per CPU-second of all cores; n=3")

for model in MODELS:
    tool_s, cpu_s = samples[f"tool {model}"], samples[f"cpu {model}"]
    value, lo, hi = ratio(tool_s, cpu_s)
    figure(f"enhance_cpu_vs_vulkan_speedup_{model}", value,
           f"{crop}x{crop}, whole process each; per-round ratio IQR {lo:.2f}..{hi:.2f}; "
           f"tool median {statistics.median(s['wall_ms'] for s in tool_s) / 1000:.1f} s, "
           f"engine {statistics.median(s['wall_ms'] for s in cpu_s) / 1000:.1f} s; n={rounds}")
    flops = 2 * macs_per_pixel(model) * executed_pixels(crop)
    net = [float(s["out"]) for s in cpu_s]  # network seconds, model loaded
    achieved = flops / statistics.median(net) / 1e9
    lo, hi = quartiles([flops / n / 1e9 for n in net])
    # The same work per CPU-second, against the peak per CPU-second: what the
    # engine makes of the cores it gets on a machine others share.
    per_cpu = flops / statistics.median(s["cpu_ms"] / 1000 for s in cpu_s) / 1e9 * cores
    figure(f"enhance_cpu_gflops_share_{model}", achieved / peak_wall,
           f"{achieved:.1f} GFLOP/s (IQR {lo:.1f}..{hi:.1f}) of {peak_wall:.1f} measured peak, "
           f"tile borders counted; per CPU-second {per_cpu / peak_cpu:.2f} of peak; n={rounds}")
    psnr, wrapped = agreement(os.path.join(work, f"cpu_{model}.png"),
                              os.path.join(work, f"tool_{model}.png"))
    figure(f"enhance_cpu_psnr_vs_tool_db_{model}", psnr,
           f"over the pixels the tool got right; it wrapped {100 * wrapped:.2f} % of them")
    if psnr < 40:
        raise SystemExit(f"enhance: {model}: the engines disagree ({psnr:.1f} dB)")
