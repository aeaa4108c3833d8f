#!/usr/bin/env python3
"""Reads and crafts save-state containers and input movies with struct and
zlib alone, independent of the frontend's own reader and writer.

  read-container FILE       the fields of a container, one key=value a line
  read-movie FILE           the movie header, its container and its words
  craft-containers GOOD DIR damaged variants of a good container; prints
                            "file<TAB>expected message" per variant
  craft-movies GOOD DIR     damaged movies around a good container (same output)
  read-png FILE OUT         checks chunks and CRCs, writes the RGB rows to OUT
"""
import os
import struct
import sys
import zlib


def fields(c):
    out = {}
    out["magic"] = c[0:8].decode("latin-1")
    (version,) = struct.unpack_from("<I", c, 8)
    out["version"] = version
    idlen = 32 if version == 2 else 16
    shift = 32 - idlen
    out["id"] = c[12:12 + idlen].split(b"\0")[0].decode("latin-1")
    out["adapter_version"] = c[44 - shift:76 - shift].split(b"\0")[0].decode("latin-1")
    (out["fingerprint"],) = struct.unpack_from("<I", c, 76 - shift)
    (out["time"],) = struct.unpack_from("<q", c, 80 - shift)
    (out["frames"],) = struct.unpack_from("<I", c, 88 - shift)
    w, h = struct.unpack_from("<HH", c, 92 - shift)
    out["width"], out["height"] = w, h
    thumb_at = 96 - shift
    thumb = struct.unpack_from("<%dH" % (w * h), c, thumb_at)
    out["thumb"] = ",".join("%04X" % p for p in thumb[:8])
    out["thumb_sum"] = sum(thumb)
    length_at = thumb_at + 2 * w * h
    (n,) = struct.unpack_from("<I", c, length_at)
    out["payload_size"] = n
    out["payload"] = c[length_at + 4:length_at + 4 + n].hex()
    out["size_ok"] = int(length_at + n + 8 == len(c))
    (crc,) = struct.unpack_from("<I", c, len(c) - 4)
    out["crc_ok"] = int(crc == zlib.crc32(c[:-4]) & 0xFFFFFFFF)
    out["size"] = len(c)
    return out


def seal(c):
    c = bytearray(c)
    struct.pack_into("<I", c, len(c) - 4, zlib.crc32(bytes(c[:-4])) & 0xFFFFFFFF)
    return bytes(c)


def rebuild(version, ident, fingerprint, w, h, thumb, payload, extra=b""):
    idlen = 32 if version == 2 else 16
    head = b"FESTATE1" + struct.pack("<I", version) + ident.ljust(idlen, b"\0")[:idlen]
    head += b"test 1".ljust(32, b"\0") + struct.pack("<IqIHH", fingerprint, 0, 5, w, h)
    body = head + thumb + struct.pack("<I", len(payload)) + payload + extra
    return seal(body + b"\0\0\0\0")


def craft_containers(good, folder):
    f = fields(good)
    w, h = f["width"], f["height"]
    thumb_at = 96
    thumb = good[thumb_at:thumb_at + 2 * w * h]
    payload = bytes.fromhex(f["payload"])
    fp = f["fingerprint"]
    cases = []
    cases.append((good[:87], "file is truncated"))
    v2_88 = bytearray(88)
    v2_88[0:8] = b"FESTATE1"
    struct.pack_into("<I", v2_88, 8, 2)
    cases.append((seal(bytes(v2_88)), "file is truncated"))
    cases.append((seal(b"FESTATE2" + good[8:]), "not a save state"))
    flipped = bytearray(good)
    flipped[len(good) - 6] ^= 1
    cases.append((bytes(flipped), "file is damaged (checksum mismatch)"))
    v3 = bytearray(good)
    struct.pack_into("<I", v3, 8, 3)
    cases.append((seal(bytes(v3)), "unsupported container version 3"))
    cases.append((seal(good[:96] + b"\0\0\0\0"), "file is truncated"))
    cases.append((rebuild(2, b"beta", fp, w, h, thumb, payload), "state belongs to another game or version (Beta Test)"))
    cases.append((rebuild(2, b"zeta", fp, w, h, thumb, payload), "state belongs to another game or version (zeta)"))
    cases.append((rebuild(2, b"x" * 32, fp, w, h, thumb, payload),
                  "state belongs to another game or version (" + "x" * 32 + ")"))
    cases.append((rebuild(2, b"alpha", fp ^ 1, w, h, thumb, payload), "state was made with a different ROM revision"))
    cases.append((rebuild(2, b"alpha", fp, 1025, 1, b"\0" * 2050, payload), "file is damaged (thumbnail)"))
    cases.append((rebuild(2, b"alpha", fp, 0, 4, b"", payload), "file is damaged (thumbnail)"))
    cases.append((rebuild(2, b"alpha", fp, 1024, 1024, b"", payload), "file is damaged (thumbnail)"))
    cases.append((rebuild(2, b"alpha", fp, w, h, thumb, payload, b"\0"), "file is damaged (size mismatch)"))
    huge = bytearray(good)
    struct.pack_into("<I", huge, thumb_at + 2 * w * h, 0xFFFFFFFF)
    cases.append((seal(bytes(huge)), "file is damaged (size mismatch)"))
    cases.append((rebuild(2, b"alpha", fp, w, h, thumb, b"XXXX" + payload[4:]), "not a test state"))
    cases.append((rebuild(1, b"alpha", fp, w, h, thumb, payload), ""))
    cases.append((rebuild(1, b"alpha" + b"y" * 11, fp, w, h, thumb, payload),
                  "state belongs to another game or version (alphayyyyyyyyyyy)"))
    for i, (data, message) in enumerate(cases):
        path = os.path.join(folder, "case%02d.fest" % i)
        with open(path, "wb") as out:
            out.write(data)
        print("%s\t%s" % (path, message))


