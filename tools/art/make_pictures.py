#!/usr/bin/python3
"""Draws the launcher's pictures (background, logo, spare backdrops, demo server icons).

Run from the repository root: /usr/bin/python3 tools/art/make_pictures.py
Everything is drawn from code, so the pictures are ours and reproducible."""
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FONT_BOLD = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf"


def lerp(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


def gradient(w, h, top, bottom):
    img = Image.new("RGB", (1, h))
    for y in range(h):
        img.putpixel((0, y), lerp(top, bottom, y / (h - 1)))
    return img.resize((w, h))


def ridge(w, h, base, amp, seed, octaves=5):
    rnd = random.Random(seed)
    phases = [rnd.uniform(0, 2 * math.pi) for _ in range(octaves)]
    pts = []
    for x in range(0, w + 8, 8):
        y = base
        for o in range(octaves):
            f = (o + 1) ** 1.7 / w * 2.2
            y -= amp / (o + 1) ** 1.2 * math.sin(x * f * math.pi + phases[o])
        pts.append((x, y))
    return pts + [(w, h), (0, h)]


def landscape(w, h, seed, palette):
    """Dusk sky over layered hills, with stars and a low sun glow."""
    sky_top, sky_bottom, glow, layers = palette
    img = gradient(w, h, sky_top, sky_bottom)
    rnd = random.Random(seed)
    stars = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(stars)
    for _ in range(w * h // 9000):
        x, y = rnd.randrange(w), rnd.randrange(int(h * 0.55))
        r = rnd.choice([1, 1, 1, 2]) * w / 3840 * 1.5
        d.ellipse((x - r, y - r, x + r, y + r), fill=rnd.randrange(120, 255))
    img.paste((255, 255, 255), (0, 0), stars)
    halo = Image.new("L", (w, h), 0)
    ImageDraw.Draw(halo).ellipse((w * 0.55, h * 0.38, w * 0.95, h * 0.98), fill=200)
    halo = halo.filter(ImageFilter.GaussianBlur(w / 14))
    img.paste(glow, (0, 0), halo)
    for i, (colour, base, amp) in enumerate(layers):
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).polygon(ridge(w, h, base * h, amp * h, seed * 10 + i), fill=255)
        mask = mask.filter(ImageFilter.GaussianBlur(max(1, (len(layers) - i) * w / 3840 * 2)))
        img.paste(colour, (0, 0), mask)
    return img


PALETTES = [
    ((10, 14, 38), (58, 52, 96), (235, 140, 90),
     [((40, 38, 78), 0.62, 0.10), ((28, 28, 58), 0.72, 0.08), ((18, 18, 38), 0.82, 0.07), ((9, 10, 22), 0.92, 0.05)]),
    ((8, 24, 40), (40, 90, 110), (250, 200, 120),
     [((30, 70, 84), 0.64, 0.09), ((20, 50, 62), 0.76, 0.08), ((10, 28, 38), 0.88, 0.06)]),
    ((30, 10, 36), (120, 60, 90), (255, 170, 120),
     [((80, 40, 70), 0.60, 0.12), ((50, 24, 48), 0.74, 0.09), ((24, 10, 26), 0.88, 0.05)]),
]


def save_jpeg(img, rel, progressive, quality=88):
    img.save(os.path.join(ROOT, rel), "JPEG", quality=quality, progressive=progressive, optimize=True)


def logo(w, h):
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT_BOLD, h // 6)
    small = ImageFont.truetype(FONT_BOLD, h // 18)
    text, sub = "CARVELL", "O N L I N E"
    tw = d.textlength(text, font=font)
    sw = d.textlength(sub, font=small)
    d.text(((w - tw) / 2, h * 0.34), text, font=font, fill=(245, 240, 230, 255))
    d.text(((w - sw) / 2, h * 0.56), sub, font=small, fill=(235, 140, 90, 255))
    return img


def server_icon(size, seed, colours):
    """A round emblem: a ring, a crest and a star, distinct per demo server."""
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    a, b = colours
    d.ellipse((4, 4, size - 4, size - 4), fill=a + (255,))
    d.ellipse((size * 0.14, size * 0.14, size * 0.86, size * 0.86), fill=b + (255,))
    rnd = random.Random(seed)
    cx = cy = size / 2
    pts = []
    spikes = rnd.choice([5, 6, 7])
    for i in range(spikes * 2):
        r = size * (0.30 if i % 2 == 0 else 0.13)
        ang = math.pi * i / spikes - math.pi / 2
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))
    d.polygon(pts, fill=a + (255,))
    return img


def main():
    os.makedirs(os.path.join(ROOT, "assets"), exist_ok=True)
    save_jpeg(landscape(3840, 2160, 1, PALETTES[0]), "assets/kep.jpg", progressive=True, quality=86)
    logo(1920, 1080).save(os.path.join(ROOT, "assets/logov1.PNG"), "PNG", optimize=True)
    save_jpeg(landscape(1600, 900, 2, PALETTES[1]), "assets/main.jpg", progressive=False)
    save_jpeg(landscape(3840, 2160, 3, PALETTES[2]), "assets/main2.jpg", progressive=False, quality=70)
    save_jpeg(landscape(1920, 1080, 4, PALETTES[1]), "assets/main3.jpg", progressive=False)
    save_jpeg(landscape(1920, 1080, 5, PALETTES[2]), "assets/main4.jpg", progressive=False, quality=80)
    save_jpeg(landscape(1920, 1080, 6, PALETTES[0]), "assets/main5.jpg", progressive=True)
    demo = os.path.join(ROOT, "tools", "kiv_server", "demo")
    os.makedirs(demo, exist_ok=True)
    server_icon(256, 7, ((235, 140, 90), (40, 38, 78))).save(os.path.join(demo, "harbour.png"), "PNG")
    server_icon(256, 8, ((120, 200, 190), (20, 50, 62))).save(os.path.join(demo, "citadel.png"), "PNG")
    connect_icon()


def connect_icon():
    """The direct-connect program's icon: the demo emblem in the window's colours."""
    img = server_icon(256, 11, ((200, 200, 120), (49, 85, 90)))
    img.save(os.path.join(ROOT, "direct_connect", "icon.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (256, 256)])


if __name__ == "__main__":
    main()
