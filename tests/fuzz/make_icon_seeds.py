#!/usr/bin/python3
"""Writes the icon seed corpus (tests/fuzz/corpus/icon/) and the hostile icon fixtures
(tests/data/icons/): small valid pictures of each format, the two shapes that once
cost seconds to decode, and the two Huffman table faults that once sent the JPEG decoder
reading outside its tables. The corpus also keeps inputs the fuzzer found, which this does
not write. Needs python3-pil. Run from anywhere; output is deterministic."""
import io
import os
import struct
import zlib

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus", "icon")
FIXTURES = os.path.join(ROOT, "tests", "data", "icons")


def picture(mode, size):
    img = Image.new(mode, size)
    w, h = size
    for y in range(h):
        for x in range(w):
            v = (x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x + y) * 127 // max(w + h - 2, 1), 200)
            img.putpixel((x, y), v[: len(mode)] if mode not in ("L", "P") else v[0])
    return img


def encode(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def interlaced_png(img):
    """Adam7 interlacing, which PIL does not write: seven passes of unfiltered rows."""
    w, h = img.size
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            row = b"".join(bytes(img.getpixel((x, y))) for x in range(x0, w, dx))
            if row:
                raw += b"\0" + row
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def rgba16_png(img):
    """16 bits per channel RGBA, which PIL does not write: each 8-bit value doubled up."""
    w, h = img.size
    raw = b"".join(b"\0" + b"".join(bytes([v, v]) for x in range(w) for v in img.getpixel((x, y))) for y in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def inflate_bomb_png(width, height, inflated_bytes):
    """An RGBA PNG whose pixel data inflates far past width*height and then breaks off."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    stream = zlib.compress(b"\0" * inflated_bytes, 9)
    stream = stream[:-8]  # cut before the end: the stream breaks after inflating nearly everything
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", stream) + png_chunk(b"IEND", b"")


def empty_scans_jpeg(side, scans):
    """A progressive grey JPEG followed by many empty AC refinement scans: each costs a
    walk over every block, and they take eleven bytes apiece."""
    base = encode(Image.new("L", (side, side), 128), "JPEG", quality=50, progressive=True)
    assert base.endswith(b"\xff\xd9")
    # AC table 0 with one one-bit code for end-of-block, so empty data decodes as valid.
    dht = b"\xff\xc4\x00\x14\x10" + bytes([1] + [0] * 15) + b"\x00"
    # SOS: one component (1), tables 0/0, spectral 1..63, successive approximation 1 -> 0.
    # One zero byte of data: every block then reads as end-of-block, to the last block.
    scan = b"\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x10\x00"
    return base[:-2] + dht + scan * scans + b"\xff\xd9"


def progressive_grey_jpeg(side):
    base = encode(Image.new("L", (side, side), 128), "JPEG", quality=50, progressive=True)
    assert base.endswith(b"\xff\xd9")
    return base[:-2]


def undefined_table_jpeg(side):
    """A first AC scan that decodes with AC table 3, which the file never defines: the
    decoder would read whatever its uninitialised table memory holds."""
    scan = b"\xff\xda\x00\x08\x01\x01\x03\x01\x3f\x00" + b"\x5a" * 32
    return progressive_grey_jpeg(side) + scan + b"\xff\xd9"


def oversized_table():
    """AC table 1 with 700 codes (the decoder's table holds 256): its symbols run over the
    table's own lookup fields with 0x7F bytes."""
    counts = [0] * 13 + [190, 255, 255]
    return b"\xff\xc4" + struct.pack(">H", 2 + 17 + sum(counts)) + b"\x11" + bytes(counts) + b"\x7f" * sum(counts)


def oversized_table_jpeg(side):
    """The oversized table, then an AC scan that decodes with it and reads 2 GB away."""
    scan = b"\xff\xda\x00\x08\x01\x01\x01\x01\x3f\x00" + b"\x5a" * 32
    return progressive_grey_jpeg(side) + oversized_table() + scan + b"\xff\xd9"


def oversized_table_first_jpeg(side):
    """The oversized table before the frame header, where reading the header builds it."""
    return b"\xff\xd8" + oversized_table() + progressive_grey_jpeg(side)[2:] + b"\xff\xd9"


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    rgba = picture("RGBA", (16, 16))
    seeds = {
        "rgba.png": encode(rgba, "PNG"),
        "grey.png": encode(picture("L", (9, 7)), "PNG"),
        "palette.png": encode(rgba.convert("RGB").convert("P"), "PNG"),
        "interlaced.png": interlaced_png(rgba.crop((0, 0, 13, 11))),
        "baseline.jpg": encode(rgba.convert("RGB"), "JPEG", quality=80),
        "progressive.jpg": encode(rgba.convert("RGB"), "JPEG", quality=80, progressive=True),
        "grey16.png": encode(picture("L", (9, 7)).convert("I;16"), "PNG"),
        "rgba16.png": rgba16_png(picture("RGBA", (5, 3))),
        "grey_alpha.png": encode(rgba.convert("LA"), "PNG"),
        "transparent_palette.png": encode(rgba.convert("RGB").convert("P"), "PNG", transparency=0),
        "grey.jpg": encode(picture("L", (9, 7)), "JPEG", quality=80),
        "cmyk.jpg": encode(rgba.convert("CMYK"), "JPEG", quality=80),
        "rgb.bmp": encode(rgba.convert("RGB"), "BMP"),
        "palette.gif": encode(rgba.convert("RGB").convert("P"), "GIF"),
        "empty_scans.jpg": empty_scans_jpeg(256, 200),
        "inflate_bomb.png": inflate_bomb_png(16, 16, 2_000_000),
        "undefined_table.jpg": undefined_table_jpeg(16),
        "oversized_table.jpg": oversized_table_jpeg(16),
        "oversized_table_first.jpg": oversized_table_first_jpeg(16),
    }
    for name, data in seeds.items():
        write(CORPUS, name, data)
    # The fixtures of the tests and the benchmark: the shapes at full strength, still small.
    write(FIXTURES, "empty_scans.jpg", empty_scans_jpeg(1024, 400))
    write(FIXTURES, "inflate_bomb.png", inflate_bomb_png(1024, 1024, 60_000_000))
    write(FIXTURES, "undefined_table.jpg", undefined_table_jpeg(64))
    write(FIXTURES, "oversized_table.jpg", oversized_table_jpeg(64))


if __name__ == "__main__":
    main()
