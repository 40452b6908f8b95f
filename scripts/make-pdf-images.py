#!/usr/bin/env python3
"""Writes the program's small PDF images (and the SVG icons of the busy
indicator) into Resources/.

Each image is one page of plain vector drawing (paths in grey or black on a
transparent page), so it scales cleanly; the toolbar templates are black so
that views can tint them. Run it again after changing a drawing here:

    python3 scripts/make-pdf-images.py
"""
import math
import os
import sys

K = 0.5522847498  # a quarter circle as one cubic curve


def num(v):
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def circle(cx, cy, r):
    k = K * r
    return " ".join([
        f"{num(cx + r)} {num(cy)} m",
        f"{num(cx + r)} {num(cy + k)} {num(cx + k)} {num(cy + r)} {num(cx)} {num(cy + r)} c",
        f"{num(cx - k)} {num(cy + r)} {num(cx - r)} {num(cy + k)} {num(cx - r)} {num(cy)} c",
        f"{num(cx - r)} {num(cy - k)} {num(cx - k)} {num(cy - r)} {num(cx)} {num(cy - r)} c",
        f"{num(cx + k)} {num(cy - r)} {num(cx + r)} {num(cy - k)} {num(cx + r)} {num(cy)} c h",
    ])


def arc(cx, cy, r, a0, a1, first=True):
    """An arc from angle a0 to a1 (degrees, counter-clockwise), in pieces of
    at most 90 degrees."""
    parts = []
    n = max(1, math.ceil(abs(a1 - a0) / 90))
    step = math.radians((a1 - a0) / n)
    a = math.radians(a0)
    if first:
        parts.append(f"{num(cx + r * math.cos(a))} {num(cy + r * math.sin(a))} m")
    k = 4 / 3 * math.tan(step / 4)
    for _ in range(n):
        b = a + step
        p0 = (cx + r * math.cos(a), cy + r * math.sin(a))
        p3 = (cx + r * math.cos(b), cy + r * math.sin(b))
        c1 = (p0[0] - k * r * math.sin(a), p0[1] + k * r * math.cos(a))
        c2 = (p3[0] + k * r * math.sin(b), p3[1] - k * r * math.cos(b))
        parts.append(" ".join(num(v) for v in (*c1, *c2, *p3)) + " c")
        a = b
    return " ".join(parts)


def poly(points, close=True):
    out = [f"{num(points[0][0])} {num(points[0][1])} m"]
    out += [f"{num(x)} {num(y)} l" for x, y in points[1:]]
    if close:
        out.append("h")
    return " ".join(out)


def rounded(x, y, w, h, r):
    return " ".join([
        f"{num(x + r)} {num(y)} m", f"{num(x + w - r)} {num(y)} l",
        arc(x + w - r, y + r, r, -90, 0, False), f"{num(x + w)} {num(y + h - r)} l",
        arc(x + w - r, y + h - r, r, 0, 90, False), f"{num(x + r)} {num(y + h)} l",
        arc(x + r, y + h - r, r, 90, 180, False), f"{num(x)} {num(y + r)} l",
        arc(x + r, y + r, r, 180, 270, False), "h",
    ])


def chevrons(gray):
    a = poly([(2, 2), (5.5, 6.5), (2, 11), (3.6, 11), (7.1, 6.5), (3.6, 2)])
    b = poly([(6, 2), (9.5, 6.5), (6, 11), (7.6, 11), (11.1, 6.5), (7.6, 2)])
    return f"{gray} g {a} f {b} f"


def clock(gray, width=1.2):
    return (f"{gray} G {num(width)} w 1 J {circle(9, 9, 6.5)} S "
            f"9 9 m 9 13.5 l 9 9 m 12 9 l S")


IMAGES = {
    "TabViewChevron.pdf": (13, 13, chevrons("0.3")),
    "TabViewChevronMouseDown.pdf": (13, 13, "0.75 g " + rounded(0, 0, 13, 13, 3) + " f " + chevrons("0.05")),
    "ToolbarStopTemplate.pdf": (18, 18, "0 G 2.2 w 1 J 4 4 m 14 14 l 14 4 m 4 14 l S"),
    "ToolbarReloadTemplate.pdf": (18, 18, None),
    "ToolbarEditTemplate.pdf": (
        18, 18, "0 g " + poly([(3, 15), (4, 11), (12.5, 2.5), (15.5, 5.5), (7, 14)]) + " f 1 g " +
        poly([(4.6, 13.4), (5, 12), (6, 13)]) + " f"),
    "ToolbarPlusTemplate.pdf": (18, 18, "0 g 7.9 3 2.2 12 re f 3 7.9 12 2.2 re f"),
    "ToolbarMinusTemplate.pdf": (18, 18, "0 g 3 7.9 12 2.2 re f"),
    "ScheduleOff.pdf": (18, 18, clock("0.6") + " 0.6 G 1.4 w 3 15 m 15 3 l S"),
    "SchedulePopup.pdf": (22, 18, clock("0.2") + " 0.2 g " + poly([(16, 8), (21, 8), (18.5, 5)]) + " f"),
    "InsetPopupButtonArrows.pdf": (
        7, 11, "0.2 g " + poly([(0, 6.5), (7, 6.5), (3.5, 11)]) + " f " + poly([(0, 4.5), (7, 4.5), (3.5, 0)]) + " f"),
    "SidebarDisclosureTriangleOpen.pdf": (9, 9, "0.45 g " + poly([(0.5, 7), (8.5, 7), (4.5, 1.5)]) + " f"),
    "SidebarDisclosureTriangleClosed.pdf": (9, 9, "0.45 g " + poly([(2, 0.5), (2, 8.5), (7.5, 4.5)]) + " f"),
    "PathTriangle.pdf": (7, 9, "0.45 g " + poly([(1, 0.5), (1, 8.5), (6.5, 4.5)]) + " f"),
    "SidebarDropStackPopup.pdf": (
        14, 14, "0.45 g " + circle(7, 7, 6.5) + " f 1 g " + poly([(4, 8.5), (10, 8.5), (7, 4.5)]) + " f"),
}


