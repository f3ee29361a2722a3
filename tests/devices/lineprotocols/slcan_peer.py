#!/usr/bin/python3
"""An slcan adapter's host side on a pty, through python-can: prints every
frame it reads as "id:hexdata" and sends the same frame back.

usage: slcan_peer.py PTY FRAMES
"""
import sys

import can

path, count = sys.argv[1], int(sys.argv[2])
bus = can.Bus(interface="slcan", channel=path, sleep_after_open=0)
print("ready", flush=True)
try:
    for _ in range(count):
        message = bus.recv(timeout=30)
        if message is None:
            sys.exit("no frame within 30 s")
        print("%d:%s" % (message.arbitration_id, message.data.hex()), flush=True)
        bus.send(can.Message(arbitration_id=message.arbitration_id, data=message.data, is_extended_id=False))
finally:
    bus.shutdown()
