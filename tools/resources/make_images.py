#!/usr/bin/env python3
"""Draws the pictures of the line tools: the three animation strips of the
line tester (a loop returning the signal, the test pattern going out, normal
traffic), the indicator cells of the line status, the modem monitor's row
images, and the programs' icons (the loop tester's too). Run it in this folder; the files are
written beside each program's resource script."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bitmaps import write_bmp, write_bmp16, write_ico  # noqa: E402

MAGENTA = (0xFF, 0x00, 0xFF)
GREY = (0xC0, 0xC0, 0xC0)
DARK = (0x40, 0x40, 0x40)
BLACK = (0, 0, 0)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x00, 0xC0, 0x00)
RED = (0xE0, 0x00, 0x00)
YELLOW = (0xFF, 0xD0, 0x00)
BLUE = (0x00, 0x40, 0xC0)


FRAME, FRAMES = 56, 8


def strip(name, frame_pixel):
    write_bmp(name, FRAME * FRAMES, FRAME, lambda x, y: frame_pixel(x // FRAME, x % FRAME, y))


def ends(x, y):
    """The two ends of the line: the adapter on the left, the network on the right."""
    if 4 <= x < 14 and 14 <= y < 42:
        return BLUE
    if 42 <= x < 52 and 14 <= y < 42:
        return DARK
    return None


def loop_frame(f, x, y):
    c = ends(x, y)
    if c:
        return c
    # The signal runs right on the upper wire and comes back on the lower one.
    on_wire = (y in (20, 21) or y in (34, 35)) and 14 <= x < 42
    if 40 <= x < 42 and 20 <= y <= 35:
        on_wire = True
    if on_wire:
        pos = (f * 7) % 56
        upper = y < 28 and abs(x - 14 - pos) < 4
        lower = y >= 28 and abs(42 - x - (pos - 28)) < 4 and pos >= 28
        return YELLOW if upper or lower else BLACK
    return GREY


def pattern_frame(f, x, y):
    c = ends(x, y)
    if c:
        return c
    if 14 <= x < 42 and 24 <= y < 32:
        # A pseudo-random pattern moving right.
        v = ((x - f * 3) * 7919 + y * 104729) % 11
        return RED if v < 4 else BLACK
    return GREY


def normal_frame(f, x, y):
    c = ends(x, y)
    if c:
        return c
    if y in (27, 28) and 14 <= x < 42:
        return GREEN if (x - 14 - f * 4) % 12 < 4 else BLACK
    return GREY


def led(x, y):
    cell, cx, cy = x // 12, x % 12, y
    colours = [(0x30, 0x30, 0x30), (0x00, 0x60, 0x00), RED, YELLOW, GREEN]
    d = math.hypot(cx - 5.5, cy - 5.5)
    if d > 5.5:
        return MAGENTA
    if d > 4.5:
        return BLACK
    r, g, b = colours[cell]
    if d < 2 and cell:
        return tuple(min(255, v + 0x60) for v in (r, g, b))
    return (r, g, b)


def probe_icon(x, y):
    if x < 2 or x > 29 or y < 2 or y > 29:
        return GREY
    if 6 <= y <= 9 or 22 <= y <= 25:
        return BLUE if x < 24 else YELLOW
    if 24 <= x <= 27:
        return YELLOW
    return GREY


def gauge_icon(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    if d > 14:
        return GREY
    if d > 12:
        return BLACK
    return GREEN if y < 16 else RED


def rows(x, y):
    """The connection list's row images: outgoing and incoming connected,
    outgoing and incoming in progress, idle or disconnecting."""
    image, cx, cy = x // 16, x % 16, y
    if image == 4:
        return DARK if 5 <= cx <= 10 and 5 <= cy <= 10 else MAGENTA
    colour = GREEN if image < 2 else YELLOW
    outgoing = image in (0, 2)
    if 7 <= cy <= 8 and 2 <= cx <= 13:
        return colour
    head = cx >= 9 if outgoing else cx <= 6
    if head and abs(cy - 7.5) <= (6 - (cx - 9 if outgoing else 6 - cx)) * 0.8:
        return colour
    return MAGENTA


def modem_icon(x, y):
    if 4 <= x <= 27 and 10 <= y <= 22:
        if 8 <= y <= 22 and y in (18, 19) and x % 4 == 0:
            return GREEN
        return DARK
    return GREY


def echo_icon(x, y):
    """The loop tester: a frame going out on the upper path and back on the
    lower one."""
    if 3 <= x <= 9 and 8 <= y <= 23:
        return BLUE
    if y in (10, 11) and 10 <= x <= 26 or y in (20, 21) and 10 <= x <= 26 or 25 <= x <= 26 and 10 <= y <= 21:
        return YELLOW if x < 18 and y < 16 else GREEN
    return GREY


if __name__ == "__main__":
    strip("../line-tester/res/loopback.bmp", loop_frame)
    strip("../line-tester/res/pattern.bmp", pattern_frame)
    strip("../line-tester/res/normal.bmp", normal_frame)
    write_ico("../line-tester/res/portprobe.ico", probe_icon)
    write_bmp16("../line-status/res/leds.bmp", 60, 12, led)
    write_ico("../line-status/res/portgauge.ico", gauge_icon)
    write_bmp16("../modem-monitor/res/rows.bmp", 80, 16, rows)
    write_ico("../modem-monitor/res/modemview.ico", modem_icon)
    write_ico("../loop-tester/res/echobench.ico", echo_icon)
