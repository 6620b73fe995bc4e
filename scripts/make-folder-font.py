#!/usr/bin/python3
# Builds app/fonts/folderfont.ttf, the font the updater registers under the
# family name "Wingdings" on systems that have no font of that name, so that
# the file-browse buttons, whose text is "1" in that family, show an open
# folder instead of a digit.
#
# Origin and licence: the outlines below are an original drawing made for
# this project (straight-edged polygons, no glyph data taken from any other
# font). The generated font is distributed under the same terms as the rest
# of the updater.
#
# Needs Debian's python3-fonttools; the system interpreter is named on
# purpose, since a private Python installation usually lacks that module.
# Usage: scripts/make-folder-font.py [output.ttf]

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "Wingdings"
STYLE = "Regular"
UNITS_PER_EM = 1000
ASCENT = 800
DESCENT = -200
ADVANCE = 1000

# Open folder: the back of the folder with its tab, drawn as an outline, and
# the front flap tilted open in front of it, drawn filled so that the symbol
# stays legible at button size. The flap covers the lower part of the back.
BACK_OUTER = [(70, 80), (70, 745), (355, 745), (415, 685), (815, 685), (815, 80)]
BACK_INNER = [(160, 160), (160, 655), (320, 655), (380, 595), (725, 595), (725, 160)]
FLAP = [(115, 80), (815, 80), (945, 450), (245, 450)]


def signed_area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def draw_contour(pen, points, hole=False):
    # TrueType fills clockwise contours; holes run the other way.
    if (signed_area(points) > 0) != hole:
        points = list(reversed(points))
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()


def folder_glyph():
    pen = TTGlyphPen(None)
    draw_contour(pen, BACK_OUTER)
    draw_contour(pen, BACK_INNER, hole=True)
    draw_contour(pen, FLAP)
    return pen.glyph()


def notdef_glyph():
    # The customary empty box, for characters the font does not cover.
    pen = TTGlyphPen(None)
    draw_contour(pen, [(100, 0), (100, 700), (500, 700), (500, 0)])
    draw_contour(pen, [(160, 60), (160, 640), (440, 640), (440, 60)], hole=True)
    return pen.glyph()


def build(path):
    glyph_order = [".notdef", "space", "one"]
    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    builder.setupGlyphOrder(glyph_order)
    builder.setupCharacterMap({0x20: "space", 0x31: "one"})
    builder.setupGlyf({
        ".notdef": notdef_glyph(),
        "space": TTGlyphPen(None).glyph(),
        "one": folder_glyph(),
    })
    metrics = {}
    glyf = builder.font["glyf"]
    for name in glyph_order:
        advance = 600 if name == ".notdef" else ADVANCE
        metrics[name] = (advance, getattr(glyf[name], "xMin", 0))
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    builder.setupNameTable({
        "familyName": FAMILY,
        "styleName": STYLE,
        "uniqueFontIdentifier": "zavolt-updater:" + FAMILY + "-folder-symbol",
        "fullName": FAMILY + " " + STYLE,
        "psName": FAMILY + "-" + STYLE,
        "version": "Version 1.000",
        "description": "Open-folder symbol for the updater's file-browse buttons",
    })
    builder.setupOS2(
        usWeightClass=400,
        sTypoAscender=ASCENT,
        sTypoDescender=DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=-DESCENT,
        achVendID="NONE",
    )
    builder.setupPost()
    builder.save(path)


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "fonts",
                           "folderfont.ttf")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    build(path)


if __name__ == "__main__":
    main()
