"""The cut-out's full-resolution stages done with Pillow and numpy, for comparison.

  pillow_stages.py images DIR     writes photo_12mp.jpg, photo_24mp.jpg and tiny.jpg
  pillow_stages.py measure DIR    prints the median milliseconds of each stage as JSON
"""
import io
import json
import sys
import time

import numpy as np
from PIL import Image

N = 320
SIZES = {12: (4000, 3000), 24: (6000, 4000)}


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


def median_ms(step, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        step()
        times.append((time.perf_counter() - start) * 1000.0)
    return float(np.median(times))


def measure(src):
    mask = sample_mask()
    color = (30, 144, 255)
    result = {}
    for mp in SIZES:
        rgb = Image.open(f"{src}/photo_{mp}mp.jpg").convert("RGB")
        rgb.load()
        size = rgb.size

        def resize_to_input():
            small = rgb.resize((N, N), Image.BILINEAR)
            return np.ascontiguousarray(
                (np.asarray(small).astype(np.float32) / np.float32(255.0)).transpose(2, 0, 1)[None])

        alpha = mask.resize(size, Image.BILINEAR)
        cut = rgb.copy()
        cut.putalpha(alpha)

        def alpha_insertion():
            work = rgb.copy()
            work.putalpha(alpha)

        def blend():
            canvas = Image.new("RGB", size, color)
            canvas.paste(cut, (0, 0), cut)

        def fullres():
            work = rgb.copy()
            work.putalpha(mask.resize(size, Image.BILINEAR))
            canvas = Image.new("RGB", size, color)
            canvas.paste(work, (0, 0), work)

        def copy_only():
            rgb.copy()

        # The copies above are setup, not stage work: take their time off.
        copy = median_ms(copy_only, 5)
        result[f"resize_320_{mp}mp_ms"] = median_ms(resize_to_input, 5)
        result[f"mask_resize_{mp}mp_ms"] = median_ms(lambda: mask.resize(size, Image.BILINEAR), 5)
        result[f"alpha_{mp}mp_ms"] = max(median_ms(alpha_insertion, 5) - copy, 0.0)
        result[f"blend_{mp}mp_ms"] = median_ms(blend, 5)
        result[f"fullres_{mp}mp_ms"] = max(median_ms(fullres, 5) - copy, 0.0)
        if mp == 12:
            result["png_encode_12mp_ms"] = median_ms(
                lambda: cut.save(io.BytesIO(), format="PNG", compress_level=1), 3)
    json.dump(result, sys.stdout)


if sys.argv[1] == "images":
    make_images(sys.argv[2])
elif sys.argv[1] == "measure":
    measure(sys.argv[2])
else:
    raise SystemExit(__doc__)
