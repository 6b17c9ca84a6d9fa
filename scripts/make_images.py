#!/usr/bin/env python3
"""Draw the program's three XPM images: window icon, emblem and logo.

Run from the repository root:  python3 scripts/make_images.py

Every picture is computed from geometry and a fixed random seed, so the
output is byte-for-byte the same on every run.  After writing, each file is
parsed back and checked (size, colour count, characters per pixel, every
colour used, transparency); any mismatch stops the script with an error.
"""

import math
import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "app", "images")

# Characters allowed in pixel codes: printable ASCII without the quote and the
# backslash (they would need escaping in a C string) and without '?' (so no
# code pair can ever form a trigraph).
ALPHABET = "".join(chr(c) for c in range(0x21, 0x7F) if chr(c) not in "\"\\?")

ICON_W, ICON_H, ICON_COLOURS = 47, 43, 1746
EMBLEM_W, EMBLEM_H, EMBLEM_COLOURS = 500, 500, 77
LOGO_W, LOGO_H = 152, 74

ICON_SEED = 0x4D41564C  # "MAVL"
SUPERSAMPLE = 4


class ImageError(Exception):
    pass


def fail(message):
    sys.stderr.write("make_images.py: " + message + "\n")
    sys.exit(1)


# --------------------------------------------------------------------------
# Small geometry helpers (all coordinates in pixels, pixel centres at +0.5)
# --------------------------------------------------------------------------

def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def hex_rgb(text):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = clamp(x, x0 + r, x1 - r)
    cy = clamp(y, y0 + r, y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else clamp(((x - ax) * dx + (y - ay) * dy) / length2, 0.0, 1.0)
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py)


def polyline_dist(x, y, points):
    return min(seg_dist(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1))


# --------------------------------------------------------------------------
# XPM writing and checking
# --------------------------------------------------------------------------

