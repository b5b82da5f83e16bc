#!/usr/bin/env python3
# Draws the pet's built-in animation frames as plain PBM files (run from anywhere; rewrites them).
#
# The pet is a round-eared, round-bellied critter with a curly tail. Every scene is composed from a
# few drawing primitives and the pet sprite, so a pose change is one argument, not a redrawn frame.
# Usage: compose.py [--png DIR]   (--png also writes an enlarged preview of every frame to DIR)
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0] * width for _ in range(height)]

    def set(self, x, y, ink=1):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = ink

    def line(self, x0, y0, x1, y1, ink=1):
        x0, y0, x1, y1 = int(round(x0)), int(round(y0)), int(round(x1)), int(round(y1))
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, ink)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def poly(self, points, ink=1, closed=False):
        for a, b in zip(points, points[1:] + (points[:1] if closed else [])):
            self.line(a[0], a[1], b[0], b[1], ink)

    def box(self, x, y, w, h, ink=1):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.set(xx, yy, ink)

    def frame(self, x, y, w, h, ink=1):
        self.line(x, y, x + w - 1, y, ink)
        self.line(x, y + h - 1, x + w - 1, y + h - 1, ink)
        self.line(x, y, x, y + h - 1, ink)
        self.line(x + w - 1, y, x + w - 1, y + h - 1, ink)

    def ellipse(self, cx, cy, rx, ry, fill=None, outline=1):
        # Pixels inside are filled first, then the ring of those at the edge gets the outline.
        def inside(x, y):
            return ((x - cx) / (rx + 0.5)) ** 2 + ((y - cy) / (ry + 0.5)) ** 2 <= 1.0

        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                if not inside(x, y):
                    continue
                edge = not (inside(x - 1, y) and inside(x + 1, y) and inside(x, y - 1) and inside(x, y + 1))
                if edge and outline is not None:
                    self.set(x, y, outline)
                elif fill is not None:
                    self.set(x, y, fill)

    def arc(self, cx, cy, r, start, end, ink=1):
        steps = max(8, int(abs(end - start) * r / 4))
        pts = [(cx + r * math.cos(math.radians(start + (end - start) * i / steps)),
                cy + r * math.sin(math.radians(start + (end - start) * i / steps))) for i in range(steps + 1)]
        self.poly(pts, ink)

    def dither(self, x, y, w, h):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                if (xx + yy) % 2 == 0:
                    self.set(xx, yy)

    def text(self, x, y, text, scale=1, ink=1):
        for ch in text:
            rows = FONT.get(ch, FONT[" "])
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "#":
                        self.box(x + rx * scale, y + ry * scale, scale, scale, ink)
            x += (len(rows[0]) + 1) * scale

    def write(self, path, comment):
        with open(path, "w") as out:
            out.write("P1\n# %s\n%d %d\n" % (comment, self.w, self.h))
            for row in self.px:
                out.write("".join("1" if p else "0" for p in row) + "\n")


