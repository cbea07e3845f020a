"""How close the cut-out's edge comes to a careful matte, before and after the
edge refinement, on real photos from Debian packages.

  cutout_quality.py TOOL WORK_DIR PICTURE_DIR

TOOL is cutout_quality_run: for a photo it writes before.png (the network's
mask enlarged to the photo, as alpha over the photo's colours: the cut-out
as it was) and after.png (the program's cut-out now). The reference is
closed-form matting (Levin, Lischinski and Weiss 2008) with a trimap from the
mask: definite where the enlarged mask, thresholded at one half, stays on one
side within L/50 (L the long side), unknown in between. It is solved here,
slowly, and never in the program.

Figures (see bench/README.md): SAD ratio after/before at the photo's size and
in a 12-megapixel emulation, the 0.05-0.95 edge band's thickness, and the
share of edge pixels with a green cast after a green-to-blue change. Crops
of hair and shoulders at 100 % on blue, before | after | reference, go to
PICTURE_DIR.
"""
import os
import subprocess
import sys

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spl
from PIL import Image
from scipy import ndimage as ndi

from interleave import figure

BLUE = np.array([30, 144, 255], np.float64)
GREEN = np.array([0, 177, 64], np.float64)
EMULATED_LONG_SIDE = 4000


def photos():
    """(name, path, package) of the photos found; the astronaut is always there."""
    found = [("astronaut", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
              "python3-skimage")]
    opencv = "/usr/share/doc/opencv-doc/examples/data"
    for name, file in (("messi5", "messi5.jpg"), ("basketball1", "basketball1.png")):
        if os.path.exists(f"{opencv}/{file}"):
            found.append((name, f"{opencv}/{file}", "opencv-doc"))
    return found


