#!/usr/bin/python3
"""Writes the demo host directory demo/host/: a few Bonkara characters in
players.dat (240-byte records, no line ends), their callers in namelist.dat,
another module in igm.dat and the bonkara.exe marker. Run by hand after a
change here; the files it writes are kept in the repository."""

import os
import sys

RECORD = 240

# (field name, first column, width), the layout of a players.dat record.
LAYOUT = [
    ("Name", 1, 15), ("Bux", 16, 8), ("HostField2", 24, 8), ("Sex", 32, 1),
    ("HostField4", 33, 4), ("EscapeTried", 37, 1), ("Awake", 38, 1),
    ("CrazyUsed", 39, 1), ("AdvantageFlag", 40, 1), ("HostField9", 41, 1),
    ("Stage", 42, 1), ("HostField11", 43, 3), ("HostField12", 46, 1),
    ("HostField13", 47, 1), ("HostField14", 48, 1), ("HostField15", 49, 1),
    ("HostField16", 50, 1), ("HostField17", 51, 1), ("HostField18", 52, 3),
    ("HostField19", 55, 1), ("Marker", 56, 1), ("Weapon", 57, 1),
    ("Armour", 58, 1), ("Health", 59, 8), ("Experience", 67, 8),
    ("Level", 75, 2), ("HostField26", 77, 10), ("ShadowFights", 87, 2),
    ("UserBattles", 89, 1), ("HostField29", 90, 3), ("HostField30", 93, 10),
    ("HostField31", 103, 8), ("HostField32", 111, 130),
]

# caller name on the BBS, then the character.
CHARACTERS = [
    ("Sysop Sam", dict(Name="SAMSON", Bux="250000", Sex="M", Level="12",
                       Health="650", Experience="2400000", ShadowFights="20",
                       UserBattles="3", Weapon="L", Armour="K", Stage="F")),
    ("Rosie Ramirez", dict(Name="ROSIE", Bux="15000", Sex="F", Level="7",
                           Health="100", Experience="180000", ShadowFights="15",
                           UserBattles="2", Weapon="G", Armour="F", Stage="C")),
    ("Billy Bones", dict(Name="BONES", Bux="800", Sex="M", Level="3",
                         Health="25", Experience="3100", ShadowFights="12",
                         UserBattles="1", Weapon="C", Armour="B", Stage="B")),
    ("Maggie May", dict(Name="MAGGIE", Bux="60", Sex="F", Level="1",
                        Health="20", Experience="45", ShadowFights="10",
                        UserBattles="0", Weapon="A", Armour="0", Stage="A")),
    ("Newt Gribble", dict(Name="Newt", Bux="5", Sex="M", Level="1",
                          Health="4", Experience="0", ShadowFights="1",
                          UserBattles="0", Weapon="0", Armour="0", Stage="A")),
]

# Host data the module never interprets, the same for every character.
HOST_DEFAULTS = dict(HostField2="0", HostField4="0", Awake="Y", HostField9="0",
                     HostField11="0", HostField18="0", HostField19="0", Marker="|",
                     HostField26="0", HostField29="0", HostField30="0", HostField31="0")

# Another module already in Bonkara's list: a label line and a command line.
OTHER_MODULE = ["`%T`7he `%P`7ie `%S`7hop `8(`6bake-off`8)",
                "C:\\BONKARA\\PIE\\pieshop.exe * C:\\BONKARA\\ C:\\BONKARA\\PIE"]


def record(fields):
    raw = bytearray(b" " * RECORD)
    for name, first, width in LAYOUT:
        text = fields.get(name, HOST_DEFAULTS.get(name, "")).encode("cp437")[:width]
        raw[first - 1:first - 1 + len(text)] = text
    assert len(raw) == RECORD and raw[55:56] == b"|"
    return bytes(raw)


def lines(texts):
    return b"".join(t.encode("cp437") + b"\r\n" for t in texts)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "host")
    os.makedirs(out, exist_ok=True)
    files = {
        "players.dat": b"".join(record(c) for _, c in CHARACTERS),
        "namelist.dat": lines(f"{caller} ~{c['Name']}" for caller, c in CHARACTERS),
        "igm.dat": lines(OTHER_MODULE),
        "bonkara.exe": b"",
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
