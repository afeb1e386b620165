#!/usr/bin/env python3
"""Packs PNG images into one Windows .ico file, each image stored as PNG.

    pack_icon.py OUTPUT.ico IMAGE.png...

Every image must be a square 32-bit PNG (8-bit RGBA) of 1 to 256 pixels; the directory keeps
the order given. The output is written only after every image was checked.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
RGBA = 6


def png_edge(path, data):
    # The IHDR chunk comes first: length, "IHDR", width, height, bit depth, colour type.
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256:
        raise ValueError(f"{path}: {width}x{height} is not a square of 1 to 256 pixels")
    if depth != 8 or colour != RGBA:
        raise ValueError(f"{path}: not 32-bit RGBA (bit depth {depth}, colour type {colour})")
    return width


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    output, sources = arguments[0], arguments[1:]
    images = []
    for path in sources:
        with open(path, "rb") as source:
            data = source.read()
        images.append((png_edge(path, data), data))

    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    for edge, data in images:
        # 256 is written as 0: the field is one byte.
        directory += struct.pack("<BBBBHHII", edge % 256, edge % 256, 0, 0, 1, 32, len(data),
                                 offset)
        offset += len(data)
    with open(output, "wb") as target:
        target.write(header + directory + b"".join(data for _, data in images))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError) as failure:
        print(f"pack_icon.py: {failure}", file=sys.stderr)
        sys.exit(1)
