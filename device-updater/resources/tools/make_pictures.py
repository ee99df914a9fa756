#!/usr/bin/env python3
"""Draws the updater's pictures and writes them as PNG and ICO files.

  DTQ7/pictures/device.png          the generic (49-key) keyboard, 92 x 72
  DTQ7/pictures/device-dtq7-61.png  the 61-key keyboard, 92 x 72
  DTQ7/pictures/device-dtq7-88.png  the 88-key keyboard, 92 x 72
  FirmwareUpdater/skin/pictures/Logo_YQ.png   the maker's logo, 29 x 21
  ZuvideZazovuv.ico                 the window and program icon, 11 sizes

Everything is drawn from shapes described by signed distance functions and
anti-aliased by coverage; only Python's standard library is used, so the
output is the same wherever the script runs with the same zlib.

Usage: make_pictures.py [resources folder]   (default: the folder above this script)
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Colours


def rgb(hex_text, alpha=1.0):
    h = hex_text.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


# ---------------------------------------------------------------------------
# Signed distance functions (negative inside), in the drawing's own units.


def sd_round_box(cx, cy, hx, hy, r):
    def f(x, y):
        qx = abs(x - cx) - hx + r
        qy = abs(y - cy) - hy + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        inside = min(max(qx, qy), 0.0)
        return outside + inside - r

    return f, (cx - hx, cy - hy, cx + hx, cy + hy)


def sd_box(x0, y0, x1, y1, r=0.0):
    return sd_round_box((x0 + x1) / 2.0, (y0 + y1) / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0, r)


def sd_circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def sd_ring(cx, cy, r, width):
    half = width / 2.0
    return (lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half), (
        cx - r - half, cy - r - half, cx + r + half, cy + r + half)


def sd_segment(ax, ay, bx, by, width):
    half = width / 2.0
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def f(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - half

    return f, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half)


def sd_convex(points):
    """A convex polygon given clockwise in screen coordinates (y down)."""
    edges = []
    n = len(points)
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        nx, ny = ey / length, -ex / length  # outward for clockwise order
        edges.append((ax, ay, nx, ny))

    def f(x, y):
        return max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return f, (min(xs), min(ys), max(xs), max(ys))


def sd_union(*shapes):
    fns = [s[0] for s in shapes]
    boxes = [s[1] for s in shapes]
    return (lambda x, y: min(fn(x, y) for fn in fns)), (
        min(b[0] for b in boxes), min(b[1] for b in boxes),
        max(b[2] for b in boxes), max(b[3] for b in boxes))


# ---------------------------------------------------------------------------
# Canvas: premultiplied RGBA floats, shapes composited "over" by coverage.


class Canvas:
    def __init__(self, width, height, scale=1.0):
        """`scale` is pixels per drawing unit."""
        self.width = width
        self.height = height
        self.scale = scale
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, colour, opacity=1.0):
        """Fills `shape` with a colour or a function (x, y) -> colour of
        drawing coordinates."""
        fn, (bx0, by0, bx1, by1) = shape
        s = self.scale
        x0 = max(0, int(math.floor(bx0 * s)) - 1)
        y0 = max(0, int(math.floor(by0 * s)) - 1)
        x1 = min(self.width, int(math.ceil(bx1 * s)) + 1)
        y1 = min(self.height, int(math.ceil(by1 * s)) + 1)
        constant = not callable(colour)
        for py in range(y0, y1):
            y = (py + 0.5) / s
            row = py * self.width
            for px in range(x0, x1):
                x = (px + 0.5) / s
                coverage = 0.5 - fn(x, y) * s
                if coverage <= 0.0:
                    continue
                if coverage > 1.0:
                    coverage = 1.0
                r, g, b, a = colour if constant else colour(x, y)
                a *= coverage * opacity
                if a <= 0.0:
                    continue
                d = self.px[row + px]
                keep = 1.0 - a
                d[0] = r * a + d[0] * keep
                d[1] = g * a + d[1] * keep
                d[2] = b * a + d[2] * keep
                d[3] = a + d[3] * keep

    def rgba_rows(self):
        """Straight (not premultiplied) 8-bit RGBA rows, top to bottom."""
        rows = []
        for py in range(self.height):
            row = bytearray()
            for px in range(self.width):
                r, g, b, a = self.px[py * self.width + px]
                if a <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes((
                    to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a)))
            rows.append(bytes(row))
        return rows


def to_byte(v):
    return max(0, min(255, int(round(v * 255.0))))


# ---------------------------------------------------------------------------
# File formats


def png_bytes(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)  # filter "none" on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(size, rows):
    """A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[x * 4 + 3] == 0:  # fully transparent: mask it out for old readers
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico_bytes(images):
    """`images`: list of (size, data, bits per pixel), written in that order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data, _ in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + entries + b"".join(data for _, data, _ in images)


# ---------------------------------------------------------------------------
# The keyboards

BODY = rgb("#2b3036")
BODY_EDGE = rgb("#1a1d21")
BODY_TOP = rgb("#3a4149")
WHITE_KEY = rgb("#f6f6f3")
WHITE_KEY_SHADE = rgb("#d9dcdf")
KEY_GAP = rgb("#8c939a")
BLACK_KEY = rgb("#15181b")
KNOB = rgb("#5a636c")
KNOB_MARK = rgb("#e8edf1")
DISPLAY = rgb("#6fc3ef")
PAD = rgb("#4c5660")
ACCENT = rgb("#e2c100")

# White keys of each size and the note the keybed starts on.
KEYBOARDS = {
    "device.png": (29, "C"),          # 49 keys, C to C
    "device-dtq7-61.png": (36, "C"),  # 61 keys, C to C
    "device-dtq7-88.png": (52, "A"),  # 88 keys, A to C
}
WHITE_NOTES = "CDEFGAB"
HAS_SHARP = set("CDFGA")


def draw_keyboard(white_keys, first_note):
    c = Canvas(92, 72)
    # Longer keyboards are drawn slimmer at the same width.
    depth = {29: 44.0, 36: 40.0, 52: 36.0}[white_keys]
    top = (72.0 - depth) / 2.0 - 1.0
    bottom = top + depth
    left, right = 2.0, 90.0

    # Soft shadow under the instrument, then its front edge and its top.
    for i, alpha in enumerate((0.10, 0.08, 0.06)):
        c.fill(sd_box(left + 1 - i, top + 3, right - 1 + i, bottom + 2 + i, 4 + i), rgb("#000000", alpha))
    c.fill(sd_box(left, top + 1, right, bottom, 4), BODY_EDGE)
    c.fill(sd_box(left, top, right, bottom - 2, 4),
           lambda x, y: mix(BODY_TOP, BODY, min(1.0, max(0.0, (y - top) / depth))))

    # Control strip: two knobs, a display, pads, an accent light.
    strip_mid = top + 7.5
    for kx in (9.0, 17.0):
        c.fill(sd_circle(kx, strip_mid, 3.2), KNOB)
        c.fill(sd_segment(kx, strip_mid, kx + 1.6, strip_mid - 2.2, 0.9), KNOB_MARK)
    c.fill(sd_box(25.0, strip_mid - 3.0, 45.0, strip_mid + 3.0, 1.0), DISPLAY)
    c.fill(sd_box(26.5, strip_mid - 1.0, 36.0, strip_mid - 0.2), rgb("#ffffff", 0.7))
    c.fill(sd_box(26.5, strip_mid + 0.8, 32.0, strip_mid + 1.6), rgb("#ffffff", 0.5))
    for i in range(8):
        px = 50.0 + i * 4.6
        c.fill(sd_box(px, strip_mid - 3.0, px + 3.6, strip_mid + 3.0, 0.8), PAD)
    c.fill(sd_circle(86.0, strip_mid, 1.2), ACCENT)

    # Keybed.
    kb_left, kb_right = left + 3.0, right - 3.0
    kb_top, kb_bottom = top + 14.5, bottom - 4.0
    c.fill(sd_box(kb_left - 0.5, kb_top - 0.5, kb_right + 0.5, kb_bottom + 0.5), BODY_EDGE)
    key_w = (kb_right - kb_left) / white_keys
    key_h = kb_bottom - kb_top
    c.fill(sd_box(kb_left, kb_top, kb_right, kb_bottom),
           lambda x, y: mix(WHITE_KEY, WHITE_KEY_SHADE, max(0.0, (y - kb_top) / key_h - 0.75) * 4.0))
    gap = min(0.45, key_w * 0.3)
    for i in range(1, white_keys):
        gx = kb_left + i * key_w
        c.fill(sd_box(gx - gap / 2, kb_top, gx + gap / 2, kb_bottom), KEY_GAP, 0.9)
    note = WHITE_NOTES.index(first_note)
    black_w = key_w * 0.58
    black_h = key_h * 0.62
    for i in range(white_keys - 1):
        if WHITE_NOTES[(note + i) % 7] in HAS_SHARP:
            bx = kb_left + (i + 1) * key_w
            c.fill(sd_box(bx - black_w / 2, kb_top, bx + black_w / 2, kb_top + black_h, 0.3), BLACK_KEY)
    return c


# ---------------------------------------------------------------------------
# The logo: the letters YQ in white on a dark badge.


def draw_logo():
    c = Canvas(29, 21)
    c.fill(sd_box(0.0, 0.0, 29.0, 21.0, 4.5),
           lambda x, y: mix(rgb("#3d5a75"), rgb("#2c3e50"), y / 21.0))
    stroke = 2.0
    white = rgb("#ffffff")
    # Y
    c.fill(sd_segment(5.0, 5.0, 8.5, 10.5, stroke), white)
    c.fill(sd_segment(12.0, 5.0, 8.5, 10.5, stroke), white)
    c.fill(sd_segment(8.5, 10.5, 8.5, 16.0, stroke), white)
    # Q
    c.fill(sd_ring(19.5, 10.5, 5.0, stroke), white)
    c.fill(sd_segment(20.5, 12.5, 24.5, 16.5, stroke), white)
    return c


# ---------------------------------------------------------------------------
# The icon: a keyboard under an upward arrow on a rounded tile. Drawn on a
# 1024-unit grid and scaled to each size.

ICON_SIZES_PNG = (1024, 768, 512, 256)
ICON_SIZES_DIB = (128, 96, 64, 48, 32, 24, 16)


def draw_icon(size):
    c = Canvas(size, size, size / 1024.0)
    c.fill(sd_box(64, 64, 960, 960, 180),
           lambda x, y: mix(rgb("#4a6a88"), rgb("#2c3e50"), (y - 64) / 896.0))
    # Keyboard.
    c.fill(sd_box(168, 548, 856, 848, 44), rgb("#1b2530", 0.45))
    c.fill(sd_box(160, 530, 864, 830, 44), rgb("#f4f6f8"))
    kb_left, kb_right, kb_top, kb_bottom = 204.0, 820.0, 600.0, 790.0
    c.fill(sd_box(kb_left - 8, kb_top - 8, kb_right + 8, kb_bottom + 8, 10), rgb("#2c3e50"))
    white_keys = 8
    key_w = (kb_right - kb_left) / white_keys
    for i in range(white_keys):
        x0 = kb_left + i * key_w + 6
        c.fill(sd_box(x0, kb_top, x0 + key_w - 12, kb_bottom, 8), rgb("#ffffff"))
    if size > 24:
        for i in (0, 1, 3, 4, 5):  # C D _ F G A _
            bx = kb_left + (i + 1) * key_w
            c.fill(sd_box(bx - 26, kb_top, bx + 26, kb_top + 112, 8), rgb("#1b2530"))
    # Arrow.
    green = rgb("#5bcf73")
    arrow = sd_union(
        sd_box(448, 290, 576, 470, 16),
        sd_convex([(512, 120), (712, 330), (312, 330)]),
    )
    c.fill(arrow, green)
    return c


# ---------------------------------------------------------------------------


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (path, len(data)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)

    for name, (white_keys, first_note) in KEYBOARDS.items():
        canvas = draw_keyboard(white_keys, first_note)
        write(os.path.join(root, "DTQ7", "pictures", name), png_bytes(92, 72, canvas.rgba_rows()))

    logo = draw_logo()
    write(os.path.join(root, "FirmwareUpdater", "skin", "pictures", "Logo_YQ.png"),
          png_bytes(29, 21, logo.rgba_rows()))

    images = []
    for size in ICON_SIZES_PNG:
        images.append((size, png_bytes(size, size, draw_icon(size).rgba_rows()), 32))
    for size in ICON_SIZES_DIB:
        images.append((size, dib_bytes(size, draw_icon(size).rgba_rows()), 32))
    write(os.path.join(root, "ZuvideZazovuv.ico"), ico_bytes(images))


if __name__ == "__main__":
    main()
