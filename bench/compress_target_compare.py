"""bench/sections/compress_target.sh: compression to a size, on clips made
from ffmpeg's own sources, against its targets.

usage: compress_target_compare.py RUN_BIN WORK ROUNDS SECONDS

Our side is compress_target_run (ffprobe, two passes, a retry if over, as a
batch runs them). It reports every ffmpeg run's words, so the bare side runs
the very same commands from a script, and the one-pass CRF encode of the
SSIM comparison differs from our second pass only in its rate control."""
import json
import math
import os
import re
import shlex
import statistics
import subprocess
import sys

import interleave

run_bin, work, rounds, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
log = sys.stderr


def ffmpeg(args, cwd=None):
    r = subprocess.run(["ffmpeg", "-v", "error", "-y"] + args, capture_output=True, text=True,
                       cwd=cwd)
    if r.returncode:
        raise SystemExit("bench: ffmpeg " + " ".join(args) + "\n" + r.stderr[-2000:])
    return r


AUDIO = ["-f", "lavfi", "-i", f"anoisesrc=d={seconds}:c=pink:a=0.05", "-f", "lavfi", "-i",
         f"sine=f=330:d={seconds}"]
LOSSLESS = ["-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
            "-c:a", "pcm_s16le"]


def make_clip(kind, w, h):
    """Moving detail, a fractal zoom, noise, and a still backdrop swaying with
    a small moving "face": the kinds a size budget meets."""
    path = os.path.join(work, f"{kind}_{h}p.mkv")
    if os.path.exists(path):
        return path
    mix = "amix=inputs=2[a]"
    if kind == "testsrc2":
        graph = ["-f", "lavfi", "-i", f"testsrc2=s={w}x{h}:r=30:d={seconds}"] + AUDIO + [
            "-filter_complex", f"[1][2]{mix}", "-map", "0:v", "-map", "[a]"]
    elif kind == "mandelbrot":
        graph = ["-f", "lavfi", "-i", f"mandelbrot=s={w}x{h}:r=30"] + AUDIO + [
            "-filter_complex", f"[1][2]{mix}", "-map", "0:v", "-map", "[a]", "-t", str(seconds)]
    elif kind == "noise":
        graph = ["-f", "lavfi", "-i", f"testsrc2=s={w}x{h}:r=30:d={seconds},noise=alls=25:allf=t+u"
                 ] + AUDIO + ["-filter_complex", f"[1][2]{mix}", "-map", "0:v", "-map", "[a]"]
    else:  # still
        bw, bh, fw = w * 5 // 4 // 2 * 2, h * 5 // 4 // 2 * 2, h // 2 // 2 * 2
        graph = ["-f", "lavfi", "-i", f"mandelbrot=s={bw}x{bh}:r=30:start_scale=0.5,trim=end_frame=1,"
                 "loop=loop=-1:size=1,gblur=sigma=2",
                 "-f", "lavfi", "-i", f"mandelbrot=s={fw}x{fw}:r=30:start_scale=0.02:end_scale=0.015"
                 ] + AUDIO + [
            "-filter_complex",
            f"[0]crop={w}:{h}:x='({bw}-{w})/2+({bw}-{w})/3*sin(t/3)':y='({bh}-{h})/2+({bh}-{h})/4*sin(t/4)',"
            "setsar=1[bg];[1]format=yuva420p,geq=lum='lum(X,Y)':a='if(lt(hypot(X-W/2,Y-H/2),W/2.2),255,0)'[face];"
            "[bg][face]overlay=x='(W-w)/2+8*sin(2*t)':y='(H-h)/2+6*sin(3*t)':shortest=1,format=yuv420p[v];"
            f"[2][3]{mix}", "-map", "[v]", "-map", "[a]", "-t", str(seconds)]
    print(f"bench: making {os.path.basename(path)}", file=log)
    ffmpeg(graph + LOSSLESS + [path])
    return path


