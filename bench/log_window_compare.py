"""The log window against a bare pipe reader of the same ffmpeg output,
interleaved round by round, and prints the log_window section's figures.

  log_window_compare.py WORKER WORK_DIR ROUNDS

WORK_DIR gets the logs and a stand-in "ffmpeg" that prints its input file
(the log) to standard error a line per write, as ffmpeg does, and exits 1.
"""
import os
import random
import statistics
import sys

from interleave import Case, Worker, check_same, figure, run_rounds, speedup_figure, time_figure

worker_path, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
MB = 1024 * 1024


def write_ffmpeg_like_log(path, size):
    """ffmpeg's banner, then status lines ending in CR (as ffmpeg writes them
    to a pipe) mixed with decoder warnings and long debug lines, in UTF-8."""
    rng = random.Random(15)
    out = ["ffmpeg version 5.1.6 Copyright (c) 2000-2024 the FFmpeg developers\n",
           "  configuration: --prefix=/usr --enable-gpl\n" * 1,
           "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '视频/片段.mov':\n",
           "  Duration: 10:00:00.00, start: 0.000000, bitrate: 2500 kb/s\n"]
    total = sum(len(s.encode()) for s in out)
    frame = 0
    while total < size:
        frame += 25
        seconds = frame / 25
        if rng.random() < 0.05:
            line = f"[h264 @ 0x55d5c6a3c8c0] mmco: unref short failure 第{frame}帧\n"
        elif rng.random() < 0.02:
            line = "[debug] " + "".join(rng.choice("abcdef0123456789 ") for _ in range(300)) + "\n"
        else:
            line = (f"frame={frame:6d} fps= 30 q=28.0 size={frame * 3:8d}kB "
                    f"time={int(seconds // 3600):02d}:{int(seconds // 60 % 60):02d}:{seconds % 60:05.2f} "
                    f"bitrate= 812.3kbits/s speed=1.25x    \r")
        out.append(line)
        total += len(line.encode())
    out.append("\nError writing trailer of out.mp4: No space left on device\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))


def write_flood(path, size):
    """Output without a single line break."""
    with open(path, "wb") as f:
        for _ in range(size // MB):
            f.write(b"x" * MB)


# Like ffmpeg, which writes each message and status line to its unbuffered
# standard error with a write of its own; output without line breaks, and
# any log whose name ends in ".blocks" (the same lines as fast as a pipe
# takes them), goes out in 64 KiB writes. Exits 1 without writing an output,
# as a failure.
STAND_IN = """#!/usr/bin/python3
import os, sys
data = open(sys.argv[3], "rb").read()
if (b"\\n" in data or b"\\r" in data) and not sys.argv[3].endswith(".blocks"):
    pieces = data.splitlines(keepends=True)
else:
    pieces = [data[i:i + 65536] for i in range(0, len(data), 65536)]
for piece in pieces:
    while piece:
        piece = piece[os.write(2, piece):]
sys.exit(1)
"""

logs = {"lines_20mb": os.path.join(work, "lines_20mb.log"),
        "lines_20mb_blocks": os.path.join(work, "lines_20mb.log.blocks"),
        "flood_50mb": os.path.join(work, "flood_50mb.log")}
write_ffmpeg_like_log(logs["lines_20mb"], 20 * MB)
os.link(logs["lines_20mb"], logs["lines_20mb_blocks"])
write_flood(logs["flood_50mb"], 50 * MB)
bin_dir = os.path.join(work, "bin")
os.makedirs(bin_dir, exist_ok=True)
stub = os.path.join(bin_dir, "ffmpeg")
with open(stub, "w") as f:
    f.write(STAND_IN)
os.chmod(stub, 0o755)

env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
worker = Worker([worker_path], env=env)


def side(label, request):
    def run(_round, want_hash):
        sample = worker.run(request, want_hash)
        if "error" in sample:
            raise SystemExit(f"log_window: {label}: {sample['error']}")
        return sample
    return label, run


cases = [Case(side(f"bare {name}", f"bare {path}"), side(f"window {name}", f"window {path}"))
         for name, path in logs.items()]
samples = run_rounds(cases, rounds)
worker.close()

for name, path in logs.items():
    check_same(f"bare {name}", samples[f"bare {name}"], f"window {name}", samples[f"window {name}"])
    shown = {s["last_line"] for s in samples[f"window {name}"]}
    if name.startswith("lines") and not all(s["write_failure"] for s in samples[f"window {name}"]):
        raise SystemExit(f"log_window: {name}: the write failure at its end was not noticed")
    if name.startswith("lines") and shown != {"Error writing trailer of out.mp4: No space left on device"}:
        raise SystemExit(f"log_window: {name}: the view ends with {sorted(shown)!r}")
    if name == "flood_50mb" and not all(s.startswith("x" * 100) and len(s) < 2000 for s in shown):
        raise SystemExit(f"log_window: {name}: the view's last line is not cut: "
                         f"{len(max(shown, key=len))} characters")

def spread(values):
    return f"median over rounds, min {min(values):.2f}, max {max(values):.2f}; n={len(values)}"


PREFIX = {"lines_20mb": "log", "lines_20mb_blocks": "log_blocks", "flood_50mb": "log_flood_50mb"}
for name in logs:
    bare, window = samples[f"bare {name}"], samples[f"window {name}"]
    prefix = PREFIX[name]
    time_figure(f"{prefix}_bare_reader_ms", bare)
    time_figure(f"{prefix}_window_ms", window)
    speedup_figure("log_ingest_vs_bare_reader" if name == "lines_20mb" else
                   f"{prefix}_vs_bare_reader", window, bare)
    p95 = [s["latency_p95_ms"] for s in window]
    worst = [s["latency_max_ms"] for s in window]
    figure(f"{prefix}_gui_latency_p95_ms", statistics.median(p95),
           spread(p95) + f"; worst tick late by {max(worst):.1f} ms; "
           f"bare reader's p95 {statistics.median(s['latency_p95_ms'] for s in bare):.2f}")
    growth = [s["rss_growth_mb"] for s in window]
    figure(f"{prefix}_rss_growth_mb", max(growth),
           f"largest over rounds (first round {growth[0]:.1f}); bare reader's "
           f"{max(s['rss_growth_mb'] for s in bare):.1f}; peak RSS during the run minus RSS before")
