#!/usr/bin/python3
"""Writes the NMEA and AIS streams the navigation tests feed to the receivers,
with the values the reference parsers read from each sentence.

Run with Debian's interpreter (packages python3-nmea2, python3-ais, gpsd):
    /usr/bin/python3 make_fixtures.py
The output is committed; the C++ tests do not need Python.
"""
import json
import os
import random
import subprocess

import ais
import pynmea2

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261214)


def timestamp():
    digits = rng.choice([0, 1, 2, 2, 2, 3])
    t = "%02d%02d%02d" % (rng.randrange(24), rng.randrange(60), rng.randrange(60))
    if digits:
        t += "." + "".join(str(rng.randrange(10)) for _ in range(digits))
    return t


def coord(limit, width):
    value = rng.uniform(0, limit)
    deg = int(value)
    minutes = (value - deg) * 60
    return "%0*d%09.6f" % (width, deg, minutes)


def num(low, high, decimals):
    return "%.*f" % (decimals, rng.uniform(low, high))


def ms(t):
    return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.microsecond // 1000


def make_nmea():
    lines = []
    expected = []
    bad = 0
    for _ in range(2400):
        kind = rng.choice(["GGA", "RMC", "VTG", "HDT", "GST", "GBS"])
        if kind == "GGA":
            age = rng.choice(["", num(0, 20, 1)])
            fields = (timestamp(), coord(89.9, 2), rng.choice("NS"), coord(179.9, 3), rng.choice("EW"),
                      str(rng.randrange(0, 6)), "%02d" % rng.randrange(4, 30), num(0.5, 5, 1),
                      num(-100, 3000, 3), "M", num(-80, 80, 3), "M", age, "0000" if age else "")
        elif kind == "RMC":
            fields = (timestamp(), rng.choice("AAV"), coord(89.9, 2), rng.choice("NS"), coord(179.9, 3),
                      rng.choice("EW"), num(0, 60, 2), num(0, 359.9, 1), "141226", "", "")
        elif kind == "VTG":
            fields = (num(0, 360, 2), "T", "", "M", num(0, 40, 2), "N", num(0, 74, 2), "K")
        elif kind == "HDT":
            fields = (num(0, 360, 2), "T")
        elif kind == "GST":
            fields = (timestamp(), num(0, 5, 2), num(0, 5, 2), num(0, 5, 2), num(0, 180, 1),
                      num(0, 5, 3), num(0, 5, 3), num(0, 9, 3))
        else:
            fields = (timestamp(), num(0, 5, 3), num(0, 5, 3), num(0, 9, 3), "", "", "", "")
        sentence = getattr(pynmea2, kind)(rng.choice(["GP", "GN"]), kind, fields).render()
        if rng.random() < 0.02:
            # A corrupted checksum: the receiver must reject the sentence.
            good = sentence[-2:]
            wrong = "%02X" % (int(good, 16) ^ rng.randrange(1, 256))
            sentence = sentence[:-2] + wrong
            expected.append(["reject", sentence.split("*")[0], wrong, good])
            lines.append(sentence)
            bad += 1
            continue
        lines.append(sentence)
        m = pynmea2.parse(sentence, check=True)
        values = []
        if kind == "GGA":
            if m.timestamp is not None:
                values.append(["time", ms(m.timestamp)])
            values.append(["satellites", int(m.num_sats)])
            values.append(["hdop", float(m.horizontal_dil)])
            values.append(["geoidSeparation", float(m.geo_sep)])
            values.append(["altitude", float(m.altitude) + float(m.geo_sep)])
            if m.age_gps_data:
                values.append(["correctionAge", float(m.age_gps_data)])
            fix = int(m.gps_qual)
            if m.age_gps_data and float(m.age_gps_data) > 300:
                fix = min(fix, 1)
            values.append(["latitude", m.latitude])
            values.append(["longitude", m.longitude])
            values.append(["fix", fix])
            values.append(["position", m.latitude, m.longitude, float(m.altitude) + float(m.geo_sep), fix])
        elif kind == "RMC":
            values.append(["time", ms(m.timestamp)])
            if m.status == "A":
                values.append(["speedKnots", float(m.spd_over_grnd)])
                values.append(["course", float(m.true_course)])
        elif kind == "VTG":
            values.append(["course", float(m.true_track)])
            values.append(["speedKnots", float(m.spd_over_grnd_kts)])
            values.append(["speedKmh", float(m.spd_over_grnd_kmph)])
        elif kind == "HDT":
            values.append(["heading", float(m.heading)])
        else:
            if kind == "GST":
                lat, lon, alt = float(m.std_dev_latitude), float(m.std_dev_longitude), float(m.std_dev_altitude)
            else:
                lat, lon, alt = float(m.data[1]), float(m.data[2]), float(m.data[3])
            values += [["latitudeError", lat], ["longitudeError", lon],
                       ["horizontalAccuracy", (lat * lat + lon * lon) ** 0.5], ["altitudeError", alt]]
        expected.append(["accept", sentence] + [values])
    with open(os.path.join(HERE, "gps_stream.nmea"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))
    with open(os.path.join(HERE, "gps_expected.json"), "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(row) for row in expected) + "\n]\n")
    print("nmea sentences", len(lines), "bad", bad)