def craft_movies(good, folder):
    cases = []
    words = struct.pack("<3I", 1, 2, 3)
    cases.append((b"FEMOVIE1" + b"\0\0\0", "Movie file is not valid"))
    cases.append((b"FESTATE1" + struct.pack("<I", len(good)) + good, "Movie file is not valid"))
    cases.append((b"FEMOVIE1" + struct.pack("<I", 0xFFFFFFF8) + good, "Movie file is truncated"))
    cases.append((b"FEMOVIE1" + struct.pack("<I", len(good) + 1) + good, "Movie file is truncated"))
    bad = bytearray(good)
    bad[len(bad) - 6] ^= 0x40
    cases.append((b"FEMOVIE1" + struct.pack("<I", len(good)) + bytes(bad) + words,
                  "file is damaged (checksum mismatch)"))
    cases.append((b"FEMOVIE1" + struct.pack("<I", 4) + good, "file is truncated"))
    for i, (data, message) in enumerate(cases):
        path = os.path.join(folder, "movie-alpha-2000010%d-000000.femv" % i)
        with open(path, "wb") as out:
            out.write(data)
        print("%s\t%s" % (path, message))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if mode == "read-container":
        for k, v in fields(data).items():
            print("%s=%s" % (k, v))
    elif mode == "read-movie":
        assert data[:8] == b"FEMOVIE1"
        (length,) = struct.unpack_from("<I", data, 8)
        print("length=%d" % length)
        for k, v in fields(data[12:12 + length]).items():
            print("container.%s=%s" % (k, v))
        rest = data[12 + length:]
        print("tail_bytes=%d" % len(rest))
        count = len(rest) // 4
        print("frames=%d" % count)
        print("words=%s" % ",".join("%X" % w for w in struct.unpack_from("<%dI" % count, rest)))
    elif mode == "read-png":
        # Chunks with their CRCs, then the filtered rows (all of type 0).
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        at, idat, width, height = 8, b"", 0, 0
        while at < len(data):
            (length,) = struct.unpack_from(">I", data, at)
            kind = data[at + 4:at + 8]
            body = data[at + 8:at + 8 + length]
            (crc,) = struct.unpack_from(">I", data, at + 8 + length)
            assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF
            if kind == b"IHDR":
                width, height = struct.unpack_from(">II", body, 0)
                assert body[8:13] == bytes([8, 2, 0, 0, 0])
            elif kind == b"IDAT":
                idat += body
            at += 12 + length
        raw = zlib.decompress(idat)
        row = 1 + 3 * width
        assert len(raw) == row * height
        rgb = b"".join(raw[y * row + 1:(y + 1) * row] for y in range(height) if raw[y * row] == 0)
        with open(sys.argv[3], "wb") as out:
            out.write(rgb)
        print("width=%d" % width)
        print("height=%d" % height)
    elif mode == "craft-containers":
        craft_containers(data, sys.argv[3])
    elif mode == "craft-movies":
        craft_movies(data, sys.argv[3])


if __name__ == "__main__":
    main()
