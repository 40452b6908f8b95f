#!/usr/bin/env python3
"""Writes the tab bar's PNG images into Resources/, each at its own size
(which the tab bar's geometry takes as points) and twice that as name@2x.png
for screens of pixel ratio 2.

Every image is drawn from a few shapes (rectangles, discs, lines) sampled
4 x 4 times a pixel, so edges are smooth at both sizes. Run it again after
changing a drawing here:

    python3 scripts/make-tab-images.py
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) floats in 0..1, not premultiplied."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes(max(0, min(255, round(v * 255))) for v in (r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def grey(v, a=1.0):
    return (v, v, v, a)


def hexcolour(text, a=1.0):
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, a)


# Shapes: functions of a point (in points) answering a colour or None.
def rect(x0, y0, x1, y1, colour):
    def clipped(x, y):
        if x0 <= x < x1 and y0 <= y < y1:
            return colour(x, y) if callable(colour) else colour
        return None

    return clipped


def vertical(top, bottom, y0, y1):
    """A colour running from top (at y0) to bottom (at y1)."""

    def colour(x, y):
        t = min(1.0, max(0.0, (y - y0) / max(1e-6, y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))

    return colour


def disc(cx, cy, r, colour):
    return lambda x, y: colour if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else None


def segment(x0, y0, x1, y1, width, colour):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def shape(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return colour if (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2 else None

    return shape


def over(top, bottom):
    a = top[3] + bottom[3] * (1 - top[3])
    if a == 0:
        return (0, 0, 0, 0)
    return tuple((top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a for i in range(3)) + (a,)


def render(width, height, shapes, scale):
    w, h = width * scale, height * scale
    rows = []
    for j in range(h):
        row = []
        for i in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) / scale
                    y = (j + (sj + 0.5) / SAMPLES) / scale
                    c = (0, 0, 0, 0)
                    for shape in shapes:
                        s = shape(x, y)
                        if s is not None:
                            c = over(s, c)
                    for k in range(3):
                        acc[k] += c[k] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            row.append((acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], a) if acc[3] > 0 else (0, 0, 0, 0))
        rows.append(row)
    return w, h, rows


H = 24.0  # the bar's height
CAP = 6   # caps are 6 points wide


def bar_background(active):
    top, bottom = (grey(0.86), grey(0.76)) if active else (grey(0.93), grey(0.88))
    line = grey(0.55 if active else 0.7)
    return 8, 24, [rect(0, 0, 8, H, vertical(top, bottom, 0, H)), rect(0, H - 1, 8, H, line)]


def tab_face(active):
    return vertical(grey(0.98), grey(0.93), 0, H) if active else vertical(grey(0.97), grey(0.95), 0, H)


def outline(active):
    return grey(0.45 if active else 0.62)


def active_cap(active, left):
    # The selected tab's side: its face, a slanted outline from the bar's
    # bottom up to its top edge, and the top edge.
    face = tab_face(active)
    line = outline(active)
    shapes = []
    if left:
        shapes.append(lambda x, y: face(x, y) if y >= 2 and x >= 1 + (H - y) / H * 3 else None)
        shapes.append(segment(1.0, H, 4.0, 2.5, 1.0, line))
        shapes.append(segment(4.0, 2.5, 6.0, 2.0, 1.0, line))
        shapes.append(rect(4.5, 1.5, 6, 2.5, line))
    else:
        shapes.append(lambda x, y: face(x, y) if y >= 2 and x <= 5 - (H - y) / H * 3 else None)
        shapes.append(segment(5.0, H, 2.0, 2.5, 1.0, line))
        shapes.append(rect(0, 1.5, 1.5, 2.5, line))
    return CAP, 24, shapes


def active_fill(active):
    return 4, 24, [rect(0, 2, 4, H, tab_face(active)), rect(0, 1.5, 4, 2.5, outline(active))]


def separator(active):
    # An inactive tab's edge: a thin line between neighbours, at x 5 to 6.
    return CAP, 24, [rect(5, 5, 6, H - 5, grey(0.55 if active else 0.7, 0.9))]


def close(active, state):
    # state: normal, rollover, pressed
    mark = grey(0.35 if active else 0.55)
    shapes = []
    if state != "normal":
        shapes.append(disc(7, 7, 6.5, grey(0.55 if state == "rollover" else 0.35)))
        mark = grey(1.0)
    shapes.append(segment(4.5, 4.5, 9.5, 9.5, 1.6, mark))
    shapes.append(segment(9.5, 4.5, 4.5, 9.5, 1.6, mark))
    return 14, 14, shapes


def alert(active, state):
    base = {"normal": "e0641e", "rollover": "f07a32", "pressed": "b44a10"}[state]
    colour = hexcolour(base, 1.0 if active else 0.75)
    return 14, 14, [
        disc(7, 7, 6.5, colour),
        segment(7, 3.5, 7, 8, 2.0, grey(1.0)),
        disc(7, 10.5, 1.1, grey(1.0)),
    ]


def lock(active):
    colour = grey(0.35 if active else 0.55)
    return 10, 12, [
        rect(1, 5, 9, 12, colour),
        lambda x, y: colour if y < 6 and 1.7 <= math.hypot(x - 5, y - 5) <= 3.2 and y <= 5 else None,
    ]


def add_button(active, state):
    shapes = []
    if state in ("rolloverbg", "rolloverbgpressed", "rolloverpressed", "pushed"):
        shapes.append(disc(12, 12, 9, grey(0.6 if "pressed" in state or state == "pushed" else 0.75, 0.8)))
    if state != "rolloverbg" and state != "rolloverbgpressed":
        mark = grey(0.3 if active else 0.5)
        shapes.append(segment(12, 7, 12, 17, 2.0, mark))
        shapes.append(segment(7, 12, 17, 12, 2.0, mark))
    return 24, 24, shapes


def chevron(active, pushed):
    mark = grey(0.1 if pushed else (0.3 if active else 0.5))
    shapes = []
    for dx in (3, 8):
        shapes.append(segment(dx, 8, dx + 3.5, 12, 1.5, mark))
        shapes.append(segment(dx + 3.5, 12, dx, 16, 1.5, mark))
    return 14, 24, shapes


def dragged_cap(left):
    face = vertical(grey(0.98), grey(0.90), 0, H)
    line = grey(0.45)
    if left:
        return CAP, 24, [
            lambda x, y: face(x, y) if 1 <= y <= H - 1 and x >= 1 + (H - y) / H * 3 else None,
            segment(1.0, H - 0.5, 4.0, 1.5, 1.0, line),
            rect(4, 1, 6, 2, line),
            rect(1, H - 1, 6, H, line),
        ]
    return CAP, 24, [
        lambda x, y: face(x, y) if 1 <= y <= H - 1 and x <= 5 - (H - y) / H * 3 else None,
        segment(5.0, H - 0.5, 2.0, 1.5, 1.0, line),
        rect(0, 1, 2, 2, line),
        rect(0, H - 1, 5, H, line),
    ]


def dragged_fill():
    face = vertical(grey(0.98), grey(0.90), 0, H)
    return 4, 24, [rect(0, 1, 4, H - 1, face), rect(0, 1, 4, 2, grey(0.45)), rect(0, H - 1, 4, H, grey(0.45))]


def images():
    out = {}
    for active, prefix in ((True, "TabViewActiveWindow"), (False, "TabViewInactiveWindow")):
        for tab, face in (("ActiveTab", "selected"), ("InactiveTab", "other")):
            for suffix, state in (("", "normal"), ("Rollover", "rollover"), ("Pressed", "pressed")):
                out[f"{prefix}{tab}Alert{suffix}"] = alert(active, state)
                out[f"{prefix}{tab}Close{suffix}"] = close(active, state)
        out[f"{prefix}ActiveTabFill"] = active_fill(active)
        out[f"{prefix}ActiveTabLeftCap"] = active_cap(active, True)
        out[f"{prefix}ActiveTabRightCap"] = active_cap(active, False)
        out[f"{prefix}ActiveTabLock"] = lock(active)
        out[f"{prefix}InactiveTabBG"] = bar_background(active)
        out[f"{prefix}InactiveTabLeftCap"] = separator(active)
        out[f"{prefix}InactiveTabRightCap"] = separator(active)
        out[f"{prefix}AddTabButton"] = add_button(active, "normal")
        out[f"{prefix}ChevronButton"] = chevron(active, False)
    out["TabViewActiveWindowAddTabButtonPushed"] = add_button(True, "pushed")
    out["TabViewActiveWindowAddTabButtonRolloverPressed"] = add_button(True, "rolloverpressed")
    out["TabViewActiveWindowAddTabButtonRollover"] = add_button(True, "rollover")
    out["TabViewActiveWindowAddTabButtonRolloverBGPressed"] = add_button(True, "rolloverbgpressed")
    out["TabViewActiveWindowAddTabButtonRolloverBG"] = add_button(True, "rolloverbg")
    out["TabViewActiveWindowAddTabButtonRolloverPlus"] = add_button(True, "plus")
    out["TabViewActiveWindowChevronButtonPushed"] = chevron(True, True)
    out["TabViewDraggedTabCenterFill"] = dragged_fill()
    out["TabViewDraggedTabLeftCap"] = dragged_cap(True)
    out["TabViewDraggedTabRightCap"] = dragged_cap(False)
    return out


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")
    made = images()
    for name, (width, height, shapes) in sorted(made.items()):
        for scale, suffix in ((1, ""), (2, "@2x")):
            w, h, rows = render(width, height, shapes, scale)
            png(os.path.join(root, name + suffix + ".png"), w, h, rows)
    print(f"{len(made)} images", file=sys.stderr)


if __name__ == "__main__":
    main()
