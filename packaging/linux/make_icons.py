#!/usr/bin/env python3
"""Draws the launcher's menu icon from its embedded pictures: the background picture
cropped square and darkened, the logo across it, rounded corners.
usage: make_icons.py ASSETS_DIR OUT_DIR  -> OUT_DIR/<n>x<n>/apps/carvell-online.png"""
import os
import sys

from PIL import Image, ImageDraw, ImageEnhance

SIZES = (48, 128, 256)
WORK = 512  # drawn once at this size, then scaled down for each size


def square_background(path):
    picture = Image.open(path).convert("RGB")
    side = min(picture.size)
    left = (picture.width - side) // 2
    top = (picture.height - side) // 2
    square = picture.crop((left, top, left + side, top + side)).resize((WORK, WORK), Image.LANCZOS)
    return ImageEnhance.Brightness(square).enhance(0.55).convert("RGBA")


def logo_fitted(path, width):
    logo = Image.open(path).convert("RGBA")
    logo = logo.crop(logo.getbbox())
    height = round(logo.height * width / logo.width)
    return logo.resize((width, height), Image.LANCZOS)


def rounded(image, radius):
    mask = Image.new("L", image.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, image.width - 1, image.height - 1), radius, fill=255)
    image.putalpha(mask)
    return image


def draw_icon(assets):
    icon = square_background(os.path.join(assets, "kep.jpg"))
    logo = logo_fitted(os.path.join(assets, "logov1.PNG"), int(WORK * 0.86))
    icon.alpha_composite(logo, ((WORK - logo.width) // 2, (WORK - logo.height) // 2))
    return rounded(icon, WORK // 8)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    assets, out = sys.argv[1], sys.argv[2]
    icon = draw_icon(assets)
    for size in SIZES:
        folder = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        icon.resize((size, size), Image.LANCZOS).save(os.path.join(folder, "carvell-online.png"))


if __name__ == "__main__":
    main()