def code_for(index, cpp):
    n = len(ALPHABET)
    if cpp == 1:
        return ALPHABET[index]
    return ALPHABET[index // n] + ALPHABET[index % n]


def write_xpm(path, name, width, height, palette, pixels, cpp):
    """palette: list of (code, colour text); pixels: rows of codes."""
    lines = ["/* XPM */", "static const char *const %s[] = {" % name]
    lines.append('"%d %d %d %d",' % (width, height, len(palette), cpp))
    for code, colour in palette:
        lines.append('"%s c %s",' % (code, colour))
    for i, row in enumerate(pixels):
        lines.append('"%s"%s' % ("".join(row), "," if i + 1 < len(pixels) else ""))
    lines.append("};")
    data = "\n".join(lines) + "\n"
    data.encode("ascii")  # raises on anything outside ASCII
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(data)


def check_xpm(path, name, width, height, ncolours, cpp, transparent, fixed_colours=None):
    with open(path, "r", encoding="ascii") as f:
        text = f.read()
    head = "static const char *const %s[] = {" % name
    if head not in text:
        raise ImageError("%s: missing declaration of %s" % (path, name))
    strings = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith('"'):
            end = line.rindex('"')
            strings.append(line[1:end])
    header = strings[0].split()
    if header != [str(width), str(height), str(ncolours), str(cpp)]:
        raise ImageError("%s: header %r is wrong" % (path, strings[0]))
    if len(strings) != 1 + ncolours + height:
        raise ImageError("%s: %d strings, expected %d" % (path, len(strings), 1 + ncolours + height))
    table = {}
    colours = set()
    for entry in strings[1:1 + ncolours]:
        code, rest = entry[:cpp], entry[cpp:].split()
        if len(rest) != 2 or rest[0] != "c":
            raise ImageError("%s: bad colour line %r" % (path, entry))
        if code in table:
            raise ImageError("%s: code %r defined twice" % (path, code))
        if rest[1] in colours:
            raise ImageError("%s: colour %s defined twice" % (path, rest[1]))
        table[code] = rest[1]
        colours.add(rest[1])
    has_none = "None" in colours
    if has_none != transparent:
        raise ImageError("%s: transparency is %s, expected %s" % (path, has_none, transparent))
    if fixed_colours is not None and colours != set(fixed_colours):
        raise ImageError("%s: colours %s, expected %s" % (path, sorted(colours), sorted(fixed_colours)))
    used = set()
    for row in strings[1 + ncolours:]:
        if len(row) != width * cpp:
            raise ImageError("%s: row of %d characters, expected %d" % (path, len(row), width * cpp))
        for i in range(0, len(row), cpp):
            code = row[i:i + cpp]
            if code not in table:
                raise ImageError("%s: undefined code %r" % (path, code))
            used.add(code)
    if used != set(table):
        raise ImageError("%s: %d colours never used" % (path, len(table) - len(used)))
    return os.path.getsize(path)


def palette_from_pixels(rgb_rows, cpp):
    """Codes in order of first appearance, so the output is stable."""
    index = {}
    for row in rgb_rows:
        for c in row:
            if c not in index:
                index[c] = len(index)
    palette = [(code_for(i, cpp), "#%02x%02x%02x" % c) for c, i in index.items()]
    rows = [[code_for(index[c], cpp) for c in row] for row in rgb_rows]
    return palette, rows


# --------------------------------------------------------------------------
# Window icon: a red printed-circuit board
# --------------------------------------------------------------------------

BOARD = hex_rgb("#b3161f")
BOARD_EDGE = hex_rgb("#7c0d14")
ICON_BACK = hex_rgb("#e6e1d8")
COPPER = hex_rgb("#d08a3c")
GOLD = hex_rgb("#e8b84a")
DRILL = hex_rgb("#2a1a14")
CHIP = hex_rgb("#1d1d22")
CHIP_TOP = hex_rgb("#34343c")
PIN = hex_rgb("#c9ccd1")
SILK = hex_rgb("#f2eee4")
PART_BODY = hex_rgb("#3b2a20")
CAP_BODY = hex_rgb("#c79a62")

CHIP_X0, CHIP_Y0, CHIP_X1, CHIP_Y1 = 17.0, 12.0, 30.0, 28.0
CHIP_PIN_YS = [13.5, 16.5, 19.5, 22.5, 25.5]

# Traces leave the chip's pins and run to pads near the board edge.
ICON_TRACES = [
    [(CHIP_X0 - 2, 13.5), (10.0, 13.5), (7.0, 10.5)],
    [(CHIP_X0 - 2, 16.5), (7.0, 16.5)],
    [(CHIP_X0 - 2, 19.5), (11.0, 19.5), (8.0, 22.5), (8.0, 26.0)],
    [(CHIP_X0 - 2, 22.5), (13.0, 22.5), (13.0, 30.0)],
    [(CHIP_X0 - 2, 25.5), (15.0, 25.5), (15.0, 30.0), (18.5, 33.5), (18.5, 36.5)],
    [(CHIP_X1 + 2, 13.5), (37.0, 13.5), (40.0, 10.5)],
    [(CHIP_X1 + 2, 16.5), (40.0, 16.5)],
    [(CHIP_X1 + 2, 19.5), (36.0, 19.5), (39.0, 22.5), (39.0, 26.0)],
    [(CHIP_X1 + 2, 22.5), (34.0, 22.5), (34.0, 30.0)],
    [(CHIP_X1 + 2, 25.5), (32.0, 25.5), (32.0, 30.0), (28.5, 33.5), (28.5, 36.5)],
    [(23.5, CHIP_Y0 - 1), (23.5, 7.0)],
    [(22.5, 36.5), (22.5, 33.0), (24.5, 31.0), (24.5, 33.0), (24.5, 36.5)],
]
ICON_PADS = [(7.0, 10.5), (7.0, 16.5), (8.0, 26.0), (13.0, 30.0), (40.0, 10.5),
             (40.0, 16.5), (39.0, 26.0), (34.0, 30.0), (23.5, 7.0)]
ICON_HOLES = [(5.0, 6.0), (42.0, 6.0), (5.0, 37.0), (42.0, 37.0)]
FINGER_XS = [14.0, 18.5, 23.0, 27.5, 32.0]


def icon_sample(x, y):
    """Colour of the board at one sub-pixel position, painter's order."""
    if not in_round_rect(x, y, 0.6, 1.6, 46.4, 41.4, 4.5):
        return ICON_BACK
    # Board with a darker bevel along its rim.
    edge = min(x - 0.6, 46.4 - x, y - 1.6, 41.4 - y)
    colour = mix(BOARD_EDGE, BOARD, clamp(edge / 1.6, 0.0, 1.0))

    # Silkscreen frame around the chip and two part outlines.
    if in_round_rect(x, y, CHIP_X0 - 3.2, CHIP_Y0 - 2.2, CHIP_X1 + 3.2, CHIP_Y1 + 2.2, 1.5) and \
            not in_round_rect(x, y, CHIP_X0 - 2.6, CHIP_Y0 - 1.6, CHIP_X1 + 2.6, CHIP_Y1 + 1.6, 1.0):
        colour = SILK

    for pts in ICON_TRACES:
        if polyline_dist(x, y, pts) <= 0.62:
            colour = COPPER
    for px, py in ICON_PADS:
        if in_circle(x, y, px, py, 1.7):
            colour = GOLD if not in_circle(x, y, px, py, 0.6) else DRILL

    for hx, hy in ICON_HOLES:
        if in_circle(x, y, hx, hy, 2.4):
            colour = GOLD if not in_circle(x, y, hx, hy, 1.3) else DRILL

    # Edge-connector fingers along the bottom rim.
    for fx in FINGER_XS:
        if in_round_rect(x, y, fx - 1.4, 36.0, fx + 1.4, 41.4, 0.5):
            colour = GOLD

    # Two small parts: a resistor (dark) and a capacitor (tan), silver ends.
    for (x0, y0, x1, y1, body) in ((5.0, 30.5, 11.0, 33.5, PART_BODY),
                                   (36.0, 30.5, 42.0, 33.5, CAP_BODY)):
        if in_round_rect(x, y, x0, y0, x1, y1, 0.4):
            colour = PIN if (x < x0 + 1.3 or x > x1 - 1.3) else body

    # The chip: pins first, then the package with a pin-one dot.
    for py in CHIP_PIN_YS:
        if abs(y - py) <= 0.55 and (CHIP_X0 - 2.0 <= x <= CHIP_X0 or CHIP_X1 <= x <= CHIP_X1 + 2.0):
            colour = PIN
    if in_round_rect(x, y, CHIP_X0, CHIP_Y0, CHIP_X1, CHIP_Y1, 1.0):
        top = in_round_rect(x, y, CHIP_X0 + 0.8, CHIP_Y0 + 0.8, CHIP_X1 - 0.8, CHIP_Y1 - 0.8, 0.6)
        colour = CHIP_TOP if top else CHIP
        if in_circle(x, y, CHIP_X0 + 2.6, CHIP_Y0 + 2.6, 1.0):
            colour = CHIP
    return colour


def make_icon():
    n = SUPERSAMPLE
    base = []
    for py in range(ICON_H):
        row = []
        for px in range(ICON_W):
            acc = [0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    c = icon_sample(px + (sx + 0.5) / n, py + (sy + 0.5) / n)
                    for k in range(3):
                        acc[k] += c[k]
            row.append(tuple(a / (n * n) for a in acc))
        base.append(row)

    rng = random.Random(ICON_SEED)

    # A light from the upper left and a little grain make almost every pixel
    # unique; the pixels chosen below repeat their left neighbour so the
    # number of distinct colours comes out exactly.
    total = ICON_W * ICON_H
    repeats = total - ICON_COLOURS
    candidates = [(py, px) for py in range(ICON_H) for px in range(1, ICON_W)
                  if sum(abs(base[py][px][k] - base[py][px - 1][k]) for k in range(3)) < 6.0]
    if len(candidates) < repeats:
        raise ImageError("icon: only %d flat pixels, need %d" % (len(candidates), repeats))
    repeat_set = set(rng.sample(candidates, repeats))

    used = set()
    out = []
    nudges = [(0, 0, 0)] + [(dr, dg, db) for step in range(1, 6)
                            for dr, dg, db in ((0, 0, step), (0, 0, -step), (0, step, 0),
                                               (0, -step, 0), (step, 0, 0), (-step, 0, 0),
                                               (step, step, step), (-step, -step, -step))]
    for py in range(ICON_H):
        row = []
        for px in range(ICON_W):
            if (py, px) in repeat_set:
                row.append(row[-1])
                continue
            light = 1.0 + 0.10 * (1.0 - (px / ICON_W + py / ICON_H))
            grain = [rng.uniform(-2.5, 2.5) for _ in range(3)]
            c = [clamp(int(round(base[py][px][k] * light + grain[k])), 0, 255) for k in range(3)]
            for dr, dg, db in nudges:
                cand = (clamp(c[0] + dr, 0, 255), clamp(c[1] + dg, 0, 255), clamp(c[2] + db, 0, 255))
                if cand not in used:
                    break
            else:
                raise ImageError("icon: no free colour near %r" % (c,))
            used.add(cand)
            row.append(cand)
        out.append(row)
    if len(used) != ICON_COLOURS:
        raise ImageError("icon: %d colours instead of %d" % (len(used), ICON_COLOURS))
    return out


# --------------------------------------------------------------------------
# Emblem: a round badge with a bar magnet, its field lines and a sensor chip
# --------------------------------------------------------------------------

E_GROUND = hex_rgb("#b8b8b8")
E_BORDER = hex_rgb("#f5f5f2")
E_RING = hex_rgb("#1d3557")
E_GOLD = hex_rgb("#e3b23c")
E_FACE = hex_rgb("#f4f1e8")
E_FIELD = hex_rgb("#3d7ea6")
E_NORTH = hex_rgb("#c62828")
E_SOUTH = hex_rgb("#2b4a5a")
E_CHIP = hex_rgb("#202226")
E_PIN = hex_rgb("#a7adb5")
E_MARK = hex_rgb("#ffffff")

E_CX, E_CY = 250.0, 250.0
E_R_BORDER, E_R_RING, E_R_GOLD, E_R_FACE = 236.0, 226.0, 172.0, 165.0
E_DOTS, E_DOT_RADIUS, E_DOT_R = 24, 196.0, 8.5
POLE_OFFSET = 58.0
FIELD_LEVELS = [-1.75, -1.45, -1.1, -0.75, -0.42, -0.15]
FIELD_HALF_WIDTH = 3.2
MAGNET_HW, MAGNET_HH, MAGNET_R = 78.0, 27.0, 10.0
CHIP_CX, CHIP_CY, CHIP_HW, CHIP_HH = 250.0, 128.0, 22.0, 16.0
AA_LEVELS = 16


def cover(distance_inside):
    """Antialiased coverage from a signed distance (positive inside)."""
    c = clamp(distance_inside + 0.5, 0.0, 1.0)
    return round(c * AA_LEVELS) / AA_LEVELS


def rect_sd(x, y, cx, cy, hw, hh, r):
    """Signed distance to a rounded rectangle, positive inside."""
    qx = abs(x - cx) - (hw - r)
    qy = abs(y - cy) - (hh - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return -(outside + inside - r)


def emblem_pixel(px, py):
    x, y = px + 0.5, py + 0.5
    dx, dy = x - E_CX, y - E_CY
    r = math.hypot(dx, dy)
    c = E_GROUND
    c = mix(c, E_BORDER, cover(E_R_BORDER - r))
    c = mix(c, E_RING, cover(E_R_RING - r))
    if r > E_R_GOLD - 2:
        a = math.atan2(dy, dx)
        step = 2 * math.pi / E_DOTS
        a0 = round(a / step) * step
        dd = math.hypot(x - (E_CX + E_DOT_RADIUS * math.cos(a0)), y - (E_CY + E_DOT_RADIUS * math.sin(a0)))
        c = mix(c, E_GOLD, cover(E_DOT_R - dd))
    c = mix(c, E_GOLD, cover(E_R_GOLD - r))
    face = cover(E_R_FACE - r)
    if face > 0:
        c = mix(c, E_FACE, face)
        # Field lines of two opposite poles inside the bar: each line keeps
        # psi = cos(theta_n) - cos(theta_s) constant, and |psi - k| / |grad psi|
        # is close to the distance from that line.
        nx, ny = x - (E_CX + POLE_OFFSET), dy
        sx, sy = x - (E_CX - POLE_OFFSET), dy
        rn, rs = math.hypot(nx, ny), math.hypot(sx, sy)
        if rn > 1.0 and rs > 1.0:
            psi = nx / rn - sx / rs
            gx = ny * ny / rn ** 3 - sy * sy / rs ** 3
            gy = -nx * ny / rn ** 3 + sx * sy / rs ** 3
            grad = math.hypot(gx, gy)
            if grad > 0.0:
                best = min(abs(psi - k) for k in FIELD_LEVELS) / grad
                c = mix(c, E_FIELD, min(face, cover(FIELD_HALF_WIDTH - best)))
        # Sensor chip above the magnet, sitting on a field line.
        for k in (-1, 0, 1):
            pin = rect_sd(x, y, CHIP_CX + k * 13.0, CHIP_CY + CHIP_HH + 5.0, 3.5, 8.0, 1.5)
            c = mix(c, E_PIN, cover(pin))
            pin = rect_sd(x, y, CHIP_CX + k * 13.0, CHIP_CY - CHIP_HH - 5.0, 3.5, 8.0, 1.5)
            c = mix(c, E_PIN, cover(pin))
        c = mix(c, E_CHIP, cover(rect_sd(x, y, CHIP_CX, CHIP_CY, CHIP_HW, CHIP_HH, 3.0)))
        c = mix(c, E_MARK, cover(4.0 - math.hypot(x - (CHIP_CX - 13.0), y - (CHIP_CY - 7.0))))
        # Bar magnet: north half red, south half slate, light seam between.
        body = cover(rect_sd(x, y, E_CX, E_CY, MAGNET_HW, MAGNET_HH, MAGNET_R))
        if body > 0:
            c = mix(c, E_NORTH if dx < 0 else E_SOUTH, body)
            c = mix(c, E_BORDER, min(body, cover(2.0 - abs(dx))))
    return tuple(int(round(v)) for v in c)


def make_emblem():
    pixels = [[emblem_pixel(px, py) for px in range(EMBLEM_W)] for py in range(EMBLEM_H)]
    counts = {}
    for row in pixels:
        for c in row:
            counts[c] = counts.get(c, 0) + 1
    if len(counts) < EMBLEM_COLOURS:
        raise ImageError("emblem: only %d colours drawn, need %d" % (len(counts), EMBLEM_COLOURS))
    # Keep the most frequent colours (flat areas and the common edge blends)
    # and map the rare blends onto their nearest kept colour.
    ranked = sorted(counts, key=lambda c: (-counts[c], c))
    keep = ranked[:EMBLEM_COLOURS]
    nearest = {}
    for c in ranked:
        nearest[c] = min(keep, key=lambda k: (sum((k[i] - c[i]) ** 2 for i in range(3)), k))
    return [[nearest[c] for c in row] for row in pixels]


# --------------------------------------------------------------------------
# Logo: "MAVLIT" in block letters over a red rule and "INSTRUMENTS"
# --------------------------------------------------------------------------

GLYPHS = {
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "N": ["#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
}
GLYPH_W, GLYPH_H = 5, 7

L_NONE, L_BLACK, L_RED = ".", "#", "+"
LOGO_PALETTE = [(L_NONE, "None"), (L_BLACK, "#000000"), (L_RED, "#ff0000")]


def draw_text(canvas, text, x0, y0, scale, gap, ink_for):
    x = x0
    for i, ch in enumerate(text):
        glyph = GLYPHS[ch]
        ink = ink_for(i)
        for gy in range(GLYPH_H):
            for gx in range(GLYPH_W):
                if glyph[gy][gx] == "#":
                    for yy in range(scale):
                        for xx in range(scale):
                            canvas[y0 + gy * scale + yy][x + gx * scale + xx] = ink
        x += GLYPH_W * scale + gap
    return x - gap


def text_width(text, scale, gap):
    return len(text) * GLYPH_W * scale + (len(text) - 1) * gap


def make_logo():
    canvas = [[L_NONE] * LOGO_W for _ in range(LOGO_H)]
    big, big_scale, big_gap = "MAVLIT", 4, 4
    small, small_scale, small_gap = "INSTRUMENTS", 2, 2
    big_x = (LOGO_W - text_width(big, big_scale, big_gap)) // 2
    big_y = 6
    # First half black, second half red.
    draw_text(canvas, big, big_x, big_y, big_scale, big_gap,
              lambda i: L_BLACK if i < len(big) // 2 else L_RED)
    # A red rule with a black block on its left, under the name.
    rule_y = big_y + GLYPH_H * big_scale + 5
    rule_x0, rule_x1 = big_x, big_x + text_width(big, big_scale, big_gap)
    for yy in range(rule_y, rule_y + 4):
        for xx in range(rule_x0, rule_x1):
            canvas[yy][xx] = L_BLACK if xx < rule_x0 + 28 else L_RED
    small_x = (LOGO_W - text_width(small, small_scale, small_gap)) // 2
    small_y = rule_y + 4 + 6
    draw_text(canvas, small, small_x, small_y, small_scale, small_gap, lambda i: L_BLACK)
    if small_y + GLYPH_H * small_scale > LOGO_H:
        raise ImageError("logo: text does not fit")
    return canvas


# --------------------------------------------------------------------------

def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    try:
        icon_path = os.path.join(OUT_DIR, "window_icon.xpm")
        palette, rows = palette_from_pixels(make_icon(), 2)
        write_xpm(icon_path, "window_icon_xpm", ICON_W, ICON_H, palette, rows, 2)

        emblem_path = os.path.join(OUT_DIR, "emblem.xpm")
        palette, rows = palette_from_pixels(make_emblem(), 2)
        write_xpm(emblem_path, "emblem_xpm", EMBLEM_W, EMBLEM_H, palette, rows, 2)

        logo_path = os.path.join(OUT_DIR, "logo.xpm")
        write_xpm(logo_path, "logo_xpm", LOGO_W, LOGO_H, LOGO_PALETTE, make_logo(), 1)

        sizes = [
            ("window_icon.xpm", check_xpm(icon_path, "window_icon_xpm", ICON_W, ICON_H,
                                          ICON_COLOURS, 2, False)),
            ("emblem.xpm", check_xpm(emblem_path, "emblem_xpm", EMBLEM_W, EMBLEM_H,
                                     EMBLEM_COLOURS, 2, False)),
            ("logo.xpm", check_xpm(logo_path, "logo_xpm", LOGO_W, LOGO_H, 3, 1, True,
                                   fixed_colours=["None", "#000000", "#ff0000"])),
        ]
    except ImageError as e:
        fail(str(e))
    for name, size in sizes:
        print("%-16s %8d bytes" % (name, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
