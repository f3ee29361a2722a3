#!/usr/bin/python3
"""Relays Modbus RTU traffic between a master's line and a slave's line and
does to it what no slave does.

    modbus_relay.py MASTER_PATH SLAVE_PATH flip            flips a data bit of the first answer
    modbus_relay.py MASTER_PATH SLAVE_PATH echo            returns each request to the master
                                                           before passing it on (half-duplex line)
    modbus_relay.py MASTER_PATH SLAVE_PATH delay UNIT MS   holds the answers of UNIT back MS ms

    modbus_relay.py tcp PORT split MS                      a TCP relay on 127.0.0.1, any free port,
                                                           to the slave on PORT that hands the
                                                           master its answers one byte every MS ms

An answer is what the slave writes without a pause of 2 ms. Prints "ready"
once both lines are open ("ready <port>" for TCP). Run with Debian's
interpreter, /usr/bin/python3.
"""
import os
import select
import socket
import sys
import time
import tty

SILENCE = 0.002


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def main(master_path, slave_path, mode, *args):
    master, slave = open_raw(master_path), open_raw(slave_path)
    delayed_unit = int(args[0]) if mode == "delay" else None
    delay = int(args[1]) / 1000.0 if mode == "delay" else 0
    answers = 0
    answer = b""
    last = 0.0
    held = []  # (due time, bytes)
    print("ready", flush=True)
    while True:
        now = time.monotonic()
        waits = [SILENCE] if answer else []
        waits += [max(0.0, due - now) for due, _ in held]
        readable, _, _ = select.select([master, slave], [], [], min(waits) if waits else None)
        if master in readable:
            request = os.read(master, 4096)
            if not request:
                return
            if mode == "echo":
                os.write(master, request)
            os.write(slave, request)
        if slave in readable:
            piece = os.read(slave, 4096)
            if not piece:
                return
            answer += piece
            last = time.monotonic()
        if answer and time.monotonic() - last >= SILENCE:
            answers += 1
            if mode == "flip" and answers == 1 and len(answer) > 5:
                answer = answer[:3] + bytes([answer[3] ^ 0x01]) + answer[4:]
            if answer[0] == delayed_unit:
                held.append((time.monotonic() + delay, answer))
            else:
                os.write(master, answer)
            answer = b""
        now = time.monotonic()
        for entry in [h for h in held if h[0] <= now]:
            os.write(master, entry[1])
            held.remove(entry)


def split_tcp(slave_port, mode, pause_ms):
    listener = socket.create_server(("127.0.0.1", 0))
    print(f"ready {listener.getsockname()[1]}", flush=True)
    master, _ = listener.accept()
    slave = socket.create_connection(("127.0.0.1", int(slave_port)))
    for end in (master, slave):
        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        readable, _, _ = select.select([master, slave], [], [])
        if master in readable:
            request = master.recv(4096)
            if not request:
                return
            slave.sendall(request)
        if slave in readable:
            answer = slave.recv(4096)
            if not answer:
                return
            # A pause after each byte lets the master read it alone.
            for byte in answer:
                master.sendall(bytes([byte]))
                time.sleep(int(pause_ms) / 1000.0)


if __name__ == "__main__":
    if sys.argv[1] == "tcp":
        split_tcp(*sys.argv[2:])
    else:
        main(*sys.argv[1:])
