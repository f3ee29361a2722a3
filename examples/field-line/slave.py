#!/usr/bin/python3
"""A Modbus RTU line with two slaves on it, for the field-line example.

    /usr/bin/python3 examples/field-line/slave.py LINE

makes a pseudo-terminal pair with socat, serves two slaves on one end with
pymodbus, and links LINE to the other end once they answer, so the path
appears only when the line is ready; the example's "serial" device opens it.
Stop it with Ctrl+C (or SIGTERM): it removes LINE and ends socat.

The slaves hold these holding registers:

    unit 1, the boiler: register 0 = 215 (temperature in 0.1 °C),
                        register 1 = 152 (pressure in 0.01 bar)
    unit 2, the pump:   register 0 = 1480 (speed in rpm)
"""
import asyncio
import ctypes
import logging
import os
import signal
import subprocess
import sys
import tempfile
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer

REGISTERS = {1: [215, 152], 2: [1480]}


def slaves():
    return ModbusServerContext(
        slaves={unit: ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
                for unit, values in REGISTERS.items()},
        single=False)


def end_with_parent():
    """Run in socat before it starts: socat ends when this script does, even
    when the script is killed and cannot stop it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_line(folder):
    """socat's pseudo-terminal pair: the end the example opens, and ours."""
    outer, inner = os.path.join(folder, "outer"), os.path.join(folder, "inner")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={outer}", f"pty,raw,echo=0,link={inner}"],
                             preexec_fn=end_with_parent)
    while not (os.path.exists(outer) and os.path.exists(inner)):
        if socat.poll() is not None:
            sys.exit("slave.py: socat could not make the line")
        time.sleep(0.05)
    return socat, os.path.realpath(outer), inner


async def serve(line):
    with tempfile.TemporaryDirectory() as folder:
        socat, outer, inner = start_line(folder)
        server = ModbusSerialServer(slaves(), ModbusRtuFramer, port=inner, baudrate=115200,
                                    ignore_missing_slaves=True)
        stop = asyncio.Event()
        for number in (signal.SIGINT, signal.SIGTERM):
            asyncio.get_running_loop().add_signal_handler(number, stop.set)
        try:
            await server.start()
            if os.path.lexists(line):
                os.unlink(line)
            os.symlink(outer, line)
            print(f"ready: {line}", flush=True)
            await stop.wait()
        finally:
            # pymodbus logs the end of its serial handler as an error; here
            # it is the stop that was asked for.
            logging.disable(logging.ERROR)
            await server.shutdown()
            if os.path.islink(line):
                os.unlink(line)
            socat.terminate()
            socat.wait()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    asyncio.run(serve(sys.argv[1]))
