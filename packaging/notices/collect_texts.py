#!/usr/bin/env python3
"""Writes the licence texts of packaging/notices/texts/ from Debian's own files: the
copyright files of installed packages, /usr/share/common-licenses, and the source
packages the Windows build fetches (third_party/cache/src) or names below. Run again
after a dependency changes; the texts are committed so packaging needs none of this.
usage: collect_texts.py [MINGW_W64_SOURCE_DIR]   (apt-get source mingw-w64, unpacked)"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
out = os.path.join(here, "texts")
src = os.path.join(root, "third_party", "cache", "src")
mingw = sys.argv[1] if len(sys.argv) > 1 else None
os.makedirs(out, exist_ok=True)


def read(path):
    with open(path, encoding="utf-8-sig") as f:
        return f.read()


def stanza(copyright_file, name):
    """The text of a stand-alone 'License: NAME' paragraph of a Debian copyright file."""
    lines = read(copyright_file).splitlines()
    for i, line in enumerate(lines):
        if re.fullmatch(r"License:\s*" + re.escape(name) + r"\s*", line, re.IGNORECASE) and i + 1 < len(lines) \
                and lines[i + 1].startswith(" "):
            body = []
            for follow in lines[i + 1:]:
                if not follow.startswith((" ", "\t")):
                    break
                body.append(follow[1:] if follow.startswith(" ") else follow)
            return "\n".join("" if b.strip() == "." else b for b in body).strip() + "\n"
    raise SystemExit(f"{copyright_file}: no License: {name} paragraph")


def without_debian_pointers(text):
    """Debian's pointers to its own copies of licences mean nothing on a player's machine."""
    kept, skip = [], False
    for para in text.split("\n\n"):
        if "/usr/share/common-licenses" in para:
            continue
        kept.append(para)
    return "\n\n".join(kept).strip() + "\n"


def write(name, *parts):
    text = "\n\n".join(p.strip("\n") for p in parts) + "\n"
    assert "/usr/share/common-licenses" not in text, name
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(text)


doc = "/usr/share/doc"
common = "/usr/share/common-licenses"

write("GPL-3.0.txt", read(f"{common}/GPL-3"))
write("GPL-2.0.txt", read(f"{common}/GPL-2"))
write("Apache-2.0.txt", read(f"{common}/Apache-2.0"))
write("OFL-1.1.txt", stanza(f"{doc}/libgraphite2-3/copyright", "custom-sil-open-font-license"))
write("CC-BY-4.0.txt", read(os.path.join(root, "third_party", "cache", "codicons-LICENSE")))
write("wolfSSL.txt", "wolfSSL 5.5.4\nCopyright (C) 2006-2021 wolfSSL Inc.",
      read(os.path.join(src, "wolfssl-5.5.4", "LICENSING")),
      "The GNU General Public License, version 2, is in GPL-2.0.txt; this program uses wolfSSL under "
      "its \"any later version\" option, as version 3 (GPL-3.0.txt).")
write("DearImGui.txt", "Dear ImGui 1.90.1", read(os.path.join(src, "imgui-1.90.1+ds", "LICENSE.txt")))
write("GLFW.txt", "GLFW 3.4", read(os.path.join(src, "glfw3-3.4", "LICENSE.md")))
write("SQLite.txt", "SQLite 3.46.1 (public domain)", read(os.path.join(src, "sqlite3-3.46.1", "LICENSE.md")))
write("HarfBuzz.txt", "HarfBuzz 10.2.0", read(os.path.join(src, "harfbuzz-10.2.0", "COPYING")),
      "Its Universal Shaping Engine data (src/ms-use) is under this licence:",
      read(os.path.join(src, "harfbuzz-10.2.0", "src", "ms-use", "COPYING")))
write("FriBidi.txt", "GNU FriBidi 1.0.8\nCopyright (C) 2004 Sharif FarsiWeb, Inc.\nCopyright (C) 2001, 2002, 2004, 2005 "
      "Behdad Esfahbod\nCopyright (C) 1999, 2000, 2017 Dov Grobgeld",
      "GNU FriBidi is free software; you can redistribute it and/or modify it under the terms of the GNU "
      "Lesser General Public License as published by the Free Software Foundation; either version 2.1 of the "
      "License, or (at your option) any later version. The licence is in LGPL-2.1.txt.")
write("LGPL-2.1.txt", read(f"{common}/LGPL-2.1"))
write("nlohmann-json.txt", "JSON for Modern C++ (nlohmann json) 3.11\nCopyright (c) 2013-2022 Niels Lohmann",
      stanza(f"{doc}/nlohmann-json3-dev/copyright", "Expat"))
write("spdlog.txt", "spdlog 1.10\nCopyright (c) 2016 Gabi Melman.",
      stanza(f"{doc}/libspdlog-dev/copyright", "Expat"))
write("fmt.txt", "{fmt} 9\nCopyright (c) 2012 - present, Victor Zverovich",
      stanza(f"{doc}/libfmt-dev/copyright", "Expat with embedded exception"))
stb = read("/usr/include/stb/stb_image.h")
stb_licence = stb[stb.rindex("This software is available under 2 licenses"):].split("*/")[0]
write("stb.txt", "stb (stb_image and the stb parts inside Dear ImGui)\nCopyright (c) 2017 Sean Barrett",
      "\n".join(l.rstrip() for l in stb_licence.splitlines()).strip("-\n "))
write("JetBrainsMono.txt", "JetBrains Mono 2.242\n"
      "Copyright 2020 The JetBrains Mono Project Authors (https://github.com/JetBrains/JetBrainsMono)",
      "This Font Software is licensed under the SIL Open Font License, Version 1.1 (the font's own "
      "licence record says so); the licence is in OFL-1.1.txt.")
write("DroidSansFallback.txt", "Droid Sans Fallback\nCopyright (C) 2006, 2007, 2008, 2009, 2010 Google Corp.\n"
      "Droid is a trademark of Google Corp.",
      stanza(f"{doc}/fonts-droid-fallback/copyright", "Apache-2").split("On Debian systems")[0],
      "The Apache License, Version 2.0, is in Apache-2.0.txt.")
write("codicons.txt", "Codicons (@vscode/codicons 0.0.45)\nCopyright (c) Microsoft Corporation",
      "Licensed under the Creative Commons Attribution 4.0 International licence (CC-BY-4.0.txt), "
      "https://creativecommons.org/licenses/by/4.0/. The font is embedded unchanged.")
gcc = read(f"{doc}/gcc-mingw-w64-base/copyright")
start = gcc.index("GCC RUNTIME LIBRARY EXCEPTION")
end = gcc.index("\n\n\n", start) if "\n\n\n" in gcc[start:] else len(gcc)
write("GCC-runtime-exception.txt",
      "The GCC runtime libraries (libgcc, libstdc++) linked into the Windows programs are licensed under "
      "the GNU General Public License, version 3 (GPL-3.0.txt), with this exception.",
      gcc[start:end])
if mingw:
    write("winpthreads.txt", "winpthreads (mingw-w64 10.0.0)",
          read(os.path.join(mingw, "mingw-w64-libraries", "winpthreads", "COPYING")))
    write("mingw-w64-runtime.txt", "mingw-w64 runtime 10.0.0",
          read(os.path.join(mingw, "COPYING.MinGW-w64-runtime", "COPYING.MinGW-w64-runtime.txt")))
# Libraries that are compiled in only when a build bundles them.
write("libpng.txt", "libpng", stanza(f"{doc}/libpng16-16/copyright", "libpng"))
write("libjpeg-turbo.txt", "libjpeg-turbo",
      "The Independent JPEG Group's licence:", stanza(f"{doc}/libjpeg62-turbo/copyright", "BSD-BY-LC-NE"),
      "The Modified (3-clause) BSD licence:", stanza(f"{doc}/libjpeg62-turbo/copyright", "BSD-3-clause"),
      "The zlib licence (SIMD extensions):", stanza(f"{doc}/libjpeg62-turbo/copyright", "Zlib"))
write("FreeType.txt", "FreeType\nPortions of this software are copyright (C) The FreeType Project (www.freetype.org). "
      "All rights reserved. Used under the FreeType License:", stanza(f"{doc}/libfreetype6/copyright", "FTL"))
write("zlib.txt", "zlib\nCopyright (C) 1995-2022 Jean-loup Gailly and Mark Adler",
      stanza(f"{doc}/zlib1g/copyright", "Zlib"))
