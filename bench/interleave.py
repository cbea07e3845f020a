"""Interleaved A/B timing shared by the sections of bench/compare.sh.

Two programs doing the same work are timed round by round in one run, so a
burst of load on this shared machine hits both sides alike. Each sample holds
wall time, CPU time (user + system of the whole process, so page faults and
helper threads count), minor page faults and, when asked, a hash of the output
so the two sides can be checked to compute the same thing.

A side is either
  Worker   a long-lived process that reads one request line on stdin and
           answers one JSON line {"wall_ms", "cpu_ms", "faults", "hash"}: it
           times only the work, so set-up and loading stay outside the timer;
  Command  a process started once per round and timed from outside (wall clock
           and the child's rusage); the hash, if any, is of its standard output.
"""
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Worker:
    def __init__(self, argv, env=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)

    def run(self, request, want_hash):
        self.proc.stdin.write(f"{request} {int(want_hash)}\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit(f"bench: worker {self.proc.args[0]} ended on '{request}'")
        return json.loads(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


class Command:
    """argv is a list, or a function of the round number giving one."""

    def __init__(self, argv, env=None):
        self.argv = argv
        self.env = env

    def run(self, round_number, want_hash):
        argv = self.argv(round_number) if callable(self.argv) else self.argv
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, env=self.env)
        out = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = (time.perf_counter() - start) * 1000.0
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise SystemExit(f"bench: {argv[0]} exited with {proc.returncode}")
        return {"wall_ms": wall, "cpu_ms": (usage.ru_utime + usage.ru_stime) * 1000.0,
                "faults": usage.ru_minflt,
                "hash": hashlib.sha256(out).hexdigest() if want_hash else None}


class Case:
    """One piece of work done by one or two sides, each a (label, run) pair
    where run(round_number, want_hash) returns a sample dict."""

    def __init__(self, *sides):
        self.sides = list(sides)


def worker_side(label, worker, request):
    return label, lambda _round, want_hash: worker.run(request, want_hash)


def command_side(label, command):
    return label, command.run


def run_rounds(cases, rounds, hash_rounds=1, progress=sys.stderr):
    """Runs every case once per round, alternating which side goes first.
    Returns {label: [sample, ...]}. Outputs are hashed in the first
    hash_rounds rounds."""
    samples = {}
    for r in range(rounds):
        if progress:
            print(f"bench: round {r + 1}/{rounds} (load {load_average()})", file=progress)
        for case in cases:
            order = case.sides if r % 2 == 0 else list(reversed(case.sides))
            for label, run in order:
                samples.setdefault(label, []).append(run(r, r < hash_rounds))
    return samples


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def median(samples, key="wall_ms"):
    return statistics.median(s[key] for s in samples)


def describe(samples):
    """The comment printed after a time figure: spread, CPU time, faults."""
    wall = [s["wall_ms"] for s in samples]
    cpu = [s["cpu_ms"] for s in samples]
    lo, hi = quartiles(wall)
    clo, chi = quartiles(cpu)
    return (f"wall median, IQR {lo:.2f}..{hi:.2f}; cpu median {statistics.median(cpu):.2f} "
            f"(IQR {clo:.2f}..{chi:.2f}); minor faults {statistics.median(s['faults'] for s in samples):.0f}; "
            f"n={len(samples)}")


def ratio(slow, fast, key="wall_ms"):
    """Median and quartiles of the per-round ratio slow/fast: both sides ran in
    the same round, so each ratio saw the same load."""
    values = [a[key] / b[key] for a, b in zip(slow, fast) if b[key] > 0]
    lo, hi = quartiles(values)
    return statistics.median(values), lo, hi


def check_same(label_a, samples_a, label_b, samples_b):
    """Fails the run unless both sides gave the same output hashes."""
    hashes_a = {s["hash"] for s in samples_a if s.get("hash")}
    hashes_b = {s["hash"] for s in samples_b if s.get("hash")}
    if not hashes_a or hashes_a != hashes_b or len(hashes_a) != 1:
        raise SystemExit(f"bench: outputs differ: {label_a} {sorted(hashes_a)} "
                         f"vs {label_b} {sorted(hashes_b)}")


def figure(name, value, comment=""):
    """Prints one "name: value" line; the comment after '#' is for people."""
    print(f"{name}: {value:.2f}" + (f"  # {comment}" if comment else ""), flush=True)


def time_figure(name, samples):
    figure(name, median(samples), describe(samples))


def speedup_figure(name, slow, fast):
    value, lo, hi = ratio(slow, fast)
    cpu, clo, chi = ratio(slow, fast, "cpu_ms")
    figure(name, value, f"per-round wall ratio, IQR {lo:.2f}..{hi:.2f}; "
                        f"cpu ratio {cpu:.2f} (IQR {clo:.2f}..{chi:.2f}); n={len(slow)}")
