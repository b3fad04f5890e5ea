#!/usr/bin/env python3
"""Draws the tray program's icons and the About box's picture: make_art.py OUTPUT_FOLDER.

Halvane.ico (the program icon) and HalvaneMain.ico (the dialog's icon) hold 16 and 32 pixel images
in 32-bit colour; About.emf is an enhanced metafile of a few filled shapes.
"""
import os
import struct
import sys


def phone_pixels(size, body, screen):
    """BGRA rows, top first: a rounded phone body with a screen and a button."""
    rows = []
    m = max(1, size // 8)
    for y in range(size):
        row = []
        for x in range(size):
            inside = m <= x < size - m and 0 <= y < size
            corner = (x in (m, size - m - 1)) and (y in (0, size - 1))
            on_screen = 2 * m <= x < size - 2 * m and 2 * m <= y < size - 4 * m
            button = abs(x - size // 2) < m and size - 3 * m <= y < size - 2 * m
            if not inside or corner:
                row.append((0, 0, 0, 0))
            elif on_screen:
                row.append(screen + (255,))
            elif button:
                row.append((230, 230, 230, 255))
            else:
                row.append(body + (255,))
        rows.append(row)
    return rows


def icon_image(size, body, screen):
    rows = phone_pixels(size, body, screen)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes(px) for row in reversed(rows) for px in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def write_icon(path, body, screen):
    images = [icon_image(s, body, screen) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def emf_record(kind, payload):
    return struct.pack("<II", kind, 8 + len(payload)) + payload


def write_emf(path):
    width, height = 266, 38  # pixels of the picture control
    records = []
    shapes = [((40, 90, 170), (0, 0, 266, 38)), ((240, 240, 240), (6, 6, 32, 32)),
              ((90, 170, 230), (40, 8, 160, 18)), ((90, 170, 230), (40, 22, 220, 30))]
    for handle, (colour, box) in enumerate(shapes, start=1):
        r, g, b = colour
        records.append(emf_record(39, struct.pack("<IIII", handle, 0, r | g << 8 | b << 16, 0)))
        records.append(emf_record(37, struct.pack("<I", handle)))
        records.append(emf_record(43, struct.pack("<iiii", *box)))
    records.append(emf_record(14, struct.pack("<III", 0, 16, 20)))
    body = b"".join(records)
    header_size = 88
    total = header_size + len(body)
    header = struct.pack("<II", 1, header_size)
    header += struct.pack("<iiii", 0, 0, width - 1, height - 1)
    header += struct.pack("<iiii", 0, 0, width * 26, height * 26)  # 0.01 mm at about 96 dpi
    header += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, total, len(records) + 1, len(shapes) + 1, 0, 0, 0, 0)
    header += struct.pack("<iiii", 1024, 768, 270, 203)
    assert len(header) == header_size
    with open(path, "wb") as f:
        f.write(header + body)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_icon(os.path.join(out, "Halvane.ico"), (170, 90, 40), (230, 170, 90))
    write_icon(os.path.join(out, "HalvaneMain.ico"), (60, 60, 60), (230, 170, 90))
    write_emf(os.path.join(out, "About.emf"))


if __name__ == "__main__":
    main()
