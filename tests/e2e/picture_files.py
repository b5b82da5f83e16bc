"""Decoders of our own for the picture files the board and korvex-rpc write, so that neither our
writers nor the libraries behind them judge their own output: PNG (greyscale, RGB or palette, any
bit depth up to 8, every filter) and GIF (every frame with its delay, LZW decoded)."""

import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(path):
    """(width, height, rows): each row a list of (r, g, b) tuples."""
    with open(path, "rb") as png:
        data = png.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, palette = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        assert zlib.crc32(kind + body) == int.from_bytes(data[at + 8 + length:at + 12 + length], "big"), kind
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            depth, colour, interlace = body[8], body[9], body[12]
            assert interlace == 0 and colour in (0, 2, 3), (colour, interlace)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    channels = 3 if colour == 2 else 1
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            line[i] = (line[i] + (0, left, up, (left + up) // 2, _paeth(left, up, corner))[kind]) & 0xFF
        previous = line
        row = []
        for x in range(width):
            if colour == 2:
                row.append(tuple(line[x * 3:x * 3 + 3]))
                continue
            bit = x * depth
            value = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
            if colour == 3:
                row.append(palette[value])
            else:
                grey = value * 255 // ((1 << depth) - 1)
                row.append((grey, grey, grey))
        rows.append(row)
    return width, height, rows


def _lzw_decode(data, minimum):
    clear, end = 1 << minimum, (1 << minimum) + 1
    size, table, previous = minimum + 1, None, None
    out, bits, value, count = [], 0, 0, 0

    def reset():
        return [[i] for i in range(clear)] + [[], []]

    table = reset()
    for byte in data:
        value |= byte << count
        count += 8
        while count >= size:
            code = value & ((1 << size) - 1)
            value >>= size
            count -= size
            if code == clear:
                table, size, previous = reset(), minimum + 1, None
                continue
            if code == end:
                return out
            if previous is None:
                entry = table[code]
            elif code < len(table):
                entry = table[code]
                table.append(previous + entry[:1])
            else:
                entry = previous + previous[:1]
                table.append(entry)
            out.extend(entry)
            previous = entry
            if len(table) == (1 << size) and size < 12:
                size += 1
    return out


def read_gif(path):
    """{'width', 'height', 'loops' (None without the loop extension), 'frames': [{'delay' (1/100 s),
    'rows' (lists of (r, g, b))}]}."""
    with open(path, "rb") as gif:
        data = gif.read()
    assert data[:6] in (b"GIF87a", b"GIF89a"), "not a GIF"
    width, height = int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")
    flags, at = data[10], 13
    global_map = None
    if flags & 0x80:
        entries = 2 << (flags & 7)
        global_map = [tuple(data[at + i * 3:at + i * 3 + 3]) for i in range(entries)]
        at += entries * 3
    result = {"width": width, "height": height, "loops": None, "frames": []}
    delay = 0

    def sub_blocks(at):
        chunks = b""
        while data[at]:
            chunks += data[at + 1:at + 1 + data[at]]
            at += 1 + data[at]
        return chunks, at + 1

    while True:
        kind = data[at]
        if kind == 0x3B:
            return result
        if kind == 0x21:
            label = data[at + 1]
            body, at = sub_blocks(at + 2)
            if label == 0xF9:
                delay = int.from_bytes(body[1:3], "little")
            elif label == 0xFF and body[:11] == b"NETSCAPE2.0":
                result["loops"] = int.from_bytes(body[12:14], "little")
            continue
        assert kind == 0x2C, f"unexpected block {kind:#x}"
        left, top = int.from_bytes(data[at + 1:at + 3], "little"), int.from_bytes(data[at + 3:at + 5], "little")
        w, h = int.from_bytes(data[at + 5:at + 7], "little"), int.from_bytes(data[at + 7:at + 9], "little")
        assert (left, top, w, h) == (0, 0, width, height), "frames here cover the whole picture"
        image_flags, at = data[at + 9], at + 10
        colours = global_map
        if image_flags & 0x80:
            entries = 2 << (image_flags & 7)
            colours = [tuple(data[at + i * 3:at + i * 3 + 3]) for i in range(entries)]
            at += entries * 3
        assert not image_flags & 0x40, "not interlaced"
        minimum = data[at]
        body, at = sub_blocks(at + 1)
        indexes = _lzw_decode(body, minimum)
        assert len(indexes) >= w * h, "short frame"
        rows = [[colours[i] for i in indexes[y * w:(y + 1) * w]] for y in range(h)]
        result["frames"].append({"delay": delay, "rows": rows})
        delay = 0


def read_pbm(path):
    """The rows of a plain PBM as strings of '#' (1) and '.'."""
    with open(path, encoding="ascii") as pbm:
        tokens = pbm.read().split()
    assert tokens[0] == "P1"
    width, height = int(tokens[1]), int(tokens[2])
    bits = "".join(tokens[3:])
    return ["".join("#" if bit == "1" else "." for bit in bits[y * width:(y + 1) * width]) for y in range(height)]


def as_text(rows, scale=1, ink=(0, 0, 0)):
    """The picture as the control socket's `screen text` draws it: one '#' or '.' per display pixel,
    each taken from the top left of its `scale` x `scale` block, which must be of one colour."""
    text = []
    for y in range(0, len(rows), scale):
        line = ""
        for x in range(0, len(rows[y]), scale):
            colour = rows[y][x]
            assert all(rows[y + dy][x + dx] == colour for dy in range(scale) for dx in range(scale)), (x, y)
            line += "#" if colour == ink else "."
        text.append(line)
    return text
