#!/usr/bin/python3
"""Prints the conversion rows of tst_modbusfilterdevice.cpp: each type's
bytes read with Python's struct in that type's byte order.

Run with Debian's interpreter: /usr/bin/python3 make_filter_rows.py
"""
import struct

# type: (struct format, reorder of the bytes as received)
TYPES = {
    "int": (">h", None),
    "uint": ("<H", None),
    "uint_be": (">H", None),
    "int32": (">i", None),
    "int32_be": (">i", lambda b: b[2:] + b[:2]),
    "int32_cdab": (">i", lambda b: b[2:] + b[:2]),
    "uint32": (">I", None),
    "uint32_be": ("<I", None),
    "double": ("<d", None),
    "float": ("<f", None),
    "float_be": (">f", None),
    "char": ("b", None),
    "uchar": ("B", None),
}
INPUTS = {
    1: ["00", "7f", "80", "ff"],
    2: ["000a", "fffe", "8000", "7fff", "0a00"],
    4: ["00010002", "80000001", "00018000", "00008000", "01000000", "ffffffff", "3f800000", "0000803f"],
    8: ["000000000000f03f", "182d4454fb210940"],
}
for name, (fmt, reorder) in TYPES.items():
    size = struct.calcsize(fmt)
    for text in INPUTS[size]:
        data = bytes.fromhex(text)
        value = struct.unpack(fmt, reorder(data) if reorder else data)[0]
        if value != value:
            continue  # not a number: compares unequal to itself
        print(f'    row("{name}", "{text}", {float(value)!r});')
