"""Times the photo engine's stages against the same stages in Pillow/numpy,
and JPEG decoding also against libjpeg-turbo alone, interleaved round by
round, and prints the photo section's figures.

  photo_compare.py WORKER RAW_JPEG_WORKER PHOTO_DIR ROUNDS
"""
import statistics
import sys

from interleave import (Case, Worker, check_same, figure, quartiles, ratio, run_rounds,
                        speedup_figure, time_figure, worker_side)

worker_path, raw_path, photo_dir, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
here = sys.path[0]
ours = Worker([worker_path, photo_dir])
pillow = Worker(["/usr/bin/python3", f"{here}/pillow_stages.py", "serve", photo_dir])
raw = Worker([raw_path, photo_dir])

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
    if stage == "decode":
        sides.append(worker_side(f"raw {request}", raw, request))
    cases.append(Case(*sides))
samples = run_rounds(cases, rounds)
ours.close()
pillow.close()
raw.close()
check_same("ours decode 12", samples["ours decode 12"], "raw decode 12", samples["raw decode 12"])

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
time_figure("raw_libjpeg_decode_12mp_ms", s("raw", "decode", 12))
# CPU over CPU, per round: our ImageIO::read against libjpeg-turbo alone
# decoding the same file into a buffer kept from its last round.
value, lo, hi = ratio(s("ours", "decode", 12), s("raw", "decode", 12), "cpu_ms")
wall, wlo, whi = ratio(s("ours", "decode", 12), s("raw", "decode", 12))
figure("jpeg_decode_12mp_vs_raw_libjpeg", value,
       f"per-round CPU ratio, IQR {lo:.2f}..{hi:.2f}; wall ratio {wall:.2f} "
       f"(IQR {wlo:.2f}..{whi:.2f}); n={len(s('raw', 'decode', 12))}")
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


def per_round_figure(name, values, comment):
    lo, hi = quartiles(values)
    figure(name, statistics.median(values), f"{comment}; IQR {lo:.2f}..{hi:.2f}; n={len(values)}")


# The cut-out's RGBA bytes (4000 x 3000 x 4) over the CPU time of each round.
rgba_mb = 4000 * 3000 * 4 / 1e6
per_round_figure("png_encode_12mp_mb_per_s",
                 [rgba_mb / (x["cpu_ms"] / 1000.0) for x in s("ours", "png_encode", 12)],
                 "RGBA megabytes per CPU second, median over the rounds")
sizes = {side: {x["size"] for x in s(side, "png_encode", 12)} for side in ("ours", "pillow")}
if any(len(v) != 1 for v in sizes.values()):
    raise SystemExit(f"bench: PNG sizes changed between rounds: {sizes}")
ours_size, pillow_size = sizes["ours"].pop(), sizes["pillow"].pop()
figure("png_encode_12mp_size_vs_zlib1", ours_size / pillow_size,
       f"our file {ours_size} bytes, Pillow's at compress_level=1 (zlib 1, adaptive filters) "
       f"{pillow_size}")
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
cutout_cpu = [x["cpu_ms"] for x in s("ours", "cutout_file", 12)]
per_round_figure("cutout_12mp_cpu_ms", cutout_cpu, "CPU time of the whole job (ONNX Runtime's "
                 "threads included), median over the rounds")
