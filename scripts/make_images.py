#!/usr/bin/env python3
"""Draws the launcher's raster pictures into media/assets/.

Writes l_emblem.png (80 x 80), l_pattern.png (256 x 256, tileable) and
icon.png (256 x 256), and into media/steam/ (the steam/ folder of the output
folder's parent) the Steam library artwork: portrait.png (600 x 900),
wide.png (920 x 430), hero.png (1920 x 620) and logo.png (960 x 240). Pure
standard library; the output is byte-for-byte the same on every run.
Usage: python3 scripts/make_images.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

# --- PNG writing -------------------------------------------------------------


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rgba, w, h):
    """Picks per row the filter with the smallest sum of absolute residuals,
    the usual heuristic; it keeps the files small without any tuning."""
    stride = w * 4
    out = bytearray()
    prev = bytes(stride)
    for y in range(h):
        row = rgba[y * stride:(y + 1) * stride]
        cands = [bytes(row)]
        cands.append(bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 255 for i in range(stride)))
        cands.append(bytes((row[i] - prev[i]) & 255 for i in range(stride)))
        cands.append(bytes((row[i] - (((row[i - 4] if i >= 4 else 0) + prev[i]) >> 1)) & 255
                           for i in range(stride)))
        cands.append(bytes((row[i] - _paeth(row[i - 4] if i >= 4 else 0, prev[i],
                                            prev[i - 4] if i >= 4 else 0)) & 255
                           for i in range(stride)))
        best = min(range(5), key=lambda f: sum(b if b < 128 else 256 - b for b in cands[f]))
        out.append(best)
        out += cands[best]
        prev = row
    return bytes(out)


def write_png(path, w, h, rgba):
    """Writes 8-bit RGBA (colour type 6), no ancillary chunks."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(_filter_rows(rgba, w, h), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


# --- shape rendering ---------------------------------------------------------
#
# A scene is a function (x, y) -> premultiplied (r, g, b, a) in 0..1 for one
# sample point. render() samples it at every pixel corner; a pixel whose
# corners and centre all agree is taken as uniform, any other one is
# supersampled on a grid of SS x SS points. That keeps pure Python fast while
# every edge still gets a proper anti-aliased coverage.

def render(w, h, scene, ss=5):
    corners = [[scene(float(x), float(y)) for x in range(w + 1)] for y in range(h + 1)]
    out = bytearray(w * h * 4)
    inv = 1.0 / (ss * ss)
    for y in range(h):
        top, bot = corners[y], corners[y + 1]
        for x in range(w):
            c = top[x]
            if c == top[x + 1] == bot[x] == bot[x + 1] == scene(x + 0.5, y + 0.5):
                r, g, b, a = c
            else:
                r = g = b = a = 0.0
                for j in range(ss):
                    sy = y + (j + 0.5) / ss
                    for i in range(ss):
                        sr, sg, sb, sa = scene(x + (i + 0.5) / ss, sy)
                        r += sr
                        g += sg
                        b += sb
                        a += sa
                r, g, b, a = r * inv, g * inv, b * inv, a * inv
            o = (y * w + x) * 4
            if a > 0.0:
                # Stored straight (not premultiplied), as PNG wants.
                out[o] = min(255, int(r / a * 255 + 0.5))
                out[o + 1] = min(255, int(g / a * 255 + 0.5))
                out[o + 2] = min(255, int(b / a * 255 + 0.5))
                out[o + 3] = min(255, int(a * 255 + 0.5))
    return out


def rgb(hexstr):
    v = int(hexstr.lstrip("#"), 16)
    return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0)


MINT = rgb("#3DD68C")
INK = rgb("#0D3B27")       # the feather: a deep green of the mint's hue
TRANSPARENT = (0.0, 0.0, 0.0, 0.0)


def _seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
    ex, ey = px - ax - t * dx, py - ay - t * dy
    return math.sqrt(ex * ex + ey * ey)


