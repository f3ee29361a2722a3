#!/usr/bin/python3
"""Prints the rows of tst_modbuscrc.cpp: random frames with their
CRC-16/MODBUS computed by crcmod, an implementation independent of ours.

Run with Debian's interpreter: /usr/bin/python3 make_crc_rows.py
"""
import random

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun("modbus")
rng = random.Random(24)
frames = [b"", b"\x00", b"\xff", bytes(range(256))]
frames += [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40))) for _ in range(16)]
for frame in frames:
    print(f'    row("{frame.hex()}", 0x{crc16(frame):04X});')