def ours(clip, codec, fmt, target, out):
    r = subprocess.run([run_bin, clip, out, codec, fmt, str(target)], capture_output=True,
                       text=True, check=True)
    return json.loads(r.stdout.strip().splitlines()[-1])


def ssim(clip, encoded):
    r = subprocess.run(["ffmpeg", "-i", encoded, "-i", clip, "-lavfi",
                        "[0:v][1:v]scale2ref=flags=bicubic[a][b];[a][b]ssim", "-f", "null", "-"],
                       capture_output=True, text=True)
    return float(re.search(r"All:([0-9.]+)", r.stderr).group(1))


def crf_words(pass2):
    """Our second pass with its rate control replaced by a CRF placeholder."""
    words, i = [], 0
    while i < len(pass2):
        w = pass2[i]
        if w in ("-b:v", "-pass", "-passlogfile", "-x265-params"):
            if w == "-b:v":
                words += ["-crf", "{crf}"]
            i += 2
            continue
        words.append(w)
        i += 1
    return words


def crf_ssim_at_size(clip, pass2, size, out):
    """SSIM of a one-pass CRF encode of the given size. The size roughly
    halves every 6 CRF steps, so the search steps along that slope until two
    encodes bracket the size, then interpolates log size between them; only
    the final two are measured, SSIM interpolated between them by size."""
    template = crf_words(pass2)
    stem, ext = os.path.splitext(out)

    def encode(crf, path):
        words = [f"{crf:.2f}" if w == "{crf}" else w for w in template]
        words[-1] = path
        subprocess.run(["ffmpeg", "-v", "error"] + words, check=True, capture_output=True)
        return os.path.getsize(path)

    above = below = None  # (crf, size, file): over the size / not over it
    crf = 23.0
    for step in range(8):
        path = f"{stem}.{step}{ext}"
        encoded = (crf, encode(crf, path), path)
        if encoded[1] > size:
            above = encoded
        else:
            below = encoded
        if above and below:
            if above[1] - below[1] < 0.03 * size:
                break
            t = math.log(above[1] / size) / math.log(above[1] / below[1])
            crf = above[0] + min(max(t, 0.1), 0.9) * (below[0] - above[0])
        else:
            moved = 6 * math.log2(encoded[1] / size)
            crf = min(max(crf + (max(moved, 1) if moved > 0 else min(moved, -1)), 0.0), 51.0)
            if crf == encoded[0]:
                break  # at the end of the scale without a bracket
    if not above or not below:
        return ssim(clip, (above or below)[2])
    lo_q, hi_q = ssim(clip, below[2]), ssim(clip, above[2])
    t = (size - below[1]) / (above[1] - below[1])
    return lo_q + t * (hi_q - lo_q)


# ffprobe's words as the program gives them (core/conversion/media_probe.cpp).
PROBE = ["-v", "error", "-print_format", "json", "-show_entries",
         "format=duration:stream=index,codec_type,width,height,avg_frame_rate,r_frame_rate,"
         "duration,sample_rate:stream_disposition=attached_pic:stream_side_data=rotation"]

clips = [make_clip(k, 1280, 720) for k in ("testsrc2", "mandelbrot", "still", "noise")]
clips += [make_clip(k, 1920, 1080) for k in ("still", "testsrc2")]
# Totals of 0.6 to 3 Mb/s: chat-app limits for these lengths.
rates = {720: (0.6e6, 1.5e6), 1080: (1.2e6, 3.0e6)}