# The feather lives in the unit disc (centre 0, radius 1, y down). Its axis
# runs from the quill's nib at the lower left to the tip at the upper right;
# u measures along the axis (0 nib .. 1 tip), v across it.
_NIB = (-0.56, 0.56)
_TIP = (0.50, -0.62)
_AX = (_TIP[0] - _NIB[0], _TIP[1] - _NIB[1])
_LEN = math.hypot(*_AX)
_DIR = (_AX[0] / _LEN, _AX[1] / _LEN)
_NORM = (-_DIR[1], _DIR[0])      # points to the lower right side of the axis
_VANE0 = 0.18                     # where the vane starts along the axis


def _vane_half_width(u, side):
    """Half width of the vane on one side (+1 lower right, -1 upper left)."""
    if u <= _VANE0 or u >= 1.0:
        return 0.0
    t = (u - _VANE0) / (1.0 - _VANE0)
    # Round at the bottom, long taper to a point at the tip.
    prof = math.sin(math.pi * t ** 0.62) ** 0.9
    return (0.215 if side > 0 else 0.15) * prof


# Barb notches: (position of the cut at the vane edge along u, side).
_NOTCHES = ((0.50, 1), (0.72, 1), (0.40, -1), (0.62, -1))
_GAP = 0.036                      # half width of a notch and of the shaft line


def _feather(px, py):
    """True when the point lies on the dark feather (vane or quill)."""
    rx, ry = px - _NIB[0], py - _NIB[1]
    u = (rx * _DIR[0] + ry * _DIR[1]) / _LEN
    if u < 0.0 or u > 1.0:
        return False
    v = (rx * _NORM[0] + ry * _NORM[1]) / _LEN
    v += 0.16 * u * u             # the tip sweeps over to the right
    if u < _VANE0 + 0.02:
        # The bare quill: a tapered stroke that ends in a rounded nib.
        half = 0.014 + 0.022 * (u / _VANE0)
        return abs(v) <= half
    side = 1 if v >= 0.0 else -1
    w = _vane_half_width(u, side)
    if abs(v) > w:
        return False
    if abs(v) < _GAP * 0.55 and u < 0.93:
        return False              # the shaft, left in the disc's mint
    for nu, ns in _NOTCHES:
        if ns != side:
            continue
        ew = _vane_half_width(nu, ns)
        # From just outside the edge inwards and down towards the nib.
        d = _seg_dist(u, v, nu + 0.02, ns * (ew + 0.05), nu - 0.09, ns * ew * 0.42)
        if d < _GAP * 0.5:
            return False
    return True


def emblem_sample(x, y):
    """The emblem in unit-disc coordinates: mint disc, deep green feather."""
    if x * x + y * y > 1.0:
        return TRANSPARENT
    c = INK if _feather(x, y) else MINT
    return (c[0], c[1], c[2], 1.0)


def emblem_scene(size, cx, cy, radius):
    def scene(x, y):
        return emblem_sample((x - cx) / radius, (y - cy) / radius)
    return scene


def make_emblem(size=80):
    r = size / 2.0 - 1.0          # one pixel of air so the rim is not clipped
    return render(size, size, emblem_scene(size, size / 2.0, size / 2.0, r), ss=6)


def make_icon(size=256):
    """The window icon: the emblem on a dark rounded square."""
    half = size / 2.0
    sq = size * 0.46875           # square half extent (120 at 256)
    rad = size * 0.1875           # corner radius (48 at 256)
    er = size * 0.375             # emblem radius (96 at 256)
    bg = rgb("#141414")
    rim = rgb("#262626")
    rim_w = size / 128.0

    def rbox(x, y):
        # Signed distance to the rounded square.
        qx = abs(x - half) - (sq - rad)
        qy = abs(y - half) - (sq - rad)
        ox, oy = max(qx, 0.0), max(qy, 0.0)
        return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - rad

    def scene(x, y):
        d = rbox(x, y)
        if d > 0.0:
            return TRANSPARENT
        e = emblem_sample((x - half) / er, (y - half) / er)
        if e[3] > 0.0:
            return e
        c = rim if d > -rim_w else bg
        return (c[0], c[1], c[2], 1.0)

    return render(size, size, scene, ss=4)