def run_tool(tool, photo_path, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run([tool, photo_path, out_dir], check=True)
    load = lambda name: np.asarray(Image.open(f"{out_dir}/{name}").convert("RGBA"), np.float64)
    return load("before.png"), load("after.png")


def closed_form(image, known, values, eps=1e-7):
    """Closed-form matting with 3 x 3 windows, solved for the unknown pixels only."""
    h, w, _ = image.shape
    unknown = ~known
    centres = ndi.binary_dilation(unknown, np.ones((3, 3), bool))
    centres[0, :] = centres[-1, :] = centres[:, 0] = centres[:, -1] = False
    cy, cx = np.nonzero(centres)
    index = np.stack([(cy + dy) * w + (cx + dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1)], 1)
    window = image.reshape(-1, 3)[index]
    d = window - window.mean(1, keepdims=True)
    cov = np.einsum("nki,nkj->nij", d, d) / 9 + (eps / 9) * np.eye(3)
    x = np.einsum("nki,nij,nlj->nkl", d, np.linalg.inv(cov), d)
    entries = np.eye(9)[None] - (1 + x) / 9
    laplacian = sp.csr_matrix(
        (entries.ravel(), (np.repeat(index, 9, axis=1).ravel(), np.tile(index, (1, 9)).ravel())),
        shape=(h * w, h * w))
    u = np.nonzero(unknown.ravel())[0]
    k = np.nonzero(known.ravel())[0]
    rows = laplacian[u]
    alpha = values.ravel().astype(np.float64).copy()
    alpha[u] = spl.spsolve(rows[:, u].tocsc(), -rows[:, k] @ alpha[k])
    return np.clip(alpha.reshape(h, w), 0, 1)


def reference_alpha(rgb, before_alpha):
    h, w, _ = rgb.shape
    inside = before_alpha >= 0.5
    r = max(3, round(max(w, h) / 50))
    square = np.ones((2 * r + 1, 2 * r + 1), bool)
    fg = ndi.binary_erosion(inside, square, border_value=1)
    bg = ~ndi.binary_dilation(inside, square)
    return closed_form(rgb / 255, fg | bg, fg.astype(np.float64))


def sad(alpha, reference):
    return np.abs(alpha - reference).sum() / 1000


def band_px(alpha):
    """Median thickness of the 0.05-0.95 band across the 0.5 contour, 0.9 / |grad alpha|."""
    gy, gx = np.gradient(alpha)
    slope = np.hypot(gx, gy)
    inside = alpha >= 0.5
    contour = inside & ~ndi.binary_erosion(inside, border_value=1)
    slope = slope[contour]
    slope = slope[slope > 1e-4]
    return float(np.median(0.9 / slope)) if slope.size else float("nan")


def on(colour_rgba, background):
    a = colour_rgba[..., 3:4] / 255
    return colour_rgba[..., :3] * a + background * (1 - a)


def cast_share(out, truth, band):
    """Share of band pixels whose green stands out from red and blue by 6 levels or more."""
    d = out - truth
    cast = (d[..., 1] - (d[..., 0] + d[..., 2]) / 2) >= 6
    return float(cast[band].mean())


def geomean(values):
    return float(np.exp(np.mean(np.log(values))))


def crops(rgb, reference, before, after, name, picture_dir):
    """Hair (the top of the subject) and a shoulder (its widest point in the lower
    half), 160 x 160 at 100 %: before | after | reference, on blue."""
    h, w, _ = rgb.shape
    ys, xs = np.nonzero(reference >= 0.5)
    if ys.size == 0:
        return
    top = (ys.min(), int(np.median(xs[ys == ys.min()])))
    lower = ys >= (ys.min() + ys.max()) // 2
    side = (int(np.median(ys[lower][xs[lower] == xs[lower].min()])), xs[lower].min())
    ref_rgba = np.concatenate([rgb, reference[..., None] * 255], -1)
    tiles = []
    for cy, cx in (top, side):
        y0 = int(np.clip(cy - 80, 0, max(0, h - 160)))
        x0 = int(np.clip(cx - 80, 0, max(0, w - 160)))
        part = lambda img: on(img[y0:y0 + 160, x0:x0 + 160], BLUE)
        gap = np.full((min(160, h), 4, 3), 255.0)
        tiles.append(np.concatenate([part(before), gap, part(after), gap, part(ref_rgba)], 1))
    picture = np.concatenate([tiles[0], np.full((4, tiles[0].shape[1], 3), 255.0), tiles[1]], 0)
    path = f"{picture_dir}/{name}_before_after_reference.png"
    Image.fromarray(np.clip(np.round(picture), 0, 255).astype(np.uint8)).save(path)
    return path


def main(argv):
    tool, work, picture_dir = argv[1:4]
    os.makedirs(picture_dir, exist_ok=True)
    native, emulated, band_before, band_after, band_ref = [], [], [], [], []
    cast_before, cast_after = [], []
    for name, path, package in photos():
        print(f"cutout_quality: {name} ({package})", file=sys.stderr)
        rgb = np.asarray(Image.open(path).convert("RGB"), np.float64)
        h, w, _ = rgb.shape
        before, after = run_tool(tool, path, f"{work}/{name}")
        reference = reference_alpha(rgb, before[..., 3] / 255)
        native.append(sad(after[..., 3] / 255, reference) / sad(before[..., 3] / 255, reference))
        crops(rgb, reference, before, after, name, picture_dir)

        # The same photo enlarged to 12 megapixels (Lanczos); the reference
        # enlarged bilinearly with it.
        scale = EMULATED_LONG_SIDE / max(w, h)
        size = (round(w * scale), round(h * scale))
        big_path = f"{work}/{name}_12mp.png"
        Image.open(path).convert("RGB").resize(size, Image.LANCZOS).save(big_path, compress_level=1)
        big_before, big_after = run_tool(tool, big_path, f"{work}/{name}_12mp")
        big_reference = np.asarray(
            Image.fromarray(reference.astype(np.float32), "F").resize(size, Image.BILINEAR),
            np.float64)
        emulated.append(sad(big_after[..., 3] / 255, big_reference)
                        / sad(big_before[..., 3] / 255, big_reference))
        band_before.append(band_px(big_before[..., 3] / 255))
        band_after.append(band_px(big_after[..., 3] / 255))
        band_ref.append(band_px(big_reference))
        del big_before, big_after, big_reference

        # Green to blue: the photo put on green by the reference matte, cut out
        # again and put on blue, against the reference's own blue composite.
        green_path = f"{work}/{name}_green.png"
        a = reference[..., None]
        Image.fromarray(np.round(rgb * a + GREEN * (1 - a)).astype(np.uint8)).save(green_path)
        green_before, green_after = run_tool(tool, green_path, f"{work}/{name}_green")
        truth = rgb * a + BLUE * (1 - a)
        band = ((reference > 0.02) & (reference < 0.98)) | (
            (green_before[..., 3] > 5) & (green_before[..., 3] < 250)) | (
            (green_after[..., 3] > 5) & (green_after[..., 3] < 250))
        cast_before.append(cast_share(on(green_before, BLUE), truth, band))
        cast_after.append(cast_share(on(green_after, BLUE), truth, band))

    names = " ".join(n for n, _, _ in photos())
    figure("cutout_sad_vs_reference_ratio", geomean(native),
           f"geometric mean over {names}: {' '.join(f'{r:.3f}' for r in native)}; before = 1")
    figure("cutout_sad_vs_reference_ratio_12mp", geomean(emulated),
           f"enlarged to {EMULATED_LONG_SIDE} px: {' '.join(f'{r:.3f}' for r in emulated)}")
    figure("cutout_edge_band_px", float(np.median(band_after)),
           f"12-MP emulation, median over photos; per photo after {np.round(band_after, 1)}, "
           f"before {np.round(band_before, 1)}, reference {np.round(band_ref, 1)}")
    figure("cutout_edge_band_before_px", float(np.median(band_before)))
    figure("cutout_spill_cast_share", float(np.mean(cast_after)),
           f"per photo {np.round(cast_after, 3)}")
    figure("cutout_spill_cast_share_before", float(np.mean(cast_before)),
           f"per photo {np.round(cast_before, 3)}")
    print(f"# cutout_quality: before | after | reference crops in {picture_dir}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
