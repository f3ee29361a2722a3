#!/usr/bin/python3
"""A Modbus slave for the tests, served by pymodbus.

    modbus_slave.py rtu PATH UNITS     an RTU slave on the serial line PATH
    modbus_slave.py tcp UNITS          a Modbus TCP slave on 127.0.0.1, any free port

UNITS is a comma-separated list of unit ids; requests to other units go
unanswered. Every unit holds the same holding registers from address 0: the
values of LAYOUT, each in its byte order, written by pymodbus's own payload
builder; its unit id at address 200; zeros at 100 to 109 for writes. Before
serving, the slave prints one line per value:

    register <address> <type> <endian> <value>     for a ModbusRegister
    filter <startbyte> <length> <type> <value>     for a modbusfilter

where startbyte counts from address 0; then "ready" (RTU) or "ready <port>"
(TCP) once it serves. Run with Debian's interpreter, /usr/bin/python3.
"""
import asyncio
import sys

from pymodbus.constants import Endian
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.payload import BinaryPayloadBuilder
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

ORDERS = {
    "ABCD": ("big endian (ABCD)", Endian.Big, Endian.Big),
    "DCBA": ("little endian (DCBA)", Endian.Little, Endian.Little),
    "BADC": ("mid big endian (BADC)", Endian.Little, Endian.Big),
    "CDAB": ("mid little endian (CDAB)", Endian.Big, Endian.Little),
}
BUILDERS = {"int16": "add_16bit_int", "uint16": "add_16bit_uint", "int32": "add_32bit_int",
            "uint32": "add_32bit_uint", "float": "add_32bit_float", "double": "add_64bit_float"}
# The modbusfilter type that reads a value of that type and byte order.
FILTERS = {("int16", "ABCD"): "int", ("uint16", "ABCD"): "uint_be", ("uint16", "DCBA"): "uint",
           ("int32", "ABCD"): "int32", ("int32", "CDAB"): "int32_cdab", ("uint32", "ABCD"): "uint32",
           ("uint32", "DCBA"): "uint32_be", ("float", "ABCD"): "float_be", ("float", "DCBA"): "float",
           ("double", "DCBA"): "double"}
# Values a float holds exactly, so that text and binary agree.
LAYOUT = [("int16", "ABCD", -1234), ("uint16", "ABCD", 54321), ("int16", "DCBA", -2), ("uint16", "DCBA", 40000)]
for order in ORDERS:
    LAYOUT += [("int32", order, -123456789), ("uint32", order, 3000000000), ("float", order, -2.5)]
LAYOUT.append(("double", "DCBA", 3.140625))


def registers_and_lines():
    words, lines = [], []
    for kind, order, value in LAYOUT:
        endian, byteorder, wordorder = ORDERS[order]
        builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
        getattr(builder, BUILDERS[kind])(value)
        data = builder.to_string()
        address = len(words)
        words += [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]
        if kind != "double":
            lines.append(f"register {address} {kind} {endian.replace(' ', '_')} {value!r}")
        if (kind, order) in FILTERS:
            lines.append(f"filter {2 * address} {len(data)} {FILTERS[(kind, order)]} {float(value)!r}")
    return words, lines


def context(units):
    words, lines = registers_and_lines()
    slaves = {}
    for unit in units:
        block = words + [0] * (210 - len(words))
        block[200] = unit
        slaves[unit] = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, block), zero_mode=True)
    return ModbusServerContext(slaves=slaves, single=False), lines


async def serve(mode, args):
    units = [int(u) for u in args[-1].split(",")]
    store, lines = context(units)
    for line in lines:
        print(line)
    if mode == "rtu":
        server = ModbusSerialServer(store, ModbusRtuFramer, port=args[0], baudrate=115200,
                                    ignore_missing_slaves=True)
        await server.start()
        print("ready", flush=True)
        await server.serve_forever()
    else:
        server = ModbusTcpServer(store, address=("127.0.0.1", 0), ignore_missing_slaves=True)
        serving = asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"ready {server.server.sockets[0].getsockname()[1]}", flush=True)
        await serving


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1], sys.argv[2:]))
