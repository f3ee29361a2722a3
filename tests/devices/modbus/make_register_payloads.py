#!/usr/bin/python3
"""Prints the four-byte payload rows of tst_modbusregister.cpp.

The payloads come from pymodbus's BinaryPayloadBuilder: its byteorder is the
order of the bytes inside a register, its wordorder the order of the
registers. Run with Debian's interpreter: /usr/bin/python3 make_register_payloads.py
"""
from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder

ORDERS = [
    ("big endian (ABCD)", Endian.Big, Endian.Big),
    ("little endian (DCBA)", Endian.Little, Endian.Little),
    ("mid big endian (BADC)", Endian.Little, Endian.Big),
    ("mid little endian (CDAB)", Endian.Big, Endian.Little),
]
VALUES = [
    ("int32", "add_32bit_int", [-123456789, 2147483647, -2147483648, 1]),
    ("uint32", "add_32bit_uint", [305419896, 4294967295, 0, 65536]),
    ("float", "add_32bit_float", [1.0, -2.5, 3.14159274101257324, 1e-10]),
]

for type_name, method, values in VALUES:
    for order_name, byteorder, wordorder in ORDERS:
        for value in values:
            builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
            getattr(builder, method)(value)
            payload = builder.to_string().hex()
            if type_name == "float":
                import struct
                value = struct.unpack(">f", struct.pack(">f", value))[0]
            print(f'    row("{type_name}", "{order_name}", "{payload}", {value!r});')
