#!/usr/bin/env python3
"""The packages' licence notices, from manifest.txt.
usage: notices.py stage PLATFORM DEST PROGRAM...   writes DEST/licenses (texts and NOTICE.txt)
       notices.py check PLATFORM DEST PROGRAM...   checks DEST/licenses holds exactly that
       notices.py lint                             checks the manifest against texts/
PLATFORM is linux or windows; the programs decide the entries bundled only sometimes."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
texts_dir = os.path.join(here, "texts")


class Entry:
    def __init__(self, line, number):
        cells = [c.strip() for c in line.split("|")]
        if len(cells) != 5:
            raise SystemExit(f"manifest.txt:{number}: expected 5 cells, got {len(cells)}")
        self.component, self.licence = cells[0], cells[1]
        self.texts, self.packages, self.bundled = cells[2].split(), cells[3].split(), cells[4]
        if not self.texts or not set(self.packages) <= {"linux", "windows"} or not self.packages:
            raise SystemExit(f"manifest.txt:{number}: texts and packages (linux, windows) are required")
        if self.bundled != "always" and not self.bundled.startswith("contains:"):
            raise SystemExit(f"manifest.txt:{number}: bundled is 'always' or 'contains:TEXT'")

    def included(self, platform, programs):
        if platform not in self.packages:
            return False
        if self.bundled == "always":
            return True
        marker = self.bundled[len("contains:"):].encode()
        return any(marker in p for p in programs)


def manifest():
    entries = []
    with open(os.path.join(here, "manifest.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.strip() and not line.lstrip().startswith("#"):
                entries.append(Entry(line, number))
    return entries


def selection(platform, program_paths):
    programs = []
    for path in program_paths:
        with open(path, "rb") as f:
            programs.append(f.read())
    entries = [e for e in manifest() if e.included(platform, programs)]
    files = sorted({t for e in entries for t in e.texts})
    return entries, files


def notice_text(entries):
    lines = ["Carvell Online launcher",
             "",
             "This program is free software: you can redistribute it and/or modify it under the terms",
             "of the GNU General Public License as published by the Free Software Foundation, either",
             "version 3 of the License, or (at your option) any later version (GPL-3.0.txt). It comes",
             "with ABSOLUTELY NO WARRANTY. Its complete source code, and the list of Debian source",
             "packages it is built from, are published beside this package as",
             "carvell-online-<version>-source.tar.gz.",
             "",
             "What this package bundles, its licence, and the files here that hold the licence texts:",
             ""]
    for e in entries:
        lines.append(f"- {e.component}: {e.licence} ({', '.join(e.texts)})")
    return "\n".join(lines) + "\n"


def stage(platform, dest, program_paths):
    entries, files = selection(platform, program_paths)
    out = os.path.join(dest, "licenses")
    os.makedirs(out, exist_ok=True)
    for name in files:
        with open(os.path.join(texts_dir, name), "rb") as src, open(os.path.join(out, name), "wb") as dst:
            dst.write(src.read())
    with open(os.path.join(out, "NOTICE.txt"), "w", encoding="utf-8", newline="\r\n" if platform == "windows" else "\n") as f:
        f.write(notice_text(entries))


def check(platform, dest, program_paths):
    entries, files = selection(platform, program_paths)
    out = os.path.join(dest, "licenses")
    problems = []
    present = sorted(os.listdir(out)) if os.path.isdir(out) else []
    expected = sorted(files + ["NOTICE.txt"])
    for name in sorted(set(expected) - set(present)):
        problems.append(f"missing {name}")
    for name in sorted(set(present) - set(expected)):
        problems.append(f"not in the list: {name}")
    for name in sorted(set(expected) & set(present)):
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        if name != "NOTICE.txt":
            with open(os.path.join(texts_dir, name), "rb") as f:
                if data != f.read():
                    problems.append(f"{name} differs from the list's text")
        if b"/usr/share/common-licenses" in data:
            problems.append(f"{name} points to /usr/share/common-licenses")
    if "NOTICE.txt" in present:
        with open(os.path.join(out, "NOTICE.txt"), encoding="utf-8") as f:
            notice = f.read()
        for e in entries:
            if e.component not in notice:
                problems.append(f"NOTICE.txt does not name {e.component}")
    for p in problems:
        print(f"notices ({platform}): {p}")
    if not problems:
        print(f"notices ({platform}): {len(entries)} components, {len(files)} texts, as listed")
    return not problems


def lint():
    entries = manifest()
    referenced = {t for e in entries for t in e.texts}
    problems = [f"texts/{t} is named but missing" for t in sorted(referenced)
                if not os.path.isfile(os.path.join(texts_dir, t))]
    problems += [f"texts/{t} is named by no entry" for t in sorted(set(os.listdir(texts_dir)) - referenced)]
    for t in sorted(referenced & set(os.listdir(texts_dir))):
        with open(os.path.join(texts_dir, t), "rb") as f:
            data = f.read()
        if len(data) < 100 or b"/usr/share/common-licenses" in data:
            problems.append(f"texts/{t} is too short or points to /usr/share/common-licenses")
    for p in problems:
        print(f"notices: {p}")
    return not problems


def main(argv):
    if len(argv) >= 1 and argv[0] == "lint":
        return 0 if lint() else 1
    if len(argv) < 4 or argv[0] not in ("stage", "check") or argv[1] not in ("linux", "windows"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[0] == "stage":
        stage(argv[1], argv[2], argv[3:])
        return 0
    return 0 if check(argv[1], argv[2], argv[3:]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