# --- tileable contour pattern -------------------------------------------------
#
# The height field is a sum of plane waves whose wave vectors are whole
# numbers of periods per tile, so it repeats exactly every 256 pixels in both
# directions and the tile edges meet without a seam. Contour lines are drawn
# where the height crosses evenly spaced levels; the distance to a level is
# estimated as |h - level| / |grad h|, which gives lines of an even width.

_WAVES = (
    # (kx, ky, amplitude, phase)
    (1, 0, 1.00, 0.3), (0, 1, 0.95, 2.1), (1, 1, 0.70, 4.0), (1, -1, 0.65, 1.2),
    (2, 1, 0.42, 5.1), (1, 2, 0.40, 0.7), (2, -1, 0.36, 3.3), (-1, 2, 0.34, 2.6),
    (3, 1, 0.20, 1.9), (1, 3, 0.18, 4.6), (3, -2, 0.14, 0.2), (2, 3, 0.13, 5.7),
)
_LEVELS = 4.0                     # contour lines per unit of height


def make_pattern(size=256, ss=3):
    n = size * ss
    tau = 2.0 * math.pi
    # Height on the supersampling grid, one sample at each sub-pixel centre.
    # sin(A + B) = sin A cos B + cos A sin B lets every wave be built from
    # one table along x and one along y.
    hgt = [[0.0] * n for _ in range(n)]
    for kx, ky, amp, ph in _WAVES:
        ang_x = [tau * kx * (i + 0.5) / n for i in range(n)]
        sx = [amp * math.sin(a) for a in ang_x]
        cx = [amp * math.cos(a) for a in ang_x]
        for j in range(n):
            b = tau * ky * (j + 0.5) / n + ph
            sb, cb = math.sin(b), math.cos(b)
            row = hgt[j]
            hgt[j] = [r + s * cb + c * sb for r, s, c in zip(row, sx, cx)]

    bg = 0x0C
    # Line colours before coverage; a line peaks near #1A1A1A (every fifth
    # one near #222222) once anti-aliasing has spread it over its pixels.
    minor, major = 0x1D, 0x26
    line_half = 0.55              # half line width in output pixels
    out = bytearray(size * size * 4)
    acc = [[0.0] * size for _ in range(size)]
    for j in range(n):
        up, row, dn = hgt[j - 1], hgt[j], hgt[(j + 1) % n]
        arow = acc[j // ss]
        for i in range(n):
            h = row[i] * _LEVELS
            # Central differences on the wrapped grid, per output pixel.
            gx = (row[(i + 1) % n] - row[i - 1]) * _LEVELS * ss * 0.5
            gy = (dn[i] - up[i]) * _LEVELS * ss * 0.5
            g = math.sqrt(gx * gx + gy * gy) + 1e-6
            lvl = math.floor(h + 0.5)
            d = abs(h - lvl) / g
            cov = line_half + 0.5 - d
            if cov <= 0.0:
                continue
            if cov > 1.0:
                cov = 1.0
            bright = major if int(lvl) % 5 == 0 else minor
            arow[i // ss] += cov * (bright - bg)
    inv = 1.0 / (ss * ss)
    for y in range(size):
        arow = acc[y]
        for x in range(size):
            v = int(bg + arow[x] * inv + 0.5)
            o = (y * size + x) * 4
            out[o] = out[o + 1] = out[o + 2] = v
            out[o + 3] = 255
    return out


# --- Steam library artwork ----------------------------------------------------
#
# The pictures Steam shows for a game added to its library: capsules (the
# library grid's portrait tile and the wide tile), the hero banner over the
# game's page and the logo drawn over the hero. Each is the launcher's own
# look: the contour pattern on near-black, a soft mint glow, the emblem, and
# the name in a stroke-drawn wordmark (no font is needed to draw it).

# Letters as polylines in a box 1 high (y down); (advance, [polyline, ...]).
def _arc(cx, cy, rx, ry, a0, a1, n=24):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


_GLYPHS = {
    "Q": (0.80, [_arc(0.38, 0.5, 0.34, 0.46, 0, 360, 48), [(0.50, 0.70), (0.78, 1.0)]]),
    "U": (0.74, [[(0.06, 0.0), (0.06, 0.62)] + _arc(0.36, 0.62, 0.30, 0.36, 180, 0) + [(0.66, 0.0)]]),
    "I": (0.28, [[(0.12, 0.0), (0.12, 1.0)]]),
    "L": (0.60, [[(0.06, 0.0), (0.06, 1.0), (0.56, 1.0)]]),
    "M": (0.90, [[(0.06, 1.0), (0.06, 0.0), (0.43, 0.62), (0.80, 0.0), (0.80, 1.0)]]),
    "A": (0.80, [[(0.02, 1.0), (0.38, 0.0), (0.74, 1.0)], [(0.15, 0.66), (0.61, 0.66)]]),
    "R": (0.70, [[(0.06, 1.0), (0.06, 0.0), (0.38, 0.0)] + _arc(0.38, 0.26, 0.26, 0.26, -90, 90)
                 + [(0.06, 0.52)], [(0.36, 0.52), (0.66, 1.0)]]),
    "C": (0.74, [_arc(0.40, 0.5, 0.34, 0.46, 45, 315, 36)]),
    "H": (0.76, [[(0.06, 0.0), (0.06, 1.0)], [(0.66, 0.0), (0.66, 1.0)], [(0.06, 0.5), (0.66, 0.5)]]),
}
_TRACK = 0.16                     # space between letters, in letter heights
_STROKE = 0.13                    # stroke width, in letter heights


def wordmark_width(text):
    return sum(_GLYPHS[c][0] for c in text) + _TRACK * (len(text) - 1)


def wordmark_scene(text, x0, y0, height, colour):
    """A scene of text with its top left corner at (x0, y0), height px high."""
    letters = []
    x = 0.0
    for c in text:
        adv, lines = _GLYPHS[c]
        segs = []
        for line in lines:
            for (ax, ay), (bx, by) in zip(line, line[1:]):
                if (ax, ay) != (bx, by):  # an arc may start where the line ended
                    segs.append((x + ax, ay, x + bx, by))
        letters.append((x - _STROKE, x + adv + _STROKE, segs))
        x += adv + _TRACK
    half = _STROKE / 2.0

    def scene(px, py):
        u, v = (px - x0) / height, (py - y0) / height
        if v < -half or v > 1.0 + half:
            return TRANSPARENT
        for lo, hi, segs in letters:
            if lo <= u <= hi:
                for ax, ay, bx, by in segs:
                    if _seg_dist(u, v, ax, ay, bx, by) <= half:
                        return (colour[0], colour[1], colour[2], 1.0)
        return TRANSPARENT
    return scene


def _tiled_pattern(w, h):
    """The contour pattern repeated over w x h, opaque."""
    tile = make_pattern(256)
    out = bytearray(w * h * 4)
    for y in range(h):
        row = tile[(y % 256) * 1024:(y % 256 + 1) * 1024]
        line = (row * (w // 256 + 1))[:w * 4]
        out[y * w * 4:(y + 1) * w * 4] = line
    return out


def _glow(img, w, h, cx, cy, radius, strength):
    """Adds a soft mint light around (cx, cy) to an opaque image."""
    r2 = radius * radius
    for y in range(h):
        dy2 = (y + 0.5 - cy) ** 2
        o = y * w * 4
        for x in range(w):
            g = strength * math.exp(-((x + 0.5 - cx) ** 2 + dy2) / r2)
            if g > 0.004:
                i = o + x * 4
                img[i] = min(255, int(img[i] + (MINT[0] * 255 - img[i]) * g + 0.5))
                img[i + 1] = min(255, int(img[i + 1] + (MINT[1] * 255 - img[i + 1]) * g + 0.5))
                img[i + 2] = min(255, int(img[i + 2] + (MINT[2] * 255 - img[i + 2]) * g + 0.5))


def _over(img, w, x0, y0, sw, sh, scene):
    """Renders scene on the sw x sh box at (x0, y0) and lays it over img."""
    def shifted(x, y):
        return scene(x + x0, y + y0)
    layer = render(sw, sh, shifted, ss=4)
    for y in range(sh):
        for x in range(sw):
            s = (y * sw + x) * 4
            a = layer[s + 3]
            if a == 0:
                continue
            d = ((y0 + y) * w + x0 + x) * 4
            if img[d + 3] == 0:
                img[d:d + 4] = layer[s:s + 4]
                continue
            f = a / 255.0
            for k in range(3):
                img[d + k] = int(img[d + k] * (1.0 - f) + layer[s + k] * f + 0.5)
            img[d + 3] = max(img[d + 3], a)


WHITE = rgb("#F2F2F2")


def _emblem_over(img, w, cx, cy, radius):
    r = int(math.ceil(radius)) + 1
    _over(img, w, int(cx) - r, int(cy) - r, 2 * r, 2 * r, emblem_scene(2 * r, cx, cy, radius))


def _wordmark_over(img, w, text, cx, top, height, colour):
    width = wordmark_width(text) * height
    x0 = cx - width / 2.0
    pad = int(_STROKE * height) + 2
    bx, by = int(x0) - pad, int(top) - pad
    _over(img, w, bx, by, int(width) + 2 * pad, int(height) + 2 * pad,
          wordmark_scene(text, x0, top, height, colour))


def make_steam_art():
    """The four pictures, as {name: (w, h, rgba)}."""
    name = "QUILLMARCH"
    art = {}

    w, h = 600, 900
    img = _tiled_pattern(w, h)
    _glow(img, w, h, 300, 330, 260, 0.22)
    _emblem_over(img, w, 300, 330, 150)
    _wordmark_over(img, w, name, 300, 590, 46, WHITE)
    art["portrait.png"] = (w, h, img)

    w, h = 920, 430
    img = _tiled_pattern(w, h)
    _glow(img, w, h, 460, 160, 220, 0.22)
    _emblem_over(img, w, 460, 160, 105)
    _wordmark_over(img, w, name, 460, 312, 52, WHITE)
    art["wide.png"] = (w, h, img)

    # The hero carries no name: Steam draws the logo over it.
    w, h = 1920, 620
    img = _tiled_pattern(w, h)
    _glow(img, w, h, 1500, 310, 520, 0.26)
    _emblem_over(img, w, 1500, 310, 200)
    art["hero.png"] = (w, h, img)

    w, h = 960, 240
    img = bytearray(w * h * 4)
    _emblem_over(img, w, 110, 120, 96)
    _wordmark_over(img, w, name, 110 + 96 + 24 + wordmark_width(name) * 80 / 2.0, 80, 80, WHITE)
    art["logo.png"] = (w, h, img)
    return art


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    dest = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "media", "assets")
    os.makedirs(dest, exist_ok=True)
    jobs = (
        ("l_emblem.png", 80, make_emblem),
        ("l_pattern.png", 256, make_pattern),
        ("icon.png", 256, make_icon),
    )
    for name, size, make in jobs:
        n = write_png(os.path.join(dest, name), size, size, make(size))
        print("%s: %d bytes" % (name, n))
    steam = os.path.join(dest, "..", "steam")
    os.makedirs(steam, exist_ok=True)
    for name, (w, h, rgba) in sorted(make_steam_art().items()):
        path = os.path.join(steam, name)
        n = write_png(path, w, h, rgba)
        if name != "logo.png":
            n = shrink_opaque_png(path) or n
        print("steam/%s: %d bytes" % (name, n))


def shrink_opaque_png(path):
    """The large opaque artwork ships in every release: 32 dithered colours
    keep these dark gradients and contour lines at a quarter of the bytes
    (Steam shows the pictures scaled, the hero under a blur). Needs
    ImageMagick and optipng (make images has them through the dependencies);
    without them the full-colour file stays. Returns the new size or 0."""
    import shutil
    import subprocess
    if not shutil.which("convert") or not shutil.which("optipng"):
        return 0
    tmp = path + ".tmp.png"
    try:
        subprocess.run(["convert", path, "-dither", "FloydSteinberg", "-colors", "32", "PNG8:" + tmp], check=True)
        subprocess.run(["optipng", "-quiet", "-o2", tmp], check=True)
        os.replace(tmp, path)
    except (OSError, subprocess.CalledProcessError):
        if os.path.exists(tmp):
            os.remove(tmp)
        return 0
    return os.path.getsize(path)


if __name__ == "__main__":
    main()
