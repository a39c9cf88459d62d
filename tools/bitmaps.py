"""The picture files of the tools' resources, drawn by the tools' scripts
(resources/make_images.py, loop-tester/res/make_bitmaps.py): 24-bit BMP
files (16-colour ones where the resource asks for them) and icons of a 32
and a 16 pixel image, each pixel given by a
function (x, y) -> (r, g, b), y counted from the top."""
import struct


def bmp_bytes(w, h, pixel, with_file_header=True, height_factor=1):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + b"\0" * (row - w * 3)
    info = struct.pack("<IiiHHIIiiII", 40, w, h * height_factor, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    if not with_file_header:
        return info + data
    return struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54) + info + data


def write_bmp16(name, w, h, pixel):
    """A 16-colour BMP file: the picture's colours (at most 16) make its palette."""
    colours = []
    for y in range(h):
        for x in range(w):
            c = pixel(x, y)
            if c not in colours:
                colours.append(c)
    if len(colours) > 16:
        raise ValueError("%s: %d colours, 16 at most" % (name, len(colours)))
    row = ((w * 4 + 31) // 32) * 4
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray(row)
        for x in range(w):
            index = colours.index(pixel(x, y))
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        data += line
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours) + b"\0" * (4 * (16 - len(colours)))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    with open(name, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + info + palette + data)


def write_bmp(name, w, h, pixel):
    with open(name, "wb") as f:
        f.write(bmp_bytes(w, h, pixel))


def write_ico(name, pixel):
    """The 32 pixel image and the same scaled to 16, each with its empty mask."""
    images = []
    for size in (32, 16):
        body = bmp_bytes(size, size, lambda x, y: pixel(x * 32 // size, y * 32 // size), False, 2)
        mask_row = ((size + 31) // 32) * 4
        images.append((size, body + b"\0" * (mask_row * size)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(body), offset)
        offset += len(body)
    for _, body in images:
        out += body
    with open(name, "wb") as f:
        f.write(out)
