"""The photo networks against the anime painter on real photos (see
sections/enhance_photo.sh):
  enhance_photo_quality.py BUILD WORK [KEEP_DIR]

Each photo of scikit-image's sample data is cut to a multiple of 4, shrunk 4x
(bicubic, and bicubic then JPEG quality 70), enlarged again by the in-process
engine with each network, and compared with the original: PSNR over RGB and
SSIM over the luma. The gain is the mean over photos and both shrinks of
(photo network - anime painter). KEEP_DIR, if given, receives the inputs and
results as PNGs to look at.
"""
import io
import os
import subprocess
import sys

import numpy as np
import skimage.data
from PIL import Image
from skimage.metrics import structural_similarity

from interleave import figure

build, work = sys.argv[1], sys.argv[2]
keep = sys.argv[3] if len(sys.argv) > 3 else None
engine = os.path.join(build, "bin/enhance_cpu_run")
FAST, FINE, ANIME = "realesrgan-x4fast", "realesrgan-x4plus", "realesrgan-x4plus-anime"
MODELS = os.environ.get("ENHANCE_PHOTO_MODELS", f"{FAST} {ANIME}").split()
PHOTOS = ["astronaut", "coffee", "chelsea", "rocket"]


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def ssim(a, b):
    luma = np.array([0.299, 0.587, 0.114])
    return structural_similarity(a @ luma, b @ luma, data_range=255.0)


def shrunk(original, jpeg):
    h, w = original.shape[:2]
    small = Image.fromarray(original).resize((w // 4, h // 4), Image.BICUBIC)
    if jpeg:
        data = io.BytesIO()
        small.save(data, "JPEG", quality=70)
        small = Image.open(io.BytesIO(data.getvalue())).convert("RGB")
    return small


results = {m: [] for m in MODELS}  # (psnr, ssim) per photo and shrink
for name in PHOTOS:
    original = getattr(skimage.data, name)()[..., :3]
    h, w = (s // 4 * 4 for s in original.shape[:2])
    original = np.ascontiguousarray(original[:h, :w])
    for jpeg in (False, True):
        label = f"{name}{'_jpeg70' if jpeg else ''}"
        source = os.path.join(work, label + ".png")
        shrunk(original, jpeg).save(source)
        for model in MODELS:
            target = os.path.join(work, f"{label}_{model}.png")
            subprocess.run([engine, model, source, target], check=True, stdout=subprocess.DEVNULL)
            ours = np.asarray(Image.open(target).convert("RGB"))
            results[model].append((psnr(ours, original), ssim(ours, original)))
            print(f"enhance_photo: {label} {model}: {results[model][-1][0]:.2f} dB, "
                  f"SSIM {results[model][-1][1]:.4f}", file=sys.stderr)
            if keep:
                os.replace(target, os.path.join(keep, os.path.basename(target)))
        if keep:
            Image.fromarray(original).save(os.path.join(keep, f"{name}_original.png"))
            os.replace(source, os.path.join(keep, os.path.basename(source)))

anime = np.array(results[ANIME])
for model in MODELS:
    if model == ANIME:
        continue
    ours = np.array(results[model])
    gains = ours[:, 0] - anime[:, 0]
    short = "fast" if model == FAST else "fine" if model == FINE else model
    figure(f"enhance_photo_{short}_psnr_gain_db" if short != "fast"
           else "enhance_photo_psnr_gain_db", gains.mean(),
           f"{model} over {ANIME}, {len(gains)} cases ({len(PHOTOS)} photos, bicubic and "
           f"bicubic+JPEG q70), gain range {gains.min():+.2f}..{gains.max():+.2f} dB; "
           f"mean PSNR {ours[:, 0].mean():.2f} vs {anime[:, 0].mean():.2f} dB; "
           f"mean SSIM {ours[:, 1].mean():.4f} vs {anime[:, 1].mean():.4f}")