FONT = {
    " ": ["...", "...", "...", "...", "..."],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "E": ["###", "#..", "##.", "#..", "###"],
    "V": ["#.#", "#.#", "#.#", "#.#", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "!": [".#.", ".#.", ".#.", "...", ".#."],
    "?": ["##.", "..#", ".#.", "...", ".#."],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["##.", "..#", ".#.", "#..", "###"],
    "3": ["##.", "..#", ".#.", "..#", "##."],
}


# The pet. (x, y) is the middle of its feet line; it is about 34 px tall and 30 px wide.
# eyes: open, closed, happy, x, wide, down;  mouth: none, smile, open, frown, o, wavy
# arms: down, up, wave, point, hold;  lean: px the head shifts sideways;  face: -1 left, 1 right
def pet(c, x, y, eyes="open", mouth="smile", arms="down", ears="up", lean=0, face=0, bob=0, tail=0):
    y -= bob
    hx, hy = x + lean + face, y - 22          # head centre
    # tail: a curl behind the body, its tip moving with `tail`
    tx = x + 13 if face <= 0 else x - 13
    sgn = 1 if face <= 0 else -1
    c.arc(tx + sgn * 3, y - 8 - tail, 4, 90 - 90 * sgn, 360 + 90 - 90 * sgn, 1)
    c.line(tx - sgn * 2, y - 4, tx + sgn * 1, y - 6 - tail)
    # feet
    c.ellipse(x - 7, y - 1, 4, 2, fill=0)
    c.ellipse(x + 7, y - 1, 4, 2, fill=0)
    # body with a belly patch
    c.ellipse(x, y - 9, 12, 9, fill=0)
    c.ellipse(x + face, y - 8, 7, 5, fill=0, outline=None)
    c.arc(x + face, y - 8, 6, 20, 160)
    # ears: big round, inner fold dithered; drooping ears for a sad pet
    for side in (-1, 1):
        if ears == "up":
            ex, ey = hx + side * 10, hy - 10
        else:
            ex, ey = hx + side * 13, hy - 4
        c.ellipse(ex, ey, 6, 6, fill=0)
        c.ellipse(ex, ey, 3, 3, fill=None)
        c.set(ex, ey)
    # head
    c.ellipse(hx, hy, 13, 10, fill=0)
    # eyes
    for side in (-1, 1):
        ex, ey = hx + side * 5 + face * 2, hy - 1
        if eyes == "open":
            c.box(ex - 1, ey - 2, 3, 4)
            c.set(ex, ey - 1, 0)
        elif eyes == "wide":
            c.ellipse(ex, ey, 2, 3, fill=0)
            c.box(ex, ey, 1, 2)
        elif eyes == "down":
            c.box(ex - 1, ey, 3, 2)
        elif eyes == "closed":
            c.line(ex - 2, ey, ex + 2, ey)
        elif eyes == "happy":
            c.line(ex - 2, ey + 1, ex, ey - 1)
            c.line(ex, ey - 1, ex + 2, ey + 1)
        elif eyes == "x":
            c.line(ex - 2, ey - 2, ex + 2, ey + 2)
            c.line(ex - 2, ey + 2, ex + 2, ey - 2)
    # cheeks and whiskers
    for side in (-1, 1):
        c.set(hx + side * 9 + face, hy + 4)
        c.set(hx + side * 10 + face, hy + 3)
        c.line(hx + side * 12, hy + 2, hx + side * 17, hy + 1)
        c.line(hx + side * 12, hy + 4, hx + side * 17, hy + 5)
    # nose and mouth
    nx, ny = hx + face * 3, hy + 3
    c.box(nx - 1, ny, 3, 1)
    c.set(nx, ny + 1)
    if mouth == "smile":
        c.line(nx - 3, ny + 3, nx - 1, ny + 4)
        c.line(nx + 1, ny + 4, nx + 3, ny + 3)
        c.set(nx, ny + 3)
    elif mouth == "open":
        c.ellipse(nx, ny + 5, 2, 2, fill=1)
    elif mouth == "o":
        c.ellipse(nx, ny + 5, 1, 1, fill=0)
    elif mouth == "frown":
        c.line(nx - 3, ny + 5, nx - 1, ny + 3)
        c.line(nx + 1, ny + 3, nx + 3, ny + 5)
    elif mouth == "wavy":
        c.poly([(nx - 3, ny + 4), (nx - 2, ny + 3), (nx, ny + 4), (nx + 2, ny + 3), (nx + 3, ny + 4)])
    # arms (paws), from the shoulders
    for side in (-1, 1):
        sx, sy = x + side * 9, y - 12
        pose = arms if not isinstance(arms, tuple) else arms[0 if side < 0 else 1]
        if pose == "down":
            end = (sx + side * 3, sy + 6)
        elif pose == "up":
            end = (sx + side * 6, sy - 9)
        elif pose == "wave":
            end = (sx + side * 8, sy - 5)
        elif pose == "point":
            end = (sx + side * 10, sy - 1)
        else:  # hold: paws together in front
            end = (x + side * 3, sy - 1)
        c.line(sx, sy, end[0], end[1])
        c.ellipse(end[0], end[1], 2, 2, fill=0)


def sparkle(c, x, y, size=2):
    c.line(x - size, y, x + size, y)
    c.line(x, y - size, x, y + size)


def ground(c, y, dashes=True):
    for x in range(0, c.w):
        if not dashes or (x // 3) % 4 != 3:
            c.set(x, y)


def sd_card(c, x, y, broken=False, empty=False):
    # 14 x 18 card with the corner cut and contact stripes
    pts = [(x, y + 4), (x + 4, y), (x + 13, y), (x + 13, y + 17), (x, y + 17)]
    c.box(x + 1, y + 1, 12, 16, 0)
    c.poly(pts, closed=True)
    if empty:
        for yy in range(y + 3, y + 16, 3):
            c.dither(x + 3, yy, 8, 1)
        return
    for i in range(4):
        c.line(x + 5 + i * 2, y + 2, x + 5 + i * 2, y + 5)
    if broken:
        c.poly([(x + 7, y + 7), (x + 5, y + 10), (x + 9, y + 12), (x + 6, y + 17)])
        c.box(x + 3, y + 9, 1, 1)
    else:
        c.frame(x + 3, y + 9, 8, 5)


def write(name, index, c):
    path = os.path.join(HERE, name, "frame_%d.pbm" % index)
    c.write(path, "%s, frame %d" % (name, index))
    FRAMES.append((name, index, c))


FRAMES = []


def tv_scene():
    # The pet sits on the right watching a TV on the left; then turns to the viewer and talks.
    for i in range(8):
        c = Canvas(128, 47)
        ground(c, 45)
        # TV on a stand, with an antenna
        c.frame(6, 14, 44, 30)
        c.frame(8, 16, 34, 26)
        c.line(16, 44, 12, 46)
        c.line(34, 44, 38, 46)
        c.line(25, 14, 18, 4)
        c.line(25, 14, 33, 5)
        c.box(44, 20, 3, 3)
        c.box(44, 26, 3, 3)
        c.line(44, 32, 46, 32)
        c.line(44, 34, 46, 34)
        # picture: a bouncing ball, then static for the active part
        if i < 6:
            bx = 13 + i * 5
            by = 34 - [0, 8, 12, 12, 8, 0][i]
            c.ellipse(bx, by, 2, 2, fill=1)
            c.line(9, 39, 40, 39)
        else:
            for yy in range(17, 41):
                for xx in range(9, 41):
                    if (xx * 7 + yy * 13 + i * 5) % 5 == 0:
                        c.set(xx, yy)
        # couch cushion under the pet
        c.box(80, 40, 40, 5, 0)
        c.frame(80, 40, 40, 5)
        if i < 6:
            pet(c, 100, 41, eyes="open" if i != 4 else "closed", mouth="o" if i in (2, 3) else "smile",
                face=-1, lean=-1, arms="hold" if i in (2, 3) else "down", tail=i % 2)
        else:
            pet(c, 100, 41, eyes="happy", mouth="open" if i == 6 else "smile", face=0,
                arms=("point", "down") if i == 6 else ("wave", "down"), bob=i - 6)
        write("L1_Tv_128x47", i, c)


def bad_battery_scene():
    for i in range(2):
        c = Canvas(128, 47)
        ground(c, 45)
        # a blanket-covered pet lying low with a thermometer, an almost empty battery beside it
        pet(c, 104, 44, eyes="x" if i == 0 else "closed", mouth="wavy", ears="down", bob=0)
        c.box(90, 34, 29, 11, 0)
        c.frame(90, 34, 29, 11)
        c.dither(91, 35, 27, 9)
        c.line(110, 27 - i, 116, 22 - i)
        c.box(115, 20 - i, 3, 3)
        # battery
        c.frame(86, 15 + i, 12, 7)
        c.box(98, 17 + i, 2, 3)
        c.box(88, 17 + i, 2, 3)
        # sweat drops
        c.set(92 + 2 * i, 24)
        c.set(92 + 2 * i, 25)
        c.set(121 - i, 14)
        c.set(121 - i, 15)
        write("L1_BadBattery_128x47", i, c)


def no_sd_scene():
    # The pet looks around, then holds up an empty card outline; order 0 1 0 1 0 2 3 4 3 5.
    poses = [
        dict(eyes="open", mouth="frown", face=-1, arms="down"),
        dict(eyes="open", mouth="frown", face=1, arms="down"),
        dict(eyes="down", mouth="frown", face=0, arms="down"),
        dict(eyes="wide", mouth="o", face=0, arms="hold"),
        dict(eyes="wide", mouth="open", face=0, arms="hold", bob=1),
        dict(eyes="closed", mouth="frown", face=0, arms="down", ears="down"),
    ]
    for i, pose in enumerate(poses):
        c = Canvas(128, 49)
        ground(c, 47)
        pet(c, 104, 47, **pose)
        if pose["arms"] == "hold":
            sd_card(c, 97, 26 - pose.get("bob", 0), empty=True)
        # an empty card slot on the ground to the left, with a question mark over it
        c.frame(14, 40, 22, 7)
        c.line(16, 43, 33, 43)
        c.text(22, 30 - (i % 2), "?", 1)
        write("L1_NoSd_128x49", i, c)


def no_db_scene():
    # The pet in front of an empty shelf, checking a list; a question mark blinks.
    for i in range(4):
        c = Canvas(128, 51)
        ground(c, 49)
        c.frame(10, 14, 40, 34)
        c.line(10, 25, 49, 25)
        c.line(10, 36, 49, 36)
        c.dither(12, 16, 6, 8)
        c.frame(20, 38, 8, 10)
        if i % 2 == 0:
            c.text(60, 10, "?", 2)
        pet(c, 86, 49, eyes=["open", "down", "open", "closed"][i], mouth="o" if i == 1 else "frown",
            face=-1 if i < 2 else 1, arms=("point", "down") if i < 2 else "down")
        write("L0_NoDb_128x51", i, c)


def sd_bad_scene():
    for i in range(2):
        c = Canvas(128, 51)
        ground(c, 49)
        sd_card(c, 24, 28 + i, broken=True)
        for k in range(3):
            c.line(20 - k * 3, 24 + k * 4, 16 - k * 3, 22 + k * 4)
        pet(c, 84, 49, eyes="x", mouth="frown", ears="down", face=-1, arms=("point", "down"), lean=-i)
        # dizzy stars over the head
        for k, (dx, dy) in enumerate([(-10, -40), (0, -44), (10, -40)]):
            if (k + i) % 2 == 0:
                sparkle(c, 84 + dx, 49 + dy, 2)
            else:
                c.set(84 + dx, 49 + dy)
        write("L0_SdBad_128x51", i, c)


def sd_ok_scene():
    for i in range(4):
        c = Canvas(128, 51)
        ground(c, 49)
        bob = [0, 2, 3, 2][i]
        pet(c, 64, 49, eyes="happy", mouth="open" if i % 2 else "smile", arms="up", bob=bob)
        sd_card(c, 57, 7 - bob)
        for k, (sx, sy) in enumerate([(36, 14), (92, 12), (28, 32), (100, 30)]):
            if (k + i) % 2 == 0:
                sparkle(c, sx, sy, 2 + (i % 2))
        write("L0_SdOk_128x51", i, c)


def url_scene():
    # The pet points at a signpost with a globe: there is more to find online.
    for i in range(4):
        c = Canvas(128, 51)
        ground(c, 49)
        c.line(28, 20, 28, 48)
        c.line(29, 20, 29, 48)
        c.poly([(12, 6), (44, 6), (50, 13), (44, 20), (12, 20)], closed=True)
        c.ellipse(22, 13, 5, 5)
        c.line(17, 13, 27, 13)
        c.ellipse(22, 13, 2, 5, fill=None)
        c.line(31, 11, 43, 11)
        c.line(31, 15, 40, 15)
        wave = i % 2
        pet(c, 84, 49, eyes="open" if i != 2 else "happy", mouth="smile" if i != 1 else "open",
            face=-1, arms=("point", "wave" if wave else "down"), bob=wave)
        write("L0_Url_128x51", i, c)


def new_mail_scene():
    # An envelope flies in and bounces; the pet jumps for it. Order 0 1 2 3 2 1.
    for i in range(4):
        c = Canvas(128, 51)
        ground(c, 49)
        ex, ey = [(18, 6), (30, 10), (42, 12), (44, 8)][i]
        c.box(ex, ey, 22, 14, 0)
        c.frame(ex, ey, 22, 14)
        c.line(ex, ey, ex + 11, ey + 7)
        c.line(ex + 21, ey, ex + 11, ey + 7)
        for k in range(3):
            c.line(ex - 4 - k * 4, ey + 3 + k * 4, ex - 2 - k * 4, ey + 3 + k * 4)
        c.text(ex + 23, ey + 1, "!", 1)
        pet(c, 88, 49, eyes="wide" if i < 2 else "happy", mouth="o" if i < 2 else "open",
            face=-1, arms=("up", "up") if i >= 2 else ("wave", "down"), bob=[0, 1, 3, 4][i])
        write("L0_NewMail_128x51", i, c)


def levelup_scene(name, level):
    # The pet glows, grows a star and shows the new level; the last two frames alternate afterwards.
    for i in range(11):
        c = Canvas(128, 64)
        ground(c, 62, dashes=False)
        bob = [0, 0, 1, 3, 5, 3, 1, 0, 0, 2, 2][i]
        if i >= 2:
            r = min(6 + i * 4, 30)
            for k in range(12):
                ang = math.radians(k * 30 + i * 8)
                c.line(64 + math.cos(ang) * (r - 6), 40 + math.sin(ang) * (r - 6) * 0.7,
                       64 + math.cos(ang) * r, 40 + math.sin(ang) * r * 0.7)
        eyes = "closed" if i < 3 else ("wide" if i < 5 else "happy")
        mouth = "smile" if i < 3 else ("o" if i < 5 else "open")
        pet(c, 64, 62, eyes=eyes, mouth=mouth, arms="up" if i >= 4 else "down", bob=bob)
        if level == 3:
            # the second ceremony adds a little crown
            cy = 62 - bob - 45
            c.poly([(58, cy + 6), (58, cy), (61, cy + 3), (64, cy - 1), (67, cy + 3), (70, cy), (70, cy + 6)], closed=True)
        if i >= 5:
            c.box(4, 4, 44, 13, 0)
            c.frame(4, 4, 44, 13)
            c.text(7, 6, "LVL", 2)
            c.box(80, 4, 44, 13, 0)
            c.frame(80, 4, 44, 13)
            c.text(83, 6, "UP" + ("" if i % 2 else "!"), 2)
            c.text(100, 22, str(level), 3)
        for k, (sx, sy) in enumerate([(20, 30), (108, 44), (14, 52), (112, 26), (36, 20), (92, 56)]):
            if i >= 3 and (k + i) % 3 != 0:
                sparkle(c, sx, sy, 1 + (k + i) % 3)
        write(name, i, c)


def main():
    tv_scene()
    bad_battery_scene()
    no_sd_scene()
    no_db_scene()
    sd_bad_scene()
    sd_ok_scene()
    url_scene()
    new_mail_scene()
    levelup_scene("Levelup1_128x64", 2)
    levelup_scene("Levelup2_128x64", 3)
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        preview(sys.argv[2])


def preview(out_dir):
    import struct
    import zlib

    os.makedirs(out_dir, exist_ok=True)
    scale = 4
    for name, index, c in FRAMES:
        rows = []
        for row in c.px:
            line = bytes(0x20 if p else 0xFF for p in row for _ in range(scale))
            rows.extend([line] * scale)
        raw = b"".join(b"\x00" + r for r in rows)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", c.w * scale, c.h * scale, 8, 0, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
        with open(os.path.join(out_dir, "%s_%d.png" % (name, index)), "wb") as out:
            out.write(png)


if __name__ == "__main__":
    main()
