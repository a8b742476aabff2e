#!/usr/bin/python3
"""Draws the program icon files committed beside this script from the launcher's
pictures, with the same drawing as the Linux menu icons: carvell-online.ico (Explorer,
the taskbar, the installer) and window-64.png / window-32.png (the window's icon on both
systems). Run again after the pictures change.
usage: make_program_icons.py [ASSETS_DIR]"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "linux"))
import make_icons as menu_icons  # noqa: E402
from PIL import Image  # noqa: E402

assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "assets")
icon = menu_icons.draw_icon(assets)
icon.resize((256, 256), Image.LANCZOS).save(
    os.path.join(here, "carvell-online.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])
for size in (32, 64):
    icon.resize((size, size), Image.LANCZOS).save(os.path.join(here, f"window-{size}.png"), optimize=True)
