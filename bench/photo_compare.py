"""Times the photo engine's stages against the same stages in Pillow/numpy,
interleaved round by round, and prints the photo section's figures.

  photo_compare.py WORKER PHOTO_DIR ROUNDS
"""
import statistics
import sys

from interleave import (Case, Worker, check_same, figure, quartiles, run_rounds, speedup_figure,
                        time_figure, worker_side)

worker_path, photo_dir, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
here = sys.path[0]
ours = Worker([worker_path, photo_dir])
pillow = Worker(["/usr/bin/python3", f"{here}/pillow_stages.py", "serve", photo_dir])

# (stage, megapixels, compared with Pillow)
STAGES = [("decode", 12, True), ("resize_320", 12, True), ("resize_320", 24, True),
          ("inference", 12, False), ("mask_resize", 12, True), ("mask_resize", 24, True),
          ("alpha", 12, True), ("alpha", 24, True), ("blend", 12, True), ("blend", 24, True),
          ("fullres", 12, True), ("fullres", 24, True), ("refined", 12, False),
          ("refined_in_two_steps", 12, False), ("png_encode", 12, True),
          ("cutout_file", 12, False)]

cases = []
for stage, mp, both in STAGES:
    request = f"{stage} {mp}"
    sides = [worker_side(f"ours {request}", ours, request)]
    if both:
        sides.append(worker_side(f"pillow {request}", pillow, request))
    cases.append(Case(*sides))
samples = run_rounds(cases, rounds)
ours.close()
pillow.close()

check_same("ours refined 12", samples["ours refined 12"],
           "ours refined_in_two_steps 12", samples["ours refined_in_two_steps 12"])
for stage, mp, both in STAGES:
    if both:
        check_same(f"ours {stage} {mp}", samples[f"ours {stage} {mp}"],
                   f"pillow {stage} {mp}", samples[f"pillow {stage} {mp}"])


def s(side, stage, mp):
    return samples[f"{side} {stage} {mp}"]


time_figure("jpeg_decode_12mp_ms", s("ours", "decode", 12))
time_figure("pillow_jpeg_decode_12mp_ms", s("pillow", "decode", 12))
speedup_figure("jpeg_decode_12mp_vs_pillow", s("pillow", "decode", 12), s("ours", "decode", 12))
# The median is warm: from the second photo of a size on, ours decodes into the
# buffer the last one left. The first round shows the cold case (fresh pages).
figure("jpeg_decode_12mp_first_ms", s("ours", "decode", 12)[0]["wall_ms"],
       f"round 1 only; cpu {s('ours', 'decode', 12)[0]['cpu_ms']:.2f}; "
       f"minor faults {s('ours', 'decode', 12)[0]['faults']}")
figure("pillow_jpeg_decode_12mp_first_ms", s("pillow", "decode", 12)[0]["wall_ms"],
       f"round 1 only; cpu {s('pillow', 'decode', 12)[0]['cpu_ms']:.2f}; "
       f"minor faults {s('pillow', 'decode', 12)[0]['faults']}")
for mp in (12, 24):
    time_figure(f"resize_320_{mp}mp_ms", s("ours", "resize_320", mp))
    time_figure(f"pillow_resize_320_{mp}mp_ms", s("pillow", "resize_320", mp))
time_figure("inference_ms", s("ours", "inference", 12))
for stage in ("mask_resize", "alpha", "blend"):
    for mp in (12, 24):
        time_figure(f"{stage}_{mp}mp_ms", s("ours", stage, mp))
        time_figure(f"pillow_{stage}_{mp}mp_ms", s("pillow", stage, mp))
time_figure("png_encode_12mp_ms", s("ours", "png_encode", 12))
time_figure("pillow_png_encode_12mp_ms", s("pillow", "png_encode", 12))
for mp in (12, 24):
    time_figure(f"fullres_{mp}mp_ms", s("ours", "fullres", mp))
    time_figure(f"pillow_fullres_{mp}mp_ms", s("pillow", "fullres", mp))


def staged(side, mp):
    """Per round, the three full-resolution stages timed one by one, summed."""
    parts = [s(side, stage, mp) for stage in ("mask_resize", "alpha", "blend")]
    return [{key: sum(p[i][key] for p in parts) for key in ("wall_ms", "cpu_ms")}
            for i in range(len(parts[0]))]


speedup_figure("fullres_speedup_vs_pillow_24mp", staged("pillow", 24), staged("ours", 24))
speedup_figure("fullres_speedup_vs_pillow", staged("pillow", 12), staged("ours", 12))
speedup_figure("fullres_chain_speedup_same_work_24mp", s("pillow", "fullres", 24),
               s("ours", "fullres", 24))
speedup_figure("fullres_chain_speedup_same_work", s("pillow", "fullres", 12), s("ours", "fullres", 12))
time_figure("cutout_12mp_ms", s("ours", "cutout_file", 12))

# The edge refinement's price: the refined background change against
# today's chain (both from the same mask and photo), per round.
time_figure("refined_12mp_ms", s("ours", "refined", 12))
added = [{key: r[key] - f[key] for key in ("wall_ms", "cpu_ms")}
         for r, f in zip(s("ours", "refined", 12), s("ours", "fullres", 12))]
added_wall = sorted(a["wall_ms"] for a in added)
added_cpu = sorted(a["cpu_ms"] for a in added)
figure("cutout_refine_cost_12mp_ms", statistics.median(added_wall),
       f"per-round refined minus fullres, wall IQR {quartiles(added_wall)[0]:.2f}..{quartiles(added_wall)[1]:.2f}; "
       f"cpu median {statistics.median(added_cpu):.2f} (IQR {quartiles(added_cpu)[0]:.2f}..{quartiles(added_cpu)[1]:.2f}); "
       f"n={len(added)}")
speedup_figure("refined_chain_speedup_vs_pillow_same_mask", s("pillow", "fullres", 12), s("ours", "refined", 12))
