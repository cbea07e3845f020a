"""The settings reader on files of 10,000 to 80,000 keys, interleaved round
by round, and prints the settings section's figures: the read time per size
and how it grows from the smallest to the largest file (8 when linear in the
key count, 64 when quadratic).

  settings_compare.py WORKER WORK_DIR ROUNDS
"""
import os
import sys

from interleave import Case, Worker, figure, ratio, run_rounds, time_figure, worker_side

worker_path, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
SIZES = [10000, 20000, 40000, 80000]


def write_settings(path, keys):
    """Distinct keys in Chinese and ASCII, every tenth one repeated later
    (a later line replaces only the value), CRLF line ends."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        for i in range(keys):
            f.write(f"键{i}(kbps) = 值{i}\r\n")
        for i in range(0, keys, 10):
            f.write(f"键{i}(kbps)=再{i}\r\n")


worker = Worker([worker_path])
cases = []
for keys in SIZES:
    path = os.path.join(work, f"settings_{keys}.ini")
    write_settings(path, keys)
    cases.append(Case(worker_side(f"read_{keys}", worker, path)))
samples = run_rounds(cases, rounds)
worker.close()

for keys in SIZES:
    time_figure(f"settings_read_{keys}_keys_ms", samples[f"read_{keys}"])
value, lo, hi = ratio(samples[f"read_{SIZES[-1]}"], samples[f"read_{SIZES[0]}"])
figure("settings_read_growth_80k_over_10k", value,
       f"per-round wall ratio, IQR {lo:.2f}..{hi:.2f}; 8 is linear, 64 quadratic")
