# Reads every generated profile in a folder with Python's json module and
# prints the fields a game profile should end up with, so the frontend's own
# reader can be compared with an independent one. Output per file:
# "P <name>" then "F <field> <hex of the field's bytes>".
import json
import math
import os
import sys

SIZES = {"id": 32, "title": 96, "subtitle": 128, "manufacturer": 96, "year": 16, "rom_hint": 64}
FEATURES = ["save_states", "rewind", "nvram", "input_movies", "gadgets", "input_display", "screenshots",
            "widescreen"]


def text(value, size):
    return value.encode("utf-8")[: size - 1]


def tri(value):
    return {True: 1, False: 0, None: -1}[value]


folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    fields = {k: b"" for k in SIZES}
    fields["accent"] = b""
    aspect, rotation, players, integer_scale = 0.0, -1, 0, -1
    features = [-1] * 8
    for key, value in doc.items():
        if key in SIZES and key != "year":
            fields[key] = text(value, SIZES[key])
        elif key == "year":
            fields["year"] = text(value, 16) if isinstance(value, str) else str(math.trunc(value)).encode()[:15]
        elif key == "players":
            players = math.trunc(value)
        elif key == "display":
            for dk, dv in value.items():
                if dk == "aspect":
                    if isinstance(dv, str):
                        a, b = dv.split(":")
                        aspect = float(a) / float(b)
                    else:
                        aspect = float(dv)
                elif dk == "rotation":
                    rotation = math.trunc(dv)
                elif dk == "integer_scale":
                    integer_scale = tri(dv)
        elif key == "features":
            for fk, fv in value.items():
                if fk in FEATURES:
                    features[FEATURES.index(fk)] = tri(fv)
        elif key == "theme":
            for tk, tv in value.items():
                if tk == "accent":
                    fields["accent"] = text(tv, 16)
    print("P", name)
    for k, v in fields.items():
        print("F", k, v.hex())
    print("F aspect", float(aspect).hex().encode().hex())
    for k, v in (("rotation", rotation), ("players", players), ("integer_scale", integer_scale)):
        print("F", k, str(v).encode().hex())
    print("F features", ",".join(str(x) for x in features).encode().hex())