def reload_arrow():
    """An open circle running counter-clockwise, its end an arrowhead that
    points the way it runs."""
    cx = cy = 9
    r, end = 5.5, 20
    a = math.radians(end)
    tip_dir = (-math.sin(a), math.cos(a))
    normal = (math.cos(a), math.sin(a))
    e = (cx + r * math.cos(a), cy + r * math.sin(a))
    tip = (e[0] + 3 * tip_dir[0], e[1] + 3 * tip_dir[1])
    left = (e[0] + 2.8 * normal[0], e[1] + 2.8 * normal[1])
    right = (e[0] - 2.8 * normal[0], e[1] - 2.8 * normal[1])
    return "0 G 2 w 0 J " + arc(cx, cy, r, 80, 360 + end - 8) + " S 0 g " + poly([left, tip, right]) + " f"


IMAGES["ToolbarReloadTemplate.pdf"] = (18, 18, reload_arrow())


# The busy indicator: twelve frames of twelve spokes round a 16-point square,
# the darkest spoke one step further clockwise in each frame, and the error
# badge (a red disc with a white exclamation mark) in its normal, pressed and
# hovered shades. Each is written as a PDF for the view and as an SVG for
# the icon of the same frame.
def spokes(frame):
    """(grey level, inner point, outer point) of each spoke of the frame."""
    out = []
    for i in range(12):
        a = math.radians(90 - 30 * i)
        age = (frame - 1 - i) % 12  # 0 is the head of the chase
        level = 0.15 + 0.065 * age
        inner = (8 + 3.6 * math.cos(a), 8 + 3.6 * math.sin(a))
        outer = (8 + 6.6 * math.cos(a), 8 + 6.6 * math.sin(a))
        out.append((min(level, 0.86), inner, outer))
    return out


def spokes_pdf(frame):
    return "1.7 w 1 J " + " ".join(
        f"{num(g)} G {num(p[0])} {num(p[1])} m {num(q[0])} {num(q[1])} l S" for g, p, q in spokes(frame))


def spokes_svg(frame):
    return "".join(
        f"<line x1='{num(p[0])}' y1='{num(16 - p[1])}' x2='{num(q[0])}' y2='{num(16 - q[1])}' "
        f"stroke='rgb({round(g * 255)},{round(g * 255)},{round(g * 255)})' stroke-width='1.7' "
        f"stroke-linecap='round'/>" for g, p, q in spokes(frame))


ERROR_SHADES = {"": (0.86, 0.16, 0.13), "MouseDown": (0.6, 0.08, 0.06), "MouseOver": (0.95, 0.3, 0.25)}


def error_pdf(rgb):
    r, g, b = rgb
    return (f"{num(r)} {num(g)} {num(b)} rg {circle(8, 8, 7)} f 1 g 7 6.2 2 6.3 re f "
            f"{circle(8, 4, 1.15)} f")


def error_svg(rgb):
    r, g, b = (round(c * 255) for c in rgb)
    return (f"<circle cx='8' cy='8' r='7' fill='rgb({r},{g},{b})'/>"
            f"<rect x='7' y='3.5' width='2' height='6.3' fill='#fff'/><circle cx='8' cy='12' r='1.15' fill='#fff'/>")


SVGS = {}
for n in range(1, 13):
    IMAGES[f"ChasingArrows{n}.pdf"] = (16, 16, spokes_pdf(n))
    SVGS[f"ChasingArrows{n}.svg"] = spokes_svg(n)
for suffix, shade in ERROR_SHADES.items():
    IMAGES[f"ChasingArrowsError{suffix}.pdf"] = (16, 16, error_pdf(shade))
SVGS["ChasingArrowsError.svg"] = error_svg(ERROR_SHADES[""])


def pdf(pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(len(pages)))
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {len(pages)} >>".encode())
    for i, (w, h, content) in enumerate(pages):
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {w} {h}] /Contents {4 + 2 * i} 0 R "
                       f"/Resources << >> >>".encode())
        body = content.encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream")
    out = b"%PDF-1.4\n"
    offsets = []
    for n, o in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (n + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")
    for name, page in IMAGES.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(pdf([page]))
    for name, body in SVGS.items():
        with open(os.path.join(root, name), "w") as f:
            f.write("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
                    + body + "</svg>\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
