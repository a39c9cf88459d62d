#!/usr/bin/env python3
"""Draws the loop tester's bitmaps: the adapter, the two paths (idle and
during set-up), the centre and the 61 animation frames of a pattern moving
from the adapter through the upper path, the centre and the lower path
back to the adapter. Run it in this folder after changing a size or a
colour; the .bmp files are kept beside the resource script."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from bitmaps import write_bmp as write  # noqa: E402

GREY = (0xC0, 0xC0, 0xC0)
DARK = (0x80, 0x80, 0x80)
BLACK = (0, 0, 0)
GREEN = (0x00, 0x80, 0x00)
BLUE = (0x00, 0x00, 0xC0)
YELLOW = (0xFF, 0xFF, 0x00)
RED = (0xC0, 0x00, 0x00)
WHITE = (0xFF, 0xFF, 0xFF)

PATH_W, PATH_H = 56, 14
CENTRE = 14
ADAPTER_W, ADAPTER_H = 94, 40


def adapter(live):
    def px(x, y):
        if x in (0, ADAPTER_W - 1) or y in (0, ADAPTER_H - 1):
            return BLACK
        if 6 <= x < 30 and 10 <= y < 30:
            return BLACK if x in (6, 29) or y in (10, 29) else (GREEN if live else DARK)
        if y > ADAPTER_H - 8 and x % 6 < 3:
            return YELLOW if live else DARK
        return (0x00, 0x60, 0x30) if live else (0x70, 0x70, 0x70)
    return px


def path(colour, dot=None, width=PATH_W):
    def px(x, y):
        if y in (PATH_H // 2 - 1, PATH_H // 2):
            line = colour
        else:
            line = GREY
        if dot is not None and dot <= x < dot + 6 and 3 <= y < PATH_H - 3:
            return RED
        return line
    return px


def centre(dot=None):
    def px(x, y):
        inside = (x - CENTRE / 2 + 0.5) ** 2 + (y - CENTRE / 2 + 0.5) ** 2 <= (CENTRE / 2) ** 2
        if dot is not None and inside and dot <= y < dot + 6:
            return RED
        return BLUE if inside else GREY
    return px


write("adapter.bmp", ADAPTER_W, ADAPTER_H, adapter(True))          # 109
write("noadapter.bmp", ADAPTER_W, ADAPTER_H, adapter(False))       # 175
write("centre.bmp", CENTRE, CENTRE, centre())                      # 138
write("upper_idle.bmp", PATH_W, PATH_H, path(DARK))                # 105
write("lower_idle.bmp", PATH_W, PATH_H, path(DARK))                # 106
write("upper_setup.bmp", PATH_W, PATH_H, path(GREEN))              # 107
for k in range(27):
    step = k * (PATH_W - 6) // 26
    write("up%02d.bmp" % k, PATH_W, PATH_H, path(BLACK, step))              # 111 + k
    write("lo%02d.bmp" % k, PATH_W, PATH_H, path(BLACK, step))              # 139 + k
for k in range(7):
    write("ce%d.bmp" % k, CENTRE, CENTRE, centre(k * (CENTRE - 6) // 6))     # 166 + k