ARMOUR = "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVW`abcdefghijklmnopqrstuvw"


def bits(value, width):
    return format(value & ((1 << width) - 1), "0%db" % width)


def armour(bitstring):
    fill = (6 - len(bitstring) % 6) % 6
    bitstring += "0" * fill
    return "".join(ARMOUR[int(bitstring[i:i + 6], 2)] for i in range(0, len(bitstring), 6)), fill


def text6(s, length):
    table = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ !\"#$%&'()*+,-./0123456789:;<=>?"
    s = s.ljust(length, "@")[:length]
    return "".join(bits(table.index(c), 6) for c in s)


def position_report():
    f = {"id": 1, "mmsi": rng.randrange(200000000, 775000000), "nav_status": rng.randrange(0, 9),
         "sog10": rng.randrange(0, 1000), "x": rng.randrange(-108000000, 108000000),
         "y": rng.randrange(-54000000, 54000000), "cog10": rng.randrange(0, 3600),
         "true_heading": rng.randrange(0, 360), "timestamp": rng.randrange(0, 60)}
    b = (bits(1, 6) + bits(0, 2) + bits(f["mmsi"], 30) + bits(f["nav_status"], 4) + bits(-128, 8)
         + bits(f["sog10"], 10) + bits(0, 1) + bits(f["x"], 28) + bits(f["y"], 27) + bits(f["cog10"], 12)
         + bits(f["true_heading"], 9) + bits(f["timestamp"], 6) + bits(0, 2) + bits(0, 3) + bits(0, 1)
         + bits(0, 19))
    return b, f


def static_report():
    name = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") for _ in range(rng.randrange(3, 20))).strip() or "A"
    f = {"id": 5, "mmsi": rng.randrange(200000000, 775000000), "imo_num": rng.randrange(1000000, 9999999),
         "name": name, "type_and_cargo": rng.randrange(20, 99)}
    b = (bits(5, 6) + bits(0, 2) + bits(f["mmsi"], 30) + bits(0, 2) + bits(f["imo_num"], 30)
         + text6("CALL", 7) + text6(name, 20) + bits(f["type_and_cargo"], 8) + bits(100, 9) + bits(20, 9)
         + bits(5, 6) + bits(5, 6) + bits(1, 4) + bits(6, 4) + bits(15, 5) + bits(12, 5) + bits(30, 6)
         + bits(55, 8) + text6("ROTTERDAM", 20) + bits(0, 1) + bits(0, 1))
    return b, f


def checksum(body):
    c = 0
    for ch in body:
        c ^= ord(ch)
    return "%02X" % c


def make_ais():
    lines = []
    expected = []
    sequence = 0
    for _ in range(300):
        b, f = rng.choice([position_report, static_report])()
        payload, fill = armour(b)
        # Split the long messages as receivers do, at most 60 characters a sentence.
        parts = [payload[i:i + 60] for i in range(0, len(payload), 60)]
        seq = ""
        if len(parts) > 1:
            seq = str(sequence)
            sequence = (sequence + 1) % 10
        channel = rng.choice("AB")
        for n, part in enumerate(parts, 1):
            body = "AIVDM,%d,%d,%s,%s,%s,%d" % (len(parts), n, seq, channel, part,
                                                 fill if n == len(parts) else 0)
            lines.append("!%s*%s" % (body, checksum(body)))
        decoded = ais.decode(payload, fill)
        for key in ("id", "mmsi"):
            assert decoded[key] == f[key], (key, decoded, f)
        if f["id"] == 1:
            assert round(decoded["x"] * 600000) == f["x"] and round(decoded["y"] * 600000) == f["y"]
            assert decoded["true_heading"] == f["true_heading"]
        else:
            assert decoded["name"].rstrip("@ ") == f["name"], (decoded["name"], f["name"])
            assert decoded["imo_num"] == f["imo_num"]
        expected.append([payload, fill])
    stream = "".join(line + "\r\n" for line in lines)
    # gpsd's decoder reads the same sentences and must find the same messages.
    out = subprocess.run(["gpsdecode", "-j"], input=stream, capture_output=True, text=True, check=True).stdout
    reports = [json.loads(line) for line in out.splitlines() if line.strip()]
    assert len(reports) == len(expected), (len(reports), len(expected))
    for report, (payload, fill) in zip(reports, expected):
        assert report["mmsi"] == ais.decode(payload, fill)["mmsi"]
    with open(os.path.join(HERE, "ais_stream.nmea"), "w", newline="") as f:
        f.write(stream)
    with open(os.path.join(HERE, "ais_expected.json"), "w") as f:
        f.write("[\n" + ",\n".join(json.dumps(row) for row in expected) + "\n]\n")
    print("ais messages", len(expected), "sentences", len(lines))


make_nmea()
make_ais()