def time_against_bare(timed):
    """Our whole run against the same commands run bare, interleaved. Run as
    soon as two x264 runs are known, so the figure does not wait for the
    quality search of every clip."""
    cases = []
    for i, r in enumerate(timed):
        out = os.path.join(work, f"timed{i}.{r['fmt'].lower()}")
        ours_cmd = f"{shlex.quote(run_bin)} {shlex.quote(r['clip'])} {shlex.quote(out)} libx264 " \
                   f"{r['fmt']} {r['target']} >/dev/null && sha256sum < {shlex.quote(out)}"
        script = os.path.join(work, f"bare{i}.sh")
        with open(script, "w") as f:
            f.write("set -e\nd=$(mktemp -d)\ncd \"$d\"\n")
            f.write("ffprobe " + " ".join(shlex.quote(w) for w in PROBE) + " -i "
                    f"{shlex.quote(r['clip'])} >/dev/null\n")
            for words in r["runs"]:
                if words[-1] != "-":
                    words = words[:-1] + [out]
                f.write("ffmpeg " + " ".join(shlex.quote(w) for w in words) + " </dev/null 2>/dev/null\n")
            f.write(f"cd /; rm -rf \"$d\"\nsha256sum < {shlex.quote(out)}\n")
        cases.append(interleave.Case(
            interleave.command_side(f"ours{i}", interleave.Command(["sh", "-c", ours_cmd])),
            interleave.command_side(f"bare{i}", interleave.Command(["sh", script]))))
    samples = interleave.run_rounds(cases, rounds, hash_rounds=rounds)
    ours_all, bare_all = [], []
    for i in range(len(cases)):
        interleave.check_same(f"ours{i}", samples[f"ours{i}"], f"bare{i}", samples[f"bare{i}"])
        ours_all += samples[f"ours{i}"]
        bare_all += samples[f"bare{i}"]
    interleave.time_figure("compress_target_run_ms", ours_all)
    interleave.time_figure("compress_target_bare_ffmpeg_ms", bare_all)
    interleave.speedup_figure("compress_time_vs_bare_ffmpeg", ours_all, bare_all)


runs = []
for clip in clips:
    height = 1080 if "1080p" in clip else 720
    for rate in rates[height]:
        target = int(rate * seconds / 8)
        for codec, fmt in (("libx264", "MP4"), ("libx265", "MKV")):
            if codec == "libx265" and not (height == 720 and "still" in clip):
                continue
            out = os.path.join(work, f"out.{fmt.lower()}")
            print(f"bench: {os.path.basename(clip)} {codec} to {target} bytes", file=log)
            result = ours(clip, codec, fmt, target, out)
            if not result["ok"]:
                print(f"bench: refused or failed: {result['reason']}", file=log)
                runs.append({"clip": clip, "target": target, "ok": False})
                continue
            quality = ssim(clip, out)
            crf = crf_ssim_at_size(clip, result["runs"][-1], result["size"],
                                   os.path.join(work, f"crf.{fmt.lower()}"))
            runs.append({"clip": clip, "codec": codec, "target": target, "ok": True,
                         "size": result["size"], "second_passes": len(result["runs"]) - 1,
                         "ssim": quality, "crf_ssim": crf, "runs": result["runs"], "fmt": fmt})
            print(f"bench:   {result['size']} bytes ({100 * (result['size'] - target) / target:+.2f} %), "
                  f"SSIM {quality:.4f} vs CRF {crf:.4f}, {len(result['runs'])} ffmpeg runs", file=log)
            x264_runs = [r for r in runs if r["ok"] and r["codec"] == "libx264"]
            if len(x264_runs) == 2 and codec == "libx264":
                time_against_bare(x264_runs)

done = [r for r in runs if r["ok"]]
off = [100 * (r["size"] - r["target"]) / r["target"] for r in done]
gain = [r["ssim"] - r["crf_ssim"] for r in done]
lo, hi = interleave.quartiles(off)
interleave.figure("compress_target_overshoot_max_pct", max(off),
                  f"(result - target) / target over {len(done)} runs; {len(runs) - len(done)} refused/failed; "
                  f"retries in {sum(r['second_passes'] > 1 for r in done)}")
interleave.figure("compress_target_undershoot_median_pct", -statistics.median(off),
                  f"IQR of (result - target) / target {lo:.2f}..{hi:.2f} %")
glo, ghi = interleave.quartiles(gain)
interleave.figure("compress_two_pass_ssim_gain", statistics.median(gain),
                  f"SSIM(two-pass) - SSIM(one-pass CRF of the same size), median, IQR {glo:.4f}..{ghi:.4f}; "
                  f"n={len(gain)}")

