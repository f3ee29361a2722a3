#!/usr/bin/python3
"""Parses NMEA sentences from standard input with pynmea2, checksums
checked, and prints one JSON object of the parsed fields per sentence."""
import json
import sys

import pynmea2

for line in sys.stdin.read().splitlines():
    if not line:
        continue
    m = pynmea2.parse(line, check=True)
    # Proprietary sentences carry their maker's name instead of a type.
    kind = getattr(m, "sentence_type", None) or type(m).__name__
    out = {"type": kind, "data": list(m.data)}
    if kind in ("GGA", "RMC"):
        out["latitude"] = m.latitude
        out["longitude"] = m.longitude
        out["time"] = m.timestamp.strftime("%H%M%S")
    if kind == "RMC":
        out["date"] = m.datestamp.strftime("%d%m%y")
    print(json.dumps(out))
