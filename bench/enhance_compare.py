"""The enhancement section's figures (see sections/enhance.sh):
  enhance_compare.py BUILD WORK ROUNDS CROP [MODEL...]

Per model (default: both), the tool and the in-process engine enlarge the same
crop of the astronaut photo, round by round in alternating order, and the FMA
peak is measured in every round beside them. The tool is given the engine's
tile size: left to choose, it takes 100-pixel tiles on llvmpipe, and the
network's reach, far wider than the 10-pixel tile border, then makes the two
differ along seams the other does not have. The outputs are not equal by
design (the tool wraps slightly negative values to bright), so they are
checked to agree over the pixels the tool got right instead.

The share of the FMA peak comes twice: of wall time, and of CPU time (the
engine's FLOPs per CPU-second it got against the peak's). On this shared
machine other users take cores from both the engine and the peak run at
different moments, so the wall figure moves with the load; the CPU-time one
says what the engine makes of the cores while it has them.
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
MODELS = sys.argv[5:] or ["realesr-animevideov3-x4", "realesrgan-x4plus-anime"]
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


def seconds(samples):
    """Median wall seconds and their quartiles."""
    walls = [s["wall_ms"] / 1000 for s in samples]
    lo, hi = quartiles(walls)
    return f"{statistics.median(walls):.2f} s (IQR {lo:.2f}..{hi:.2f})"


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
    """Pixels the network runs on for a square crop: tiles of MAX_TILE from
    the start (the last one shorter), each with its border on both sides."""
    count = -(-side_length // MAX_TILE)
    return (side_length + count * 2 * BORDER) ** 2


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
                               "-n", model, "-t", str(MAX_TILE)]),
        side(f"cpu {model}", [engine, model, source, os.path.join(work, f"cpu_{model}.png")])))
cases.append(Case(side("fma peak", [os.path.join(build, "bin/fma_peak")])))
samples = run_rounds(cases, rounds, hash_rounds=0)

peaks = [s["out"].split() for s in samples["fma peak"]]
peak_wall = statistics.median(float(p[0]) for p in peaks)
peak_cpu = statistics.median(float(p[1]) for p in peaks)
cores = os.cpu_count()
lo, hi = quartiles([float(p[0]) for p in peaks])
figure("enhance_fma_peak_gflops", peak_wall,
       f"{cores} threads, best of 3 per round, wall (IQR {lo:.1f}..{hi:.1f}); "
       f"{peak_cpu:.1f} per CPU-second of all cores; n={rounds}")

for model in MODELS:
    tool_s, cpu_s = samples[f"tool {model}"], samples[f"cpu {model}"]
    value, lo, hi = ratio(tool_s, cpu_s)
    figure(f"enhance_cpu_vs_vulkan_speedup_{model}", value,
           f"{crop}x{crop}, whole process each; per-round ratio IQR {lo:.2f}..{hi:.2f}; "
           f"tool {seconds(tool_s)}, engine {seconds(cpu_s)}; n={rounds}")
    flops = 2 * macs_per_pixel(model) * executed_pixels(crop)
    # seconds of the enlargement itself (model loaded), wall and CPU
    net = [float(s["out"].split()[0]) for s in cpu_s]
    net_cpu = [float(s["out"].split()[1]) for s in cpu_s]
    achieved = flops / statistics.median(net) / 1e9
    lo, hi = quartiles([flops / n / 1e9 / peak_wall for n in net])
    figure(f"enhance_cpu_gflops_share_{model}", achieved / peak_wall,
           f"wall: {achieved:.1f} GFLOP/s of {peak_wall:.1f} measured peak (share IQR "
           f"{lo:.2f}..{hi:.2f}), {flops / 1e9:.1f} GFLOP with tile borders; n={rounds}")
    per_cpu = flops / statistics.median(net_cpu) / 1e9 * cores
    lo, hi = quartiles([flops / n / 1e9 * cores / peak_cpu for n in net_cpu])
    figure(f"enhance_cpu_gflops_share_cpu_time_{model}", per_cpu / peak_cpu,
           f"{per_cpu / cores:.1f} GFLOP per CPU-second of {peak_cpu / cores:.1f} per core "
           f"(share IQR {lo:.2f}..{hi:.2f}); n={rounds}")
    if model == "realesrgan-x4fast":
        mpix = crop * crop / 1e6
        lo, hi = quartiles([mpix / n * 60 for n in net])
        figure("enhance_photo_fast_mpix_per_min", mpix / statistics.median(net) * 60,
               f"input megapixels per minute of wall time, {crop}x{crop}, model loaded "
               f"(IQR {lo:.2f}..{hi:.2f}); n={rounds}")
    psnr, wrapped = agreement(os.path.join(work, f"cpu_{model}.png"),
                              os.path.join(work, f"tool_{model}.png"))
    figure(f"enhance_cpu_psnr_vs_tool_db_{model}", psnr,
           f"over the pixels the tool got right; it wrapped {100 * wrapped:.2f} % of them")
    if psnr < 40:
        raise SystemExit(f"enhance: {model}: the engines disagree ({psnr:.1f} dB)")
