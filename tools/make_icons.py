#!/usr/bin/env python3
"""Draws every icon of the two shell extensions and writes them as .ico files.

The overlay badges of ShellOverlayExt (res/done.ico, res/ro.ico, res/rw.ico)
and the menu pictures of ShellMenuExt (res/menu_*.ico) are drawn here from
geometry, so the pictures can be changed in one place and the build needs no
image tools: the generated files are kept in the tree beside the .rc files.

Each picture is described as signed-distance shapes in a unit square and
rendered at every size with analytic anti-aliasing, premultiplied "over"
compositing and straight alpha in the output. Sizes below 256 are stored as
32-bit BMP entries (with the AND mask the format asks for), the images of
64 pixels and more as PNG, which Windows Vista and later read at any size:
as BMP the 64, 128 and 256-pixel images alone would be some 80 KB of each
icon, and the DLLs carry seven of them. Standard library only.

Usage:
  python3 tools/make_icons.py             write the .ico files into the tree
  python3 tools/make_icons.py --preview D also write D/<name>_<size>.png and a
                                          contact sheet D/<name>.png per icon
  python3 tools/make_icons.py --types D   write file-type icons (txt.ico,
                                          pdf.ico, zip.ico) into D, for the
                                          tour's Wine prefix, whose stock
                                          icons have none for these types
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Overlay badges are drawn over the item's icon at the same size, so the
# badge sits in the lower-left corner and the rest stays transparent.
OVERLAY_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
MENU_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)

# ---------------------------------------------------------------------------
# Geometry: signed distances in the unit square (y grows downwards).


def d_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def d_ring(x, y, cx, cy, r, half_width):
    return abs(math.hypot(x - cx, y - cy) - r) - half_width


def d_segment(x, y, ax, ay, bx, by, half_width):
    """Capsule: a line from a to b with round ends."""
    px, py = x - ax, y - ay
    vx, vy = bx - ax, by - ay
    ll = vx * vx + vy * vy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, (px * vx + py * vy) / ll))
    return math.hypot(px - vx * t, py - vy * t) - half_width


def d_polyline(x, y, points, half_width):
    return min(d_segment(x, y, a[0], a[1], b[0], b[1], half_width)
               for a, b in zip(points, points[1:]))


def d_arc(x, y, cx, cy, r, start, sweep, half_width):
    """Stroke along a circle from angle `start` through `sweep` radians
    (clockwise on screen), with flat ends."""
    dx, dy = x - cx, y - cy
    ang = math.atan2(dy, dx)
    rel = (ang - start) % (2 * math.pi)
    if rel <= sweep:
        return abs(math.hypot(dx, dy) - r) - half_width
    # Outside the angular range: distance to the flat end caps.
    best = 1e9
    for a in (start, start + sweep):
        ex, ey = math.cos(a), math.sin(a)
        # Cap is the segment across the stroke at angle a.
        best = min(best, d_segment(x, y,
                                   cx + ex * (r - half_width), cy + ey * (r - half_width),
                                   cx + ex * (r + half_width), cy + ey * (r + half_width),
                                   0.0))
    return best


def d_triangle(x, y, a, b, c):
    """Exact signed distance to a triangle (negative inside)."""
    pts = (a, b, c)
    best = 1e9
    inside = True
    sign0 = None
    for i in range(3):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % 3]
        ex, ey = x1 - x0, y1 - y0
        wx, wy = x - x0, y - y0
        ll = ex * ex + ey * ey
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / ll))
        best = min(best, math.hypot(wx - ex * t, wy - ey * t))
        cross = ex * wy - ey * wx
        s = cross >= 0
        if sign0 is None:
            sign0 = s
        elif s != sign0:
            inside = False
    return -best if inside else best


def d_box(x, y, cx, cy, hw, hh, angle, radius=0.0):
    """Rounded rectangle centred at (cx, cy), half sizes hw, hh, rotated."""
    ca, sa = math.cos(-angle), math.sin(-angle)
    dx, dy = x - cx, y - cy
    lx, ly = dx * ca - dy * sa, dx * sa + dy * ca
    qx, qy = abs(lx) - hw + radius, abs(ly) - hh + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def rotate(px, py, cx, cy, angle):
    ca, sa = math.cos(angle), math.sin(angle)
    dx, dy = px - cx, py - cy
    return (cx + dx * ca - dy * sa, cy + dx * sa + dy * ca)


# ---------------------------------------------------------------------------
# Pictures: each is a list of layers (distance function, RGBA colour),
# painted back to front.

GREEN = (46, 160, 67, 255)
GREEN_DARK = (25, 110, 45, 255)
BLUE = (28, 116, 214, 255)
BLUE_DARK = (16, 78, 152, 255)
WHITE = (255, 255, 255, 255)
DARK = (46, 52, 60, 255)
DARK_GREY = (88, 92, 98, 255)
RED = (214, 40, 40, 255)
ORANGE = (236, 130, 20, 255)
SHADOW = (0, 0, 0, 70)


def sync_arrows(cx, cy, r, half_width, head):
    """Two arrows chasing each other round a circle: the sync sign.
    Returns a distance function."""
    sweep = math.radians(125)
    arcs = []
    for start in (math.radians(200), math.radians(20)):
        arcs.append((start, sweep))

    def f(x, y):
        d = 1e9
        for start, sw in arcs:
            # Leave room at the tip for the arrowhead.
            d = min(d, d_arc(x, y, cx, cy, r, start, sw - 0.25, half_width))
            end = start + sw - 0.3
            tx, ty = cx + math.cos(end) * r, cy + math.sin(end) * r
            # Tangent direction (clockwise) at the end.
            gx, gy = -math.sin(end), math.cos(end)
            nx, ny = math.cos(end), math.sin(end)
            tip = (tx + gx * head * 1.1, ty + gy * head * 1.1)
            left = (tx + nx * head, ty + ny * head)
            right = (tx - nx * head, ty - ny * head)
            d = min(d, d_triangle(x, y, tip, left, right))
        return d
    return f


def overlay_badge_layers(fill, rim):
    """Disc in the lower-left corner with a white rim and a soft shadow."""
    cx, cy, r = 0.30, 0.70, 0.27
    return cx, cy, r, [
        (lambda x, y: d_circle(x, y, cx + 0.012, cy + 0.018, r + 0.02), SHADOW),
        (lambda x, y: d_circle(x, y, cx, cy, r + 0.03), WHITE),
        (lambda x, y: d_circle(x, y, cx, cy, r), rim),
        (lambda x, y: d_circle(x, y, cx, cy, r - 0.025), fill),
    ]


def picture_done():
    cx, cy, r, layers = overlay_badge_layers(GREEN, GREEN_DARK)
    check = [(cx - 0.14, cy + 0.005), (cx - 0.045, cy + 0.10), (cx + 0.145, cy - 0.11)]
    layers.append((lambda x, y: d_polyline(x, y, check, 0.042), WHITE))
    return layers


def picture_rw():
    cx, cy, r, layers = overlay_badge_layers(BLUE, BLUE_DARK)
    layers.append((sync_arrows(cx, cy, r * 0.58, 0.034, 0.075), WHITE))
    return layers


def picture_ro():
    cx, cy, r, layers = overlay_badge_layers(BLUE, BLUE_DARK)
    layers.append((sync_arrows(cx, cy, r * 0.58, 0.034, 0.075), WHITE))
    # A small pencil on the badge's upper right, crossed out: the folder can
    # be synced but not written to.
    px, py, ang = cx + 0.20, cy - 0.20, math.radians(-45)
    body_len, body_w = 0.16, 0.05

    def pencil(x, y):
        body = d_box(x, y, px, py, body_len, body_w, ang, 0.012)
        tx, ty = rotate(px - body_len - 0.07, py, px, py, ang)
        ax, ay = rotate(px - body_len, py - body_w, px, py, ang)
        bx, by = rotate(px - body_len, py + body_w, px, py, ang)
        return min(body, d_triangle(x, y, (tx, ty), (ax, ay), (bx, by)))

    layers.append((lambda x, y: pencil(x, y) - 0.03, WHITE))
    layers.append((pencil, ORANGE))
    bar = ((px - 0.17, py - 0.17), (px + 0.17, py + 0.17))
    layers.append((lambda x, y: d_segment(x, y, *bar[0], *bar[1], 0.055), WHITE))
    layers.append((lambda x, y: d_segment(x, y, *bar[0], *bar[1], 0.03), RED))
    return layers


def ring_with(colour, inner):
    """Menu pictures: a ring with a mark inside, filling the square."""
    layers = [
        (lambda x, y: d_ring(x, y, 0.5, 0.5, 0.40, 0.075), colour),
    ]
    layers.extend((f, colour) for f in inner)
    return layers


def cross(half_width):
    a, b = 0.5 - 0.17, 0.5 + 0.17
    return [
        lambda x, y: d_segment(x, y, a, a, b, b, half_width),
        lambda x, y: d_segment(x, y, a, b, b, a, half_width),
    ]


def picture_menu_sync():
    return [
        (lambda x, y: d_circle(x, y, 0.5, 0.5, 0.47), DARK),
        (sync_arrows(0.5, 0.5, 0.27, 0.065, 0.13), WHITE),
    ]


def picture_menu_remove():
    return ring_with(DARK_GREY, cross(0.075))


def picture_menu_destroy():
    return ring_with(RED, cross(0.075))


def picture_menu_stop():
    return ring_with(DARK_GREY, [
        lambda x, y: d_box(x, y, 0.41, 0.5, 0.045, 0.17, 0.0, 0.02),
        lambda x, y: d_box(x, y, 0.59, 0.5, 0.045, 0.17, 0.0, 0.02),
    ])


# File-type pictures for the tour: a page with a folded corner and a mark
# of its type, so that the faded type icon of each placeholder differs as it
# does on a desktop with applications installed.
PAGE_RIM = (150, 156, 164, 255)
PAGE = (250, 251, 252, 255)
TEXT_GREY = (140, 146, 154, 255)
GOLD = (222, 170, 40, 255)
GOLD_DARK = (150, 105, 20, 255)
TYPE_SIZES = (16, 32, 48, 256)


def page_layers():
    def page(x, y):
        body = d_box(x, y, 0.5, 0.5, 0.34, 0.44, 0.0, 0.03)
        # The folded corner cut off the upper right.
        return max(body, -((0.84 - x) + (y - 0.06) - 0.20))
    corner = ((0.64, 0.06), (0.84, 0.26), (0.64, 0.26))
    return [
        (lambda x, y: page(x, y) - 0.025, PAGE_RIM),
        (page, PAGE),
        (lambda x, y: d_triangle(x, y, *corner), PAGE_RIM),
    ]


def picture_type_txt():
    layers = page_layers()
    for k in range(6):
        y0 = 0.36 + k * 0.085
        right = 0.72 if k % 3 != 2 else 0.56
        layers.append((lambda x, y, y0=y0, right=right:
                       d_segment(x, y, 0.28, y0, right, y0, 0.018), TEXT_GREY))
    return layers


def picture_type_pdf():
    layers = page_layers()
    layers.append((lambda x, y: d_box(x, y, 0.5, 0.74, 0.315, 0.13, 0.0, 0.0), RED))
    for k in range(3):
        y0 = 0.30 + k * 0.09
        layers.append((lambda x, y, y0=y0: d_segment(x, y, 0.28, y0, 0.60, y0, 0.018), TEXT_GREY))
    return layers


def picture_type_zip():
    layers = page_layers()
    layers.append((lambda x, y: d_box(x, y, 0.5, 0.5, 0.07, 0.44, 0.0, 0.0), GOLD))
    for k in range(7):
        y0 = 0.12 + k * 0.085
        dx = -0.035 if k % 2 else 0.035
        layers.append((lambda x, y, y0=y0, dx=dx:
                       d_box(x, y, 0.5 + dx, y0, 0.035, 0.022, 0.0, 0.0), GOLD_DARK))
    layers.append((lambda x, y: d_box(x, y, 0.5, 0.80, 0.06, 0.08, 0.0, 0.02), GOLD_DARK))
    return layers


TYPE_ICONS = [
    ("txt.ico", picture_type_txt),
    ("pdf.ico", picture_type_pdf),
    ("zip.ico", picture_type_zip),
]

ICONS = [
    # (file relative to the tree, picture, sizes)
    ("overlayext/res/done.ico", picture_done, OVERLAY_SIZES),
    ("overlayext/res/ro.ico", picture_ro, OVERLAY_SIZES),
    ("overlayext/res/rw.ico", picture_rw, OVERLAY_SIZES),
    ("menuext/res/menu_sync.ico", picture_menu_sync, MENU_SIZES),
    ("menuext/res/menu_remove.ico", picture_menu_remove, MENU_SIZES),
    ("menuext/res/menu_destroy.ico", picture_menu_destroy, MENU_SIZES),
    ("menuext/res/menu_stop.ico", picture_menu_stop, MENU_SIZES),
]

# ---------------------------------------------------------------------------
# Rendering


def render(layers, size):
    """Returns rows of straight-alpha (r, g, b, a) bytes, top row first."""
    px = 1.0 / size
    # Coverage ramps over one pixel across the edge.
    rows = []
    for j in range(size):
        y = (j + 0.5) * px
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * px
            # Premultiplied accumulator.
            ar = ag = ab = aa = 0.0
            for f, (cr, cg, cb, ca) in layers:
                d = f(x, y)
                cov = 0.5 - d / px
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                a = cov * ca / 255.0
                ar = cr * a + ar * (1 - a)
                ag = cg * a + ag * (1 - a)
                ab = cb * a + ab * (1 - a)
                aa = a + aa * (1 - a)
            if aa <= 0.0:
                row += b"\0\0\0\0"
            else:
                row += bytes((min(255, round(ar / aa)), min(255, round(ag / aa)),
                              min(255, round(ab / aa)), min(255, round(aa * 255))))
        rows.append(bytes(row))
    return rows


# ---------------------------------------------------------------------------
# File formats


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_entry_bytes(rows, size):
    """The DIB of an icon image: header with doubled height, BGRA pixels
    bottom-up, then the 1-bit AND mask (set where fully transparent)."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for r in reversed(rows):
        for i in range(size):
            cr, cg, cb, ca = r[4 * i:4 * i + 4]
            pixels += bytes((cb, cg, cr, ca))
        bits = bytearray(mask_stride)
        for i in range(size):
            if r[4 * i + 3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


# Images of this size and larger are stored as PNG.
PNG_FROM_SIZE = 64


def ico_bytes(images):
    """images: list of (size, rows). Large images go in as PNG."""
    entries = []
    blobs = []
    offset = 6 + 16 * len(images)
    for size, rows in images:
        blob = png_bytes(rows, size) if size >= PNG_FROM_SIZE else bmp_entry_bytes(rows, size)
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def contact_sheet(images):
    """All sizes side by side on a checkerboard, for a quick look."""
    gap = 8
    width = sum(s for s, _ in images) + gap * (len(images) + 1)
    height = max(s for s, _ in images) + 2 * gap
    canvas = []
    for j in range(height):
        row = bytearray()
        for i in range(width):
            light = ((i // 8) + (j // 8)) % 2 == 0
            v = 235 if light else 200
            row += bytes((v, v, v, 255))
        canvas.append(row)
    x0 = gap
    for size, rows in images:
        y0 = height - gap - size
        for j, r in enumerate(rows):
            for i in range(size):
                cr, cg, cb, ca = r[4 * i:4 * i + 4]
                if ca == 0:
                    continue
                o = 4 * (x0 + i)
                dst = canvas[y0 + j]
                a = ca / 255.0
                for k, c in enumerate((cr, cg, cb)):
                    dst[o + k] = round(c * a + dst[o + k] * (1 - a))
        x0 += size + gap
    return png_bytes([bytes(r) for r in canvas], width) if width == height else \
        _png_rect(canvas, width, height)


def _png_rect(canvas, width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(r) for r in canvas)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def write_type_icons(folder):
    os.makedirs(folder, exist_ok=True)
    for name, picture in TYPE_ICONS:
        layers = picture()
        images = [(s, render(layers, s)) for s in TYPE_SIZES]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(ico_bytes(images))
    return 0


def main(argv):
    preview = None
    if len(argv) == 2 and argv[0] == "--types":
        return write_type_icons(argv[1])
    if len(argv) >= 2 and argv[0] == "--preview":
        preview = argv[1]
        os.makedirs(preview, exist_ok=True)
    elif argv:
        sys.stderr.write(__doc__)
        return 2
    for rel, picture, sizes in ICONS:
        layers = picture()
        images = [(s, render(layers, s)) for s in sizes]
        path = os.path.join(ROOT, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(ico_bytes(images))
        print("wrote", rel)
        if preview:
            name = os.path.splitext(os.path.basename(rel))[0]
            for s, rows in images:
                with open(os.path.join(preview, "%s_%d.png" % (name, s)), "wb") as f:
                    f.write(png_bytes(rows, s))
            with open(os.path.join(preview, name + ".png"), "wb") as f:
                f.write(contact_sheet(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
