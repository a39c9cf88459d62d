#!/usr/bin/env python3
"""Draws the 22 row pictures of the Call Setup's list (16 x 16, magenta
transparent): the cards (running or stopped, on the MVIP bus or not, not
configured), the call manager, the three services' headings (running or
not), the ports, and the rows whose stack was lost. Run it in this folder;
the files are written beside the resource script. The BMP writer is the line
tools' (tools/resources/make_images.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "resources"))
from make_images import write_bmp  # noqa: E402

MAGENTA = (0xFF, 0x00, 0xFF)
BLACK = (0, 0, 0)
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x80, 0x80, 0x80)
LIGHT = (0xC0, 0xC0, 0xC0)
BOARD = (0x00, 0x80, 0x40)
GOLD = (0xD0, 0xA0, 0x00)
GREEN = (0x00, 0xE0, 0x00)
RED = (0xE0, 0x00, 0x00)
BLUE = (0x00, 0x40, 0xC0)
CYAN = (0x00, 0xA0, 0xC0)
ORANGE = (0xF0, 0x80, 0x00)
YELLOW = (0xFF, 0xE0, 0x00)
PURPLE = (0x80, 0x20, 0xA0)


def card(x, y, running, mvip):
    """A board with its edge contacts, a LED and, on the bus, a ribbon."""
    if mvip and y <= 2 and 3 <= x <= 12:
        return BLUE if y > 0 else MAGENTA
    if 1 <= x <= 14 and 3 <= y <= 12:
        if x in (1, 14) or y in (3, 12):
            return BLACK
        if 4 <= x <= 8 and 5 <= y <= 9:
            return BLACK if (x + y) % 2 else GREY
        if 11 <= x <= 12 and 5 <= y <= 6:
            return GREEN if running else RED
        return BOARD
    if 13 <= y <= 14 and 2 <= x <= 13 and x % 2 == 0:
        return GOLD
    return MAGENTA


def not_configured(x, y):
    if 1 <= x <= 14 and 3 <= y <= 12:
        if x in (1, 14) or y in (3, 12):
            return GREY
        if (x == 7 or x == 8) and 5 <= y <= 8:
            return BLACK
        if (x == 7 or x == 8) and y == 10:
            return BLACK
        return LIGHT
    return MAGENTA


def state_mark(x, y, running):
    """A small mark in the lower right corner: a green arrow or a red square."""
    if x < 10 or y < 10:
        return None
    if running:
        if x - 10 <= (y - 10 if y <= 12 else 15 - y) and x <= 13:
            return GREEN if x < 13 and 11 <= y <= 14 else BLACK
        return None
    if 10 <= x <= 14 and 10 <= y <= 14:
        return BLACK if x in (10, 14) or y in (10, 14) else RED
    return None


def with_mark(picture, running):
    def pixel(x, y):
        m = state_mark(x, y, running)
        return m if m is not None else picture(x, y)
    return pixel


def lost(picture):
    """The row's picture with a warning sign: its stack is not in the store."""
    def pixel(x, y):
        if 8 <= y <= 15:
            half = (y - 8) // 2
            if 11 - half <= x <= 12 + half:
                edge = x in (11 - half, 12 + half) or y == 15
                if edge:
                    return BLACK
                if x in (11, 12) and (10 <= y <= 12 or y == 14):
                    return BLACK
                return YELLOW
        return picture(x, y)
    return pixel


def handset(x, y):
    """The call manager: a telephone handset over a switch box."""
    if 2 <= y <= 4 and 2 <= x <= 13:
        return BLACK
    if 5 <= y <= 6 and (2 <= x <= 4 or 11 <= x <= 13):
        return BLACK
    if 8 <= y <= 13 and 3 <= x <= 12:
        if x in (3, 12) or y in (8, 13):
            return BLACK
        return CYAN if (x + y) % 3 else WHITE
    return MAGENTA


def service(colour, letter):
    """A service heading: a coloured tile with a mark of its kind."""
    def pixel(x, y):
        if 1 <= x <= 12 and 1 <= y <= 12:
            if x in (1, 12) or y in (1, 12):
                return BLACK
            if letter(x, y):
                return WHITE
            return colour
        return MAGENTA
    return pixel


def isdn_mark(x, y):  # two parallel lines: the B channels
    return 3 <= x <= 10 and y in (4, 5, 8, 9)


def modem_mark(x, y):  # a wave
    return 3 <= x <= 10 and y == (5 if (x // 2) % 2 else 8)


def serial_mark(x, y):  # the pins of a connector
    return y in (5, 8) and 3 <= x <= 10 and x % 2 == 1


def port(colour, pins):
    """A port: a connector of its line's colour, `pins` contacts."""
    def pixel(x, y):
        if 2 <= x <= 13 and 4 <= y <= 11:
            if x in (2, 13) or y in (4, 11):
                return BLACK
            if y == 7 and 4 <= x <= 11 and (x - 4) % (8 // pins) == 0:
                return GOLD
            return colour
        return MAGENTA
    return pixel


def modems(x, y):
    """The digital modems: a stack of three small boxes with LEDs."""
    for top in (2, 7, 12):
        if top <= y <= top + 3 and 1 <= x <= 14:
            if x in (1, 14) or y in (top, top + 3):
                return BLACK
            return GREEN if x == 12 else LIGHT
    return MAGENTA


def com_port(x, y):
    """A COM port: a D-shaped connector."""
    if 4 <= y <= 11:
        inset = (y - 4) // 4
        if 1 + inset <= x <= 14 - inset:
            if x in (1 + inset, 14 - inset) or y in (4, 11):
                return BLACK
            if y in (6, 9) and x % 2 == 0 and 4 <= x <= 11:
                return BLACK
            return LIGHT
    return MAGENTA


ROWS = [
    ("card_on_bus.bmp", lambda x, y: card(x, y, True, True)),
    ("card.bmp", lambda x, y: card(x, y, True, False)),
    ("card_stopped_on_bus.bmp", lambda x, y: card(x, y, False, True)),
    ("card_stopped.bmp", lambda x, y: card(x, y, False, False)),
    ("card_not_configured.bmp", not_configured),
    ("callmgr.bmp", with_mark(handset, True)),
    ("callmgr_stopped.bmp", with_mark(handset, False)),
    ("isdn_ras.bmp", with_mark(service(BLUE, isdn_mark), True)),
    ("isdn_ras_stopped.bmp", with_mark(service(BLUE, isdn_mark), False)),
    ("dm_ras.bmp", with_mark(service(PURPLE, modem_mark), True)),
    ("dm_ras_stopped.bmp", with_mark(service(PURPLE, modem_mark), False)),
    ("serial.bmp", with_mark(service(ORANGE, serial_mark), True)),
    ("serial_stopped.bmp", with_mark(service(ORANGE, serial_mark), False)),
    ("bri.bmp", port(CYAN, 2)),
    ("pri.bmp", port(BLUE, 4)),
    ("modems.bmp", modems),
    ("com.bmp", com_port),
    ("bri_lost.bmp", lost(port(CYAN, 2))),
    ("pri_lost.bmp", lost(port(BLUE, 4))),
    ("modems_lost.bmp", lost(modems)),
    ("com_lost.bmp", lost(com_port)),
    ("callmgr_lost.bmp", lost(handset)),
]

if __name__ == "__main__":
    assert len(ROWS) == 22
    for name, pixel in ROWS:
        write_bmp(os.path.join("rows", name), 16, 16, pixel)
