#!/usr/bin/python3
"""Draws the badge's stored pictures as PNG sources in assets/images/.

Run by hand after changing a picture:  /usr/bin/python3 tools/draw_images.py [OUT_DIR]
Needs Debian's python3-pil and the DejaVu fonts of fonts-dejavu-core. The build does not run this
script: tools/gen_images.py converts the committed PNGs into the firmware's pixel arrays.

Every picture is written as an 8-bit RGB PNG whose colours are all exact RGB 5-6-5 colours (each
channel a 5- or 6-bit level widened by bit replication), so the PNG shows exactly what the LCD
shows. Colour gradients are ordered-dithered to the 5-6-5 levels; the clock face pictures use two
colours only, the face colour 0x2DDE and black.
"""
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_SANS = "DejaVuSans.ttf"
FONT_BOLD = "DejaVuSans-Bold.ttf"
FONT_BOLD_OBLIQUE = "DejaVuSans-BoldOblique.ttf"
FONT_SERIF_BOLD_ITALIC = "DejaVuSerif-BoldItalic.ttf"

SCREEN_W, SCREEN_H = 128, 160
SS = 4  # supersampling factor of the full-colour pictures


# ---------------------------------------------------------------------------------------------
# Colours


def rgb565(value):
    """The 8-bit RGB colour that the LCD shows for an RGB 5-6-5 value."""
    r, g, b = (value >> 11) & 0x1F, (value >> 5) & 0x3F, value & 0x1F
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def snap(rgb):
    """Nearest colour that the LCD can show (each channel rounded to its 5- or 6-bit level)."""
    r, g, b = rgb[:3]
    return rgb565((((r * 31 + 127) // 255) << 11) | (((g * 63 + 127) // 255) << 5)
                  | ((b * 31 + 127) // 255))


def hexrgb(text):
    return snap(tuple(int(text[i:i + 2], 16) for i in (1, 3, 5)))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def gradient_at(stops, t):
    """Colour at t (0..1) of a gradient through (t, colour) stops."""
    for i in range(len(stops) - 1):
        if t <= stops[i + 1][0]:
            u = (t - stops[i][0]) / max(1e-9, stops[i + 1][0] - stops[i][0])
            return mix(stops[i][1], stops[i + 1][1], min(1.0, max(0.0, u)))
    return stops[-1][1]


FACE = rgb565(0x2DDE)  # clock face strokes
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

# Maker's colours
NAVY = hexrgb("#16305E")
TEAL = FACE
SLATE = hexrgb("#5A6B80")

BAYER4 = ((0, 8, 2, 10), (12, 4, 14, 6), (3, 11, 1, 9), (15, 7, 13, 5))


def to_lcd(img):
    """Ordered dither of an RGB picture to the 5-6-5 levels; exact 5-6-5 colours stay as they are.
    """
    img = img.convert("RGB")
    px = img.load()
    out = Image.new("RGB", img.size)
    po = out.load()
    for y in range(img.height):
        for x in range(img.width):
            t = (BAYER4[y & 3][x & 3] + 0.5) / 16.0 - 0.5
            r, g, b = px[x, y]
            r5 = min(31, max(0, math.floor(r * 31 / 255 + t + 0.5)))
            g6 = min(63, max(0, math.floor(g * 63 / 255 + t + 0.5)))
            b5 = min(31, max(0, math.floor(b * 31 / 255 + t + 0.5)))
            po[x, y] = rgb565((r5 << 11) | (g6 << 5) | b5)
    return out


# ---------------------------------------------------------------------------------------------
# Supersampled drawing in screen coordinates


def font(name, size):
    path = os.path.join(FONT_DIR, name)
    if not os.path.exists(path):
        sys.exit(f"{path} is missing: install Debian's fonts-dejavu-core")
    return ImageFont.truetype(path, size)


class Canvas:
    """A picture of w x h screen pixels drawn at SS times the resolution."""

    def __init__(self, w=SCREEN_W, h=SCREEN_H, background=BLACK):
        self.w, self.h = w, h
        self.img = Image.new("RGB", (w * SS, h * SS), background)
        self.d = ImageDraw.Draw(self.img)

    @staticmethod
    def _pts(points):
        return [(x * SS, y * SS) for x, y in points]

    @staticmethod
    def _box(box):
        return [v * SS for v in box]

    def polygon(self, points, fill):
        self.d.polygon(self._pts(points), fill=fill)

    def rect(self, box, fill, radius=0):
        if radius:
            self.d.rounded_rectangle(self._box(box), radius * SS, fill=fill)
        else:
            self.d.rectangle(self._box(box), fill=fill)

    def circle(self, cx, cy, r, fill=None, outline=None, width=1):
        self.d.ellipse(self._box((cx - r, cy - r, cx + r, cy + r)), fill=fill, outline=outline,
                       width=round(width * SS))

    def ellipse(self, box, fill):
        self.d.ellipse(self._box(box), fill=fill)

    def line(self, points, fill, width=1, round_caps=False):
        pts = self._pts(points)
        self.d.line(pts, fill=fill, width=round(width * SS), joint="curve")
        if round_caps:
            r = width * SS / 2
            for x, y in (pts[0], pts[-1]):
                self.d.ellipse((x - r, y - r, x + r, y + r), fill=fill)

    def pieslice(self, box, start, end, fill):
        self.d.pieslice(self._box(box), start, end, fill=fill)

    def vgradient(self, y0, y1, stops, x0=0, x1=None):
        """Vertical gradient through (t, colour) stops between rows y0 and y1."""
        x1 = self.w if x1 is None else x1
        for yy in range(round(y0 * SS), round(y1 * SS)):
            t = (yy - y0 * SS) / max(1, (y1 - y0) * SS - 1)
            self.d.line([(x0 * SS, yy), (x1 * SS - 1, yy)], fill=gradient_at(stops, t))

    def text(self, xy, text, face, size, fill, anchor="la", spacing=0.0):
        """Text at screen position xy; spacing adds extra pixels between letters."""
        f = font(face, round(size * SS))
        if not spacing:
            self.d.text((xy[0] * SS, xy[1] * SS), text, font=f, fill=fill, anchor=anchor)
            return
        widths = [f.getlength(ch) + spacing * SS for ch in text]
        total = sum(widths) - spacing * SS
        x = xy[0] * SS - {"l": 0, "m": total / 2, "r": total}[anchor[0]]
        for ch, wd in zip(text, widths):
            self.d.text((x, xy[1] * SS), ch, font=f, fill=fill, anchor="l" + anchor[1])
            x += wd

    def done(self):
        return to_lcd(self.img.resize((self.w, self.h), Image.LANCZOS))


# ---------------------------------------------------------------------------------------------
# Clock face: a rounded stroke design drawn from centre lines, two colours only


def fillet(points, radius, closed=False, steps=10):
    """The polyline with each corner replaced by a curve of the given radius."""
    pts = list(points) + ([points[0], points[1]] if closed else [])
    out = [] if closed else [pts[0]]
    for i in range(1, len(pts) - 1):
        p0, p1, p2 = pts[i - 1], pts[i], pts[i + 1]
        d1 = (p0[0] - p1[0], p0[1] - p1[1])
        d2 = (p2[0] - p1[0], p2[1] - p1[1])
        l1, l2 = math.hypot(*d1), math.hypot(*d2)
        r = min(radius, l1 / 2, l2 / 2)
        a = (p1[0] + d1[0] / l1 * r, p1[1] + d1[1] / l1 * r)
        b = (p1[0] + d2[0] / l2 * r, p1[1] + d2[1] / l2 * r)
        for k in range(steps + 1):
            t = k / steps
            out.append(((1 - t) ** 2 * a[0] + 2 * (1 - t) * t * p1[0] + t * t * b[0],
                        (1 - t) ** 2 * a[1] + 2 * (1 - t) * t * p1[1] + t * t * b[1]))
    out.append(out[0] if closed else pts[-1])
    return out


def skeleton(ch, w, h):
    """Centre lines of a character in a w x h box: ('open' | 'loop', points) or ('dot', x, y)."""
    m = h / 2
    cx = w / 2
    one = round(cx + w * 0.06)  # stem of the 1 on a whole pixel
    shapes = {
        "0": [("loop", [(0, 0), (w, 0), (w, h), (0, h)])],
        "1": [("open", [(one - w * 0.28, h * 0.15), (one, 0), (one, h)])],
        "2": [("open", [(0, 0), (w, 0), (w, m), (0, m), (0, h), (w, h)])],
        "3": [("open", [(0, 0), (w, 0), (w, h), (0, h)]), ("open", [(w * 0.3, m), (w, m)])],
        "4": [("open", [(0, 0), (0, m), (w, m)]), ("open", [(w, 0), (w, h)])],
        "5": [("open", [(w, 0), (0, 0), (0, m), (w, m), (w, h), (0, h)])],
        "6": [("open", [(w, 0), (0, 0), (0, h), (w, h), (w, m), (0, m)])],
        "7": [("open", [(0, 0), (w, 0), (w, h)])],
        "8": [("loop", [(0, 0), (w, 0), (w, h), (0, h)]), ("open", [(0, m), (w, m)])],
        "9": [("open", [(w, m), (0, m), (0, 0), (w, 0), (w, h), (0, h)])],
        "/": [("open", [(w * 0.9, 0), (w * 0.1, h)])],
        ":": [("dot", cx, h * 0.3), ("dot", cx, h * 0.72)],
        ".": [("dot", cx, h)],
        "A": [("open", [(0, h), (0, 0), (w, 0), (w, h)]), ("open", [(0, m), (w, m)])],
        "D": [("loop", [(0, 0), (w * 0.55, 0), (w, h * 0.3), (w, h * 0.7), (w * 0.55, h), (0, h)])],
        "E": [("open", [(w, 0), (0, 0), (0, h), (w, h)]), ("open", [(0, m), (w * 0.8, m)])],
        "F": [("open", [(w, 0), (0, 0), (0, h)]), ("open", [(0, m), (w * 0.8, m)])],
        "H": [("open", [(0, 0), (0, h)]), ("open", [(w, 0), (w, h)]), ("open", [(0, m), (w, m)])],
        "I": [("open", [(cx, 0), (cx, h)]), ("open", [(cx - w * 0.35, 0), (cx + w * 0.35, 0)]),
              ("open", [(cx - w * 0.35, h), (cx + w * 0.35, h)])],
        "M": [("open", [(0, h), (0, 0), (cx, m), (w, 0), (w, h)])],
        "N": [("open", [(0, h), (0, 0), (w, h), (w, 0)])],
        "O": [("loop", [(0, 0), (w, 0), (w, h), (0, h)])],
        "R": [("open", [(0, h), (0, 0), (w, 0), (w, m), (0, m)]),
              ("open", [(w * 0.45, m), (w, h)])],
        "S": [("open", [(w, 0), (0, 0), (0, m), (w, m), (w, h), (0, h)])],
        "T": [("open", [(0, 0), (w, 0)]), ("open", [(cx, 0), (cx, h)])],
        "U": [("open", [(0, 0), (0, h), (w, h), (w, 0)])],
        "W": [("open", [(0, 0), (0, h), (w, h), (w, 0)]), ("open", [(cx, h * 0.3), (cx, h)])],
    }
    return shapes[ch]


def stroke_text(text, cell_w, cell_h, box, stroke, radius, pitch=None):
    """Characters of the stroke design, each centred on a box = (x, y, w, h) of its cell.

    The centre lines lie on whole pixels (stroke widths are even), so every stroke covers whole
    pixels; the result has the face colour where at least half a pixel is covered, else black.
    """
    pitch = cell_w if pitch is None else pitch
    big = Image.new("L", (pitch * (len(text) - 1) * SS + cell_w * SS, cell_h * SS), 0)
    d = ImageDraw.Draw(big)
    bx, by, bw, bh = box
    for n, ch in enumerate(text):
        ox, oy = bx + n * pitch, by
        for shape in skeleton(ch, bw, bh):
            if shape[0] == "dot":
                _, x, y = shape
                r = stroke * 0.8 * SS
                x, y = (ox + x) * SS, (oy + y) * SS - (r - stroke * SS / 2 if ch == "." else 0)
                d.ellipse((x - r, y - r, x + r, y + r), fill=255)
                continue
            kind, points = shape
            pts = [((ox + x) * SS, (oy + y) * SS)
                   for x, y in fillet(points, radius, closed=(kind == "loop"))]
            d.line(pts, fill=255, width=round(stroke * SS), joint="curve")
            if kind == "open":
                r = stroke * SS / 2
                for x, y in (pts[0], pts[-1]):
                    d.ellipse((x - r, y - r, x + r, y + r), fill=255)
    small = big.resize((big.width // SS, big.height // SS), Image.BOX)
    out = Image.new("RGB", small.size, BLACK)
    po, ps = out.load(), small.load()
    for y in range(small.height):
        for x in range(small.width):
            if ps[x, y] >= 128:
                po[x, y] = FACE
    return out


def clock_face_pictures():
    pics = {}
    # Large cells 24 x 32: strokes 4 px wide on a 16 x 26 frame of centre lines.
    large = dict(cell_w=24, cell_h=32, box=(4, 3, 16, 26), stroke=4, radius=6)
    for digit in "0123456789":
        pics[f"{digit}b_2432"] = stroke_text(digit, **large)
    pics["slash_black_2432"] = stroke_text("/", **large)
    pics["colon_black_2432"] = stroke_text(":", **large)
    pics["dot_2432"] = stroke_text(".", **large)
    pics["block_2432"] = Image.new("RGB", (24, 32), BLACK)
    # Small cells 12 x 16: strokes 2 px wide on a 6 x 12 frame.
    small = dict(cell_w=12, cell_h=16, box=(3, 2, 6, 12), stroke=2, radius=2.5)
    for digit in "0123456789":
        pics[f"{digit}b_1216"] = stroke_text(digit, **small)
    # Weekday names 36 x 16: three letters of the small design, 12 pixels apart.
    for name, letters in (("Sun", "SUN"), ("Mon", "MON"), ("Tue", "TUE"), ("Wed", "WED"),
                          ("Thu", "THU"), ("Fir", "FRI"), ("Sat", "SAT")):
        pics[f"{name}_3616"] = stroke_text(letters, 12, 16, (3, 2, 6, 12), 2, 2.5, pitch=12)
    return pics


# ---------------------------------------------------------------------------------------------
# The maker's mark: a two-tone ribbon "V"


def v_mark(c, x, y, size, left=NAVY, right=TEAL, cut=WHITE):
    """The mark in a size x (0.9 size) box at (x, y)."""
    s = size / 100.0
    p = lambda px, py: (x + px * s, y + py * s)
    c.polygon([p(0, 0), p(27, 0), p(62, 90), p(38, 90)], left)
    c.polygon([p(73, 0), p(100, 0), p(62, 90), p(38, 90)], right)
    # A thin cut along the inner edge of the right arm: the ribbon folds over itself.
    c.line([p(73, 0), p(38 + 1.5, 90 - 3)], cut, width=max(1.0, 3 * s))
    c.polygon([p(86, 0), p(100, 0), p(96, 9), p(82, 9)], mix(right, WHITE, 0.35))


def logo_128x160():
    c = Canvas(background=WHITE)
    c.vgradient(0, 160, [(0, WHITE), (0.7, WHITE), (1, hexrgb("#E4ECF4"))])
    v_mark(c, 24, 22, 80)
    c.text((64, 108), "VELMARION", FONT_BOLD, 14.5, NAVY, anchor="ms", spacing=0.6)
    c.rect((22, 114, 106, 115), TEAL)
    c.text((64, 127), "TECHNOLOGY INC.", FONT_BOLD, 8.2, SLATE, anchor="ms", spacing=0.9)
    c.text((64, 152), "ZORVIK-TAG7", FONT_SANS, 7.5, mix(SLATE, WHITE, 0.3), anchor="ms",
           spacing=0.5)
    return c.done()


def logo_128x32():
    c = Canvas(128, 32, background=BLACK)
    v_mark(c, 6, 5, 26, left=hexrgb("#3D6FC0"), right=TEAL, cut=BLACK)
    c.text((38, 17), "VELMARION", FONT_BOLD, 12.5, WHITE, anchor="ls", spacing=0.4)
    c.text((39, 27), "TECHNOLOGY INC.", FONT_BOLD, 6.6, TEAL, anchor="ls", spacing=0.75)
    return c.done()


# ---------------------------------------------------------------------------------------------
# Pages


def star(c, cx, cy, r_out, r_in, fill, points=5, turn=-90):
    pts = []
    for k in range(points * 2):
        r = r_out if k % 2 == 0 else r_in
        a = math.radians(turn + k * 180 / points)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    c.polygon(pts, fill)


def heart(c, cx, cy, size, fill):
    pts = []
    for k in range(120):
        t = 2 * math.pi * k / 120
        x = 16 * math.sin(t) ** 3
        y = 13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)
        pts.append((cx + x * size / 32, cy - y * size / 32))
    c.polygon(pts, fill)


def confetti(c, rng, count, colours, area=(0, 0, SCREEN_W, SCREEN_H), avoid=None):
    for _ in range(count):
        x, y = rng.uniform(area[0], area[2]), rng.uniform(area[1], area[3])
        if avoid and avoid[0] < x < avoid[2] and avoid[1] < y < avoid[3]:
            continue
        colour = rng.choice(colours)
        a = rng.uniform(0, math.pi)
        ln, wd = rng.uniform(2.0, 4.0), rng.uniform(0.9, 1.4)
        dx, dy = math.cos(a) * ln / 2, math.sin(a) * ln / 2
        c.line([(x - dx, y - dy), (x + dx, y + dy)], colour, width=wd)


def page_1():
    """A name badge card."""
    c = Canvas(background=hexrgb("#F2F5F8"))
    c.vgradient(0, 50, [(0, hexrgb("#0F2A57")), (1, hexrgb("#1E63B5"))])
    c.polygon([(0, 50), (128, 38), (128, 50)], hexrgb("#F2F5F8"))
    v_mark(c, 8, 8, 18, left=WHITE, right=TEAL, cut=hexrgb("#143774"))
    c.text((32, 19), "VELMARION", FONT_BOLD, 8, WHITE, anchor="ls", spacing=0.5)
    c.text((32, 27), "TECHNOLOGY INC.", FONT_SANS, 5.2, hexrgb("#A9C8EE"), anchor="ls",
           spacing=0.4)
    # Photo frame with a silhouette
    c.circle(64, 60, 23, fill=WHITE)
    c.circle(64, 60, 20.5, fill=hexrgb("#CFE3F6"))
    c.circle(64, 54, 8, fill=hexrgb("#5D7FA6"))
    c.pieslice((49, 63, 79, 93), 180, 360, hexrgb("#5D7FA6"))
    c.circle(64, 60, 22, outline=TEAL, width=1.6)
    c.text((64, 101), "HELLO, I AM", FONT_BOLD, 6.5, SLATE, anchor="ms", spacing=0.8)
    c.text((64, 119), "GUEST", FONT_BOLD, 17, NAVY, anchor="ms", spacing=1.0)
    c.rect((30, 125, 98, 136), TEAL, radius=5.5)
    c.text((64, 133.5), "ZORVIK-TAG7", FONT_BOLD, 6.6, WHITE, anchor="ms", spacing=0.4)
    # Decorative bar pattern along the bottom edge (no code)
    rng = random.Random(1)
    x = 14.0
    while x < 114:
        wd = rng.choice((0.8, 0.8, 1.6, 2.4))
        c.rect((x, 144, x + wd, 154), hexrgb("#2B3440"))
        x += wd + rng.choice((0.8, 1.6, 2.4))
    return c.done()


def page_2():
    """Hello in six languages."""
    c = Canvas()
    c.vgradient(0, 160, [(0, hexrgb("#2B1B6B")), (0.55, hexrgb("#A1306E")),
                         (1, hexrgb("#F08A3C"))])
    rng = random.Random(2)
    for _ in range(14):
        x, y, r = rng.uniform(0, 128), rng.uniform(0, 160), rng.uniform(6, 18)
        c.circle(x, y, r, fill=mix(WHITE, hexrgb("#D85A8C"), rng.uniform(0.75, 0.9)))
    for _ in range(10):
        x, y = rng.uniform(0, 128), rng.uniform(0, 160)
        c.circle(x, y, rng.uniform(0.6, 1.1), fill=WHITE)

    def bubble(x, y, w, h, colour, text, size, tail_left=True, ink=WHITE):
        c.rect((x, y, x + w, y + h), colour, radius=h / 2)
        tx = x + (8 if tail_left else w - 8)
        c.polygon([(tx - 3, y + h - 1), (tx + 3, y + h - 1),
                   (tx + (-5 if tail_left else 5), y + h + 5)], colour)
        c.text((x + w / 2, y + h / 2 + size * 0.36), text, FONT_BOLD, size, ink, anchor="ms")

    bubble(14, 18, 100, 34, WHITE, "Hello!", 19, ink=hexrgb("#3A1E78"))
    bubble(8, 64, 50, 18, hexrgb("#2DB7F5"), "Hola", 9.5)
    bubble(66, 70, 56, 18, hexrgb("#F5B82D"), "Bonjour", 9, tail_left=False,
           ink=hexrgb("#4A2A00"))
    bubble(12, 94, 46, 18, hexrgb("#5BD08A"), "Ciao", 9.5, ink=hexrgb("#0B3B22"))
    bubble(70, 100, 46, 18, hexrgb("#FF6F6F"), "Hallo", 9.5, tail_left=False)
    bubble(34, 124, 60, 18, hexrgb("#8D6BFF"), "Konnichiwa", 7.5)
    return c.done()


def page_2a():
    """Birthday card (13 November)."""
    c = Canvas()
    c.vgradient(0, 160, [(0, hexrgb("#101C4A")), (1, hexrgb("#2E3F8F"))])
    rng = random.Random(21)
    confetti(c, rng, 90, [hexrgb("#FFD23F"), hexrgb("#FF5C8A"), hexrgb("#4CE0D2"),
                          hexrgb("#A78BFA"), WHITE], area=(0, 0, SCREEN_W, 148),
             avoid=(20, 2, 108, 50))
    c.text((64, 22), "Happy", FONT_SERIF_BOLD_ITALIC, 17, hexrgb("#FFD23F"), anchor="ms")
    c.text((64, 44), "Birthday!", FONT_SERIF_BOLD_ITALIC, 17, WHITE, anchor="ms")
    # Cake
    plate = hexrgb("#DDE3F0")
    c.ellipse((22, 140, 106, 150), plate)
    c.rect((30, 112, 98, 145), hexrgb("#F29BB8"), radius=3)
    c.rect((30, 124, 98, 128), hexrgb("#FFFFFF"))
    for k in range(6):
        c.circle(36 + k * 11.2, 136, 1.6, fill=hexrgb("#FFD23F"))
    c.rect((40, 92, 88, 114), hexrgb("#7A4A2B"), radius=3)
    icing = hexrgb("#FFF4E0")
    c.rect((40, 92, 88, 97), icing, radius=2)
    for k in range(5):
        c.ellipse((41 + k * 9.4, 94, 48 + k * 9.4, 101), icing)
    for k, colour in enumerate((hexrgb("#4CE0D2"), hexrgb("#FF5C8A"), hexrgb("#FFD23F"))):
        x = 52 + k * 12
        c.rect((x - 1.6, 76, x + 1.6, 92), colour)
        c.ellipse((x - 2.6, 66, x + 2.6, 75), hexrgb("#FFB02E"))
        c.ellipse((x - 1.2, 69.5, x + 1.2, 74.5), hexrgb("#FFF3B0"))
    c.text((64, 157), "13 November", FONT_BOLD, 7, hexrgb("#C9D4FF"), anchor="ms", spacing=0.4)
    return c.done()


def page_3():
    """Low-polygon mosaic."""
    c = Canvas()
    rng = random.Random(3)
    cols, rows = 6, 8
    cw, rh = 128 / cols, 160 / rows
    grid = [[(i * cw + (rng.uniform(-4, 4) if 0 < i < cols else 0),
              j * rh + (rng.uniform(-4, 4) if 0 < j < rows else 0))
             for i in range(cols + 1)] for j in range(rows + 1)]
    stops = [hexrgb("#0B1D51"), hexrgb("#1B6CA8"), hexrgb("#2DD4BF"), hexrgb("#F9C74F"),
             hexrgb("#F3722C")]

    def colour_at(x, y):
        t = min(0.999, max(0.0, (x / 128) * 0.35 + (y / 160) * 0.65))
        k = t * (len(stops) - 1)
        base = mix(stops[int(k)], stops[int(k) + 1], k - int(k))
        return mix(base, WHITE, rng.uniform(0.0, 0.18)) if rng.random() < 0.5 else \
            mix(base, BLACK, rng.uniform(0.0, 0.22))

    for j in range(rows):
        for i in range(cols):
            a, b = grid[j][i], grid[j][i + 1]
            d, e = grid[j + 1][i], grid[j + 1][i + 1]
            tris = [(a, b, e), (a, e, d)] if (i + j) % 2 == 0 else [(a, b, d), (b, e, d)]
            for tri in tris:
                cx = sum(p[0] for p in tri) / 3
                cy = sum(p[1] for p in tri) / 3
                c.polygon(list(tri), colour_at(cx, cy))
    return c.done()


def page_4():
    """Mountains at sunset over a lake."""
    c = Canvas()
    sky = [(0, hexrgb("#1A1A4E")), (0.45, hexrgb("#7A3B8F")), (0.75, hexrgb("#F0655A")),
           (1, hexrgb("#FFC46B"))]
    c.vgradient(0, 104, sky)
    rng = random.Random(4)
    for _ in range(18):
        c.circle(rng.uniform(0, 128), rng.uniform(2, 40), rng.uniform(0.3, 0.6), fill=WHITE)
    c.circle(80, 84, 15, fill=hexrgb("#FFE29A"))
    c.circle(80, 84, 12, fill=hexrgb("#FFF4C8"))

    def ridge(points, colour, snow=None):
        c.polygon([(0, 104)] + points + [(128, 104)], colour)
        for k in range(1, len(points) - 1):
            (x0, y0), (x1, y1), (x2, y2) = points[k - 1], points[k], points[k + 1]
            if snow and y1 < y0 and y1 < y2 and y1 < 60:
                f = 0.28
                c.polygon([(x1, y1), (x1 + (x2 - x1) * f, y1 + (y2 - y1) * f),
                           (x1 + (x2 - x1) * f * 0.45, y1 + (y2 - y1) * f * 0.8),
                           (x1 - (x1 - x0) * f * 0.3, y1 + (y0 - y1) * f * 0.9),
                           (x1 - (x1 - x0) * f, y1 + (y0 - y1) * f)], snow)

    ridge([(0, 70), (14, 58), (26, 66), (40, 46), (56, 68), (66, 63), (76, 82), (90, 86),
           (104, 58), (116, 50), (128, 62)], hexrgb("#6B3C7D"), snow=hexrgb("#F2B8C6"))
    ridge([(0, 86), (18, 74), (34, 88), (50, 78), (64, 92), (84, 97), (98, 84), (112, 90),
           (128, 80)], hexrgb("#45285F"))
    ridge([(0, 99), (20, 93), (40, 101), (60, 97), (80, 103), (100, 98), (128, 101)],
          hexrgb("#2A1A45"))
    # Lake: the sky reversed and darkened, with the sun's path
    c.vgradient(104, 160, [(0, mix(sky[3][1], BLACK, 0.35)), (0.35, mix(sky[2][1], BLACK, 0.4)),
                           (1, mix(sky[0][1], BLACK, 0.3))])
    for k in range(9):
        y = 107 + k * 5.5
        half = 13 - k * 1.1
        c.rect((80 - half, y, 80 + half, y + 1.2), mix(hexrgb("#FFE29A"), BLACK, k * 0.06))
    # Pines on the near shore
    for x, h in ((6, 26), (14, 20), (21, 30), (110, 24), (118, 32), (125, 20)):
        for k in range(4):
            w = h * (0.36 - k * 0.07)
            top = 112 - h + k * h * 0.2
            c.polygon([(x, top), (x - w, top + h * 0.38), (x + w, top + h * 0.38)],
                      hexrgb("#120C22"))
        c.rect((x - 0.8, 108, x + 0.8, 114), hexrgb("#120C22"))
    c.polygon([(0, 110), (30, 108), (44, 112), (0, 116)], hexrgb("#120C22"))
    c.polygon([(128, 109), (100, 108), (88, 112), (128, 117)], hexrgb("#120C22"))
    for x, y in ((34, 40), (42, 35), (50, 42)):
        c.line([(x - 3, y - 1.5), (x, y), (x + 3, y - 1.5)], hexrgb("#2A1A45"), width=0.8)
    return c.done()


def page_5():
    """A square dot pattern in the style of a matrix code. It encodes nothing."""
    c = Canvas(background=WHITE)
    n, m = 25, 4  # modules, pixels per module
    ox, oy = (128 - n * m) // 2, 12
    rng = random.Random(5)
    ink = hexrgb("#123A63")

    def in_finder(i, j):
        return any(fi <= i < fi + 8 and fj <= j < fj + 8 for fi, fj in ((0, 0), (n - 8, 0),
                                                                         (0, n - 8)))

    def in_centre(i, j):
        return 8 <= i <= 16 and 8 <= j <= 16

    for j in range(n):
        for i in range(n):
            if in_finder(i, j) or in_centre(i, j) or rng.random() < 0.5:
                continue
            x, y = ox + i * m, oy + j * m
            colour = mix(ink, TEAL, (i + j) / (2 * n))
            c.rect((x + 0.3, y + 0.3, x + m - 0.3, y + m - 0.3), colour, radius=1.2)
    for fi, fj in ((0, 0), (n - 7, 0), (0, n - 7)):
        x, y = ox + fi * m, oy + fj * m
        c.rect((x, y, x + 7 * m, y + 7 * m), ink, radius=5)
        c.rect((x + m, y + m, x + 6 * m, y + 6 * m), WHITE, radius=3.5)
        c.rect((x + 2 * m, y + 2 * m, x + 5 * m, y + 5 * m), TEAL, radius=2.5)
    c.rect((ox + 9 * m, oy + 9 * m, ox + 16 * m, oy + 16 * m), WHITE, radius=4)
    v_mark(c, ox + 9.6 * m, oy + 10.3 * m, 5.8 * m)
    c.text((64, 130), "ZORVIK-TAG7", FONT_BOLD, 11, NAVY, anchor="ms", spacing=0.8)
    c.text((64, 145), "pixel art", FONT_BOLD, 7.5, SLATE, anchor="ms", spacing=1.2)
    return c.done()


def page_5a():
    """Anniversary card (13 November)."""
    c = Canvas()
    c.vgradient(0, 160, [(0, hexrgb("#5A0F2E")), (0.6, hexrgb("#A3173F")),
                         (1, hexrgb("#E0506A"))])
    rng = random.Random(51)
    for _ in range(16):
        heart(c, rng.uniform(0, 128), rng.uniform(0, 160), rng.uniform(5, 10),
              mix(hexrgb("#A3173F"), WHITE, rng.uniform(0.12, 0.3)))
    heart(c, 54, 62, 52, hexrgb("#FF8FA3"))
    heart(c, 74, 70, 52, hexrgb("#FFFFFF"))
    heart(c, 74, 70, 44, hexrgb("#FF3D68"))
    for x, y, r in ((26, 30, 4), (104, 32, 3), (100, 100, 3.5), (22, 96, 2.5)):
        star(c, x, y, r, r * 0.35, hexrgb("#FFE08A"), points=4, turn=0)
    c.text((64, 122), "Happy", FONT_SERIF_BOLD_ITALIC, 14, WHITE, anchor="ms")
    c.text((64, 140), "Anniversary", FONT_SERIF_BOLD_ITALIC, 13, hexrgb("#FFE08A"),
           anchor="ms")
    c.text((64, 154), "13 \u00b7 11", FONT_BOLD, 7, hexrgb("#FFD1DC"), anchor="ms", spacing=1)
    return c.done()


def page_6():
    """City skyline under the night sky."""
    c = Canvas()
    sky = [(0, hexrgb("#060B24")), (0.6, hexrgb("#1B1F5C")), (1, hexrgb("#4B2C7A"))]
    c.vgradient(0, 160, sky)
    rng = random.Random(6)
    for _ in range(60):
        c.circle(rng.uniform(0, 128), rng.uniform(0, 110), rng.uniform(0.25, 0.6), fill=WHITE)
    for x, y in ((18, 22), (104, 48), (60, 14)):
        star(c, x, y, 3, 0.8, WHITE, points=4, turn=0)
    c.circle(92, 26, 13, fill=hexrgb("#FFF1C1"))
    c.circle(98, 21, 12, fill=gradient_at(sky, 21 / 160))  # the dark side of the crescent
    buildings = []
    x = -2
    while x < 128:
        w = rng.choice((10, 12, 14, 16, 18))
        h = rng.uniform(30, 78)
        buildings.append((x, w, h))
        x += w + rng.choice((0, 1, 2))
    for x, w, h in buildings:
        top = 160 - h
        c.rect((x, top, x + w, 160), hexrgb("#0C0F26"))
        for wy in range(int(top) + 4, 158, 6):
            for wx in range(int(x) + 2, int(x + w) - 2, 4):
                if rng.random() < 0.35:
                    c.rect((wx, wy, wx + 2, wy + 2.5), rng.choice((hexrgb("#FFD36E"),
                                                                   hexrgb("#FFE9A8"),
                                                                   hexrgb("#8FD3FF"))))
    tower_x = buildings[len(buildings) // 2][0] + 6
    c.polygon([(tower_x - 4, 160 - 90), (tower_x + 4, 160 - 90), (tower_x + 6, 160),
               (tower_x - 6, 160)], hexrgb("#0C0F26"))
    c.rect((tower_x - 0.6, 50, tower_x + 0.6, 70), hexrgb("#0C0F26"))
    c.circle(tower_x, 50, 1.5, fill=hexrgb("#FF4D4D"))
    return c.done()


def page_7():
    """Circuit board."""
    c = Canvas(background=hexrgb("#0B3D2A"))
    copper = hexrgb("#D9A441")
    dim = hexrgb("#145C3F")
    rng = random.Random(7)
    # Faint background traces
    for _ in range(26):
        x, y = rng.randrange(0, 128, 4), rng.randrange(0, 160, 4)
        c.line([(x, y), (x + rng.choice((-16, 16)), y)], dim, width=1.2)
    chip = (40, 56, 88, 104)
    pins = []
    for k in range(6):
        pos = chip[0] + 6 + k * 7.2
        pins += [((pos, chip[1]), (0, -1)), ((pos, chip[3]), (0, 1))]
        pos = chip[1] + 6 + k * 7.2
        pins += [((chip[0], pos), (-1, 0)), ((chip[2], pos), (1, 0))]
    for (px, py), (dx, dy) in pins:
        # Fan out: straight, then 45 degrees away from the chip's centre line, then straight.
        pts = [(px, py)]
        x, y = px + dx * 7, py + dy * 7
        pts.append((x, y))
        offset = (px - 64) if dx == 0 else (py - 80)
        turn = 1 if offset > 0 else -1
        diag = 3 + abs(offset) * 0.55
        if dx == 0:
            x, y = x + turn * diag, y + dy * diag
        else:
            x, y = x + dx * diag, y + turn * diag
        pts.append((x, y))
        end = rng.uniform(6, 30)
        x, y = x + dx * end, y + dy * end
        pts.append((x, y))
        c.line(pts, copper, width=1.3)
        c.circle(x, y, 2.3, fill=copper)
        c.circle(x, y, 1.0, fill=hexrgb("#0B3D2A"))
    for (px, py), (dx, dy) in pins:
        c.rect((px - 1.4 + min(dx, 0) * 3, py - 1.4 + min(dy, 0) * 3,
                px + 1.4 + max(dx, 0) * 3, py + 1.4 + max(dy, 0) * 3), hexrgb("#C8CED6"))
    c.rect(chip, hexrgb("#17191E"), radius=2)
    c.circle(chip[0] + 6, chip[1] + 6, 1.6, fill=hexrgb("#3A3F48"))
    c.text((64, 80), "ZT7", FONT_BOLD, 11, hexrgb("#D6DCE4"), anchor="mm")
    c.text((64, 91), "VELMARION", FONT_SANS, 4.6, hexrgb("#8A94A3"), anchor="mm")
    for x, y in ((12, 14), (116, 148), (116, 12), (12, 146)):
        c.circle(x, y, 5, fill=copper)
        c.circle(x, y, 3, fill=hexrgb("#051A12"))
    return c.done()


def page_8():
    """Tumbling blocks: an isometric cube pattern."""
    c = Canvas()
    top, left, right = hexrgb("#7FE3F0"), hexrgb("#1F8FB8"), hexrgb("#16305E")
    s = 12.0  # edge length
    h = s * math.sqrt(3) / 2
    for row in range(-1, int(160 / (1.5 * s)) + 2):
        for col in range(-1, int(128 / (2 * h)) + 2):
            cx = col * 2 * h + (h if row % 2 else 0)
            cy = row * 1.5 * s
            shade = 0.1 * math.sin((cx + cy) / 30)
            t = mix(top, WHITE, max(0, shade)) if shade > 0 else mix(top, BLACK, -shade)
            upper = [(cx, cy - s), (cx + h, cy - s / 2), (cx, cy), (cx - h, cy - s / 2)]
            lft = [(cx - h, cy - s / 2), (cx, cy), (cx, cy + s), (cx - h, cy + s / 2)]
            rgt = [(cx + h, cy - s / 2), (cx + h, cy + s / 2), (cx, cy + s), (cx, cy)]
            c.polygon(upper, t)
            c.polygon(lft, left)
            c.polygon(rgt, right)
    return c.done()


def page_9():
    """Sea, sun and a sailing boat: have a nice day."""
    c = Canvas()
    c.vgradient(0, 104, [(0, hexrgb("#3FA9F5")), (1, hexrgb("#BFE8FF"))])
    sun_x, sun_y = 100, 50
    c.circle(sun_x, sun_y, 12, fill=hexrgb("#FFE066"))
    for k in range(12):
        a = math.radians(k * 30 + 15)
        c.line([(sun_x + 15 * math.cos(a), sun_y + 15 * math.sin(a)),
                (sun_x + 19 * math.cos(a), sun_y + 19 * math.sin(a))], hexrgb("#FFE066"),
               width=1.6, round_caps=True)
    for cx, cy, sc in ((24, 42, 1.0), (62, 60, 0.7)):
        for dx, dy, r in ((-8, 2, 6), (0, -2, 8), (9, 2, 6), (0, 4, 6)):
            c.circle(cx + dx * sc, cy + dy * sc, r * sc, fill=WHITE)
    c.text((64, 18), "Have a nice day!", FONT_BOLD_OBLIQUE, 10, hexrgb("#0E3A66"), anchor="ms")
    waves = [hexrgb("#2A8FD8"), hexrgb("#1C74BF"), hexrgb("#145BA0"), hexrgb("#0D437D")]
    for k, colour in enumerate(waves):
        base = 96 + k * 16
        pts = [(0, 160)]
        for x in range(0, 129, 2):
            pts.append((x, base + 2.5 * math.sin(x / 9 + k * 1.7)))
        pts.append((128, 160))
        c.polygon(pts, colour)
        foam = [(x, base + 2.5 * math.sin(x / 9 + k * 1.7) + 0.2) for x in range(0, 129, 2)]
        c.line(foam, mix(colour, WHITE, 0.45), width=0.9)
        if k == 0:
            # Boat on the first wave
            bx, by = 40, base + 2.5 * math.sin(40 / 9) - 1
            c.polygon([(bx - 14, by - 4), (bx + 14, by - 4), (bx + 9, by + 3), (bx - 9, by + 3)],
                      hexrgb("#8B4A2B"))
            c.rect((bx - 0.7, by - 34, bx + 0.7, by - 4), hexrgb("#5A3A22"))
            c.polygon([(bx + 1.5, by - 33), (bx + 1.5, by - 7), (bx + 16, by - 7)], WHITE)
            c.polygon([(bx - 1.5, by - 28), (bx - 1.5, by - 7), (bx - 12, by - 7)],
                      hexrgb("#FF6B5A"))
            c.polygon([(bx, by - 34), (bx + 6, by - 32), (bx, by - 30)], hexrgb("#FF6B5A"))
    return c.done()


def all_pictures():
    pics = clock_face_pictures()
    pics["vlmr_logo_128x160"] = logo_128x160()
    pics["vlmr_logo_128x32"] = logo_128x32()
    for name, draw in (("page_1", page_1), ("page_2", page_2), ("page_2a", page_2a),
                       ("page_3", page_3), ("page_4", page_4), ("page_5", page_5),
                       ("page_5a", page_5a), ("page_6", page_6), ("page_7", page_7),
                       ("page_8", page_8), ("page_9", page_9)):
        pics[name] = draw()
    return pics


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets", "images")
    os.makedirs(out_dir, exist_ok=True)
    pictures = all_pictures()
    for name, img in sorted(pictures.items()):
        img.save(os.path.join(out_dir, name + ".png"), optimize=True)
    print(f"wrote {len(pictures)} pictures to {out_dir}")


if __name__ == "__main__":
    main()
