"""The cut-out's full-resolution stages done with Pillow and numpy, for comparison.

  pillow_stages.py images DIR     writes photo_12mp.jpg, photo_24mp.jpg and tiny.jpg
  pillow_stages.py serve DIR      answers "STAGE MEGAPIXELS HASH" lines on stdin with one
                                  JSON sample each, as photo_bench_worker does
"""
import hashlib
import json
import os
import resource
import sys
import tempfile
import time

import numpy as np
from PIL import Image

N = 320
SIZES = {12: (4000, 3000), 24: (6000, 4000)}
COLOUR = (30, 144, 255)


def make_images(dest):
    rng = np.random.default_rng(1)
    for mp, (w, h) in SIZES.items():
        y, x = np.mgrid[0:h, 0:w]
        base = np.stack([x * 255 // w, y * 255 // h, (x + y) * 255 // (w + h)], axis=-1)
        noise = rng.integers(-12, 13, size=(h, w, 3))
        pixels = np.clip(base + noise, 0, 255).astype(np.uint8)
        Image.fromarray(pixels).save(f"{dest}/photo_{mp}mp.jpg", quality=90)
    Image.new("RGB", (16, 16), (90, 120, 150)).save(f"{dest}/tiny.jpg")


def sample_mask():
    # The same soft disc as the C++ benchmark.
    y, x = np.mgrid[0:N, 0:N].astype(np.float32)
    d = np.hypot(x - N // 2, y - N // 2) / np.float32(N / 3.0)
    p = np.clip(4.0 * (1.0 - d), -1.0, 1.0).astype(np.float32)
    p = (p - p.min()) / (np.float32(p.max() - p.min()) + np.float32(1e-08))
    return Image.fromarray((p * np.float32(255)).astype(np.uint8), mode="L")


def timed(work):
    """Runs work() and returns its sample; only work() is inside the timer."""
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    cpu = time.process_time()
    start = time.perf_counter()
    result = work()
    wall = (time.perf_counter() - start) * 1000.0
    sample = {"wall_ms": wall, "cpu_ms": (time.process_time() - cpu) * 1000.0,
              "faults": resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults}
    return sample, result


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Stages:
    """The same stages as photo_bench_worker.cpp, each answering one sample."""

    def __init__(self, src):
        self.src = src
        self.mask = sample_mask()
        self.rgb = {}
        self.alpha = {}
        self.cut = {}

    def photo(self, mp):
        if mp not in self.rgb:
            image = Image.open(f"{self.src}/photo_{mp}mp.jpg").convert("RGB")
            image.load()
            self.rgb[mp] = image
            self.alpha[mp] = self.mask.resize(image.size, Image.BILINEAR)
            cut = image.copy()
            cut.putalpha(self.alpha[mp])
            self.cut[mp] = cut
        return self.rgb[mp]

    def run(self, name, mp, want_hash):
        rgb = self.photo(mp)
        size = rgb.size
        if name == "decode":
            def decode():
                image = Image.open(f"{self.src}/photo_{mp}mp.jpg")
                image.load()
                return image
            sample, out = timed(decode)
            if out.mode != "RGB":
                raise SystemExit(f"pillow_stages: decoded {out.mode}, not RGB")
            out_bytes = out.tobytes
        elif name == "resize_320":
            def resize_to_input():
                small = rgb.resize((N, N), Image.BILINEAR)
                return np.ascontiguousarray(
                    (np.asarray(small).astype(np.float32) / np.float32(255.0)).transpose(2, 0, 1))
            sample, out = timed(resize_to_input)
            out_bytes = out.tobytes
        elif name == "mask_resize":
            sample, out = timed(lambda: self.mask.resize(size, Image.BILINEAR))
            out_bytes = out.tobytes
        elif name == "alpha":
            work = rgb.copy()
            sample, _ = timed(lambda: work.putalpha(self.alpha[mp]))
            out_bytes = work.tobytes
        elif name == "blend":
            # The canvas is the output buffer, made outside the timer as the
            # C++ side restores its work image outside the timer.
            canvas = Image.new("RGB", size, COLOUR)
            cut = self.cut[mp]
            sample, _ = timed(lambda: canvas.paste(cut, (0, 0), cut))
            out_bytes = canvas.tobytes
        elif name == "fullres":
            work = rgb.copy()
            canvas = Image.new("RGB", size, COLOUR)

            def chain():
                work.putalpha(self.mask.resize(size, Image.BILINEAR))
                canvas.paste(work, (0, 0), work)
            sample, _ = timed(chain)
            out_bytes = canvas.tobytes
        elif name == "png_encode":
            cut = self.cut[mp]
            with tempfile.NamedTemporaryFile(suffix=".png") as f:
                sample, _ = timed(lambda: cut.save(f.name, format="PNG", compress_level=1))
                sample["size"] = os.path.getsize(f.name)
                if want_hash:
                    sample["hash"] = digest(Image.open(f.name).convert("RGBA").tobytes())
            return sample
        else:
            raise SystemExit(f"pillow_stages: unknown stage {name}")
        sample["hash"] = digest(out_bytes()) if want_hash else None
        return sample


def serve(src):
    stages = Stages(src)
    for line in sys.stdin:
        name, mp, want_hash = line.split()
        print(json.dumps(stages.run(name, int(mp), want_hash == "1")), flush=True)


if sys.argv[1] == "images":
    make_images(sys.argv[2])
elif sys.argv[1] == "serve":
    serve(sys.argv[2])
else:
    raise SystemExit(__doc__)
