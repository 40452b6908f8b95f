#!/usr/bin/env python3
"""Writes sample.bin: a small MacBinary II file with both forks, for the demo.

The header is built here byte by byte, with its own CRC-16 (XMODEM), so the
sample does not depend on the converter it demonstrates.
"""
import struct
import sys

NAME = b"Sample Note"
TYPE, CREATOR = b"TEXT", b"ttxt"
FLAGS = 0x0000
CREATED = 1000000000 + 2082844800   # 2001-09-09, as seconds since 1904
MODIFIED = 1200000000 + 2082844800  # 2008-01-10
DATA = (b"This is the data fork of the sample note.\n"
        b"Tollbinder keeps it byte for byte, with the resource fork beside it.\n")
RESOURCE = b"RSRC" + bytes(range(256)) + b"the resource fork ends here"


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def pad(n):
    return b"\0" * ((128 - n % 128) % 128)


def main(path):
    h = bytearray(128)
    h[1] = len(NAME)
    h[2:2 + len(NAME)] = NAME
    h[65:69] = TYPE
    h[69:73] = CREATOR
    h[73] = FLAGS >> 8
    struct.pack_into(">IIII", h, 83, len(DATA), len(RESOURCE), CREATED, MODIFIED)
    h[101] = FLAGS & 0xFF
    h[122] = 129
    h[123] = 129
    struct.pack_into(">H", h, 124, crc16_xmodem(h[:124]))
    with open(path, "wb") as f:
        f.write(h + DATA + pad(len(DATA)) + RESOURCE + pad(len(RESOURCE)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sample.bin")
