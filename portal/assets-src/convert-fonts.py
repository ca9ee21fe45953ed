#!/usr/bin/env python3
"""Makes the editor page's TrueType fonts from the pinned Fontsource packages.

    convert-fonts.py <node_modules/@fontsource> <output folder>

Fontsource ships only WOFF and WOFF2; the editor's browsers all read
TrueType, so fontTools unpacks the latin WOFF files (zlib, no brotli needed)
and saves them as plain sfnt files. Each family's licence goes beside them.
"""
import shutil
import sys
from pathlib import Path

from fontTools.ttLib import TTFont

FONTS = [
    ("manrope/files/manrope-latin-400-normal.woff", "manrope.ttf"),
    ("manrope/files/manrope-latin-700-normal.woff", "manrope-bold.ttf"),
    ("barlow-condensed/files/barlow-condensed-latin-600-normal.woff", "barlow.ttf"),
]
LICENCES = [
    ("manrope/LICENSE", "Manrope-OFL.txt"),
    ("barlow-condensed/LICENSE", "BarlowCondensed-OFL.txt"),
]


def main(source: Path, output: Path) -> None:
    output.mkdir(parents=True, exist_ok=True)
    for woff, ttf in FONTS:
        # The font's own timestamps are kept, so the same package always
        # gives the same bytes.
        font = TTFont(source / woff, recalcTimestamp=False)
        font.flavor = None
        font.save(output / ttf, reorderTables=True)
    for licence, name in LICENCES:
        shutil.copyfile(source / licence, output / name)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: convert-fonts.py <@fontsource folder> <output folder>")
    main(Path(sys.argv[1]), Path(sys.argv[2]))
