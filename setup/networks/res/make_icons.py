#!/usr/bin/env python3
"""Draws the icons of the networks editors' Add buttons: a network (a small
cloud of three nodes) with a plus sign, blue for X.25 and green for Frame
Relay, on the button face. Run it in this folder; the .ico files are kept
beside the resource script."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from bitmaps import write_ico  # noqa: E402

FACE = (0xC0, 0xC0, 0xC0)
BLACK = (0, 0, 0)
NODES = ((6, 8), (18, 6), (10, 20))


def icon(colour):
    def px(x, y):
        # The plus sign in the lower right corner.
        if (19 <= x <= 29 and 23 <= y <= 25) or (23 <= x <= 25 and 19 <= y <= 29):
            return colour
        for cx, cy in NODES:
            if (x - cx) ** 2 + (y - cy) ** 2 <= 9:
                return colour
        # The links between the nodes.
        for (ax, ay), (bx, by) in ((NODES[0], NODES[1]), (NODES[1], NODES[2]), (NODES[2], NODES[0])):
            steps = max(abs(bx - ax), abs(by - ay))
            for i in range(steps + 1):
                if (x, y) == (ax + (bx - ax) * i // steps, ay + (by - ay) * i // steps):
                    return BLACK
        return FACE
    return px


if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    write_ico("x25add.ico", icon((0x00, 0x00, 0xC0)))
    write_ico("fradd.ico", icon((0x00, 0x80, 0x00)))
