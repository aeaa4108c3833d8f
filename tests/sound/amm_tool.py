#!/usr/bin/env python3
"""Makes AMM test streams and their reference output.

A synthetic signal is encoded by twolame as standard MPEG audio layer II,
decoded by mpg123 as 32-bit float, and the float samples are turned into
16-bit values the way the decoder converts its output (x * 32768 + 0.5,
clamped to -32768..32767, truncated toward zero). The layer II frames are then
rewritten into AMM frames: the header carries the row count (bitrate and
padding fields) and the allocation table number (copyright, original and
emphasis bits), there is no CRC, and with --pack the frames follow each other
bit-packed with nothing but their used bits.

  amm_tool.py stream OUTDIR NAME --rate R --mode m|s|j|d --bitrate B
              --signal sine|noise|silence|mix [--seconds S] [--pack] [--last-rows N]
              [--hz F] [--skip N] [--keep N]
  amm_tool.py fixtures OUTDIR     regenerates the committed fixtures

--hz sets the sine's frequency (channel c plays F x (c + 1)); --skip and --keep
keep only frames skip to skip + keep - 1 of the encoding, and the reference
of those frames. A sine whose period divides the 32-sample rows of the
filterbank gives the same frame again and again once the encoder has settled,
so frames cut from the middle play on without a seam when they are repeated.

Outputs NAME.amm (the stream), NAME.ref (little-endian i16, interleaved) and
NAME.txt (rate, channels, frame count, samples per channel).
"""
import argparse
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

MPEG1_RATES = [44100, 48000, 32000]
LSF_RATES = [22050, 24000, 16000]
MPEG1_BITRATES = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
LSF_BITRATES = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]

# Bits of one sample triplet for each level count: a grouped code for 3, 5
# and 9 levels, three codes otherwise.
TRIPLET_BITS = {3: 5, 5: 7, 9: 10}
for _levels, _bits in [(7, 3), (15, 4), (31, 5), (63, 6), (127, 7), (255, 8), (511, 9), (1023, 10),
                       (2047, 11), (4095, 12), (8191, 13), (16383, 14), (32767, 15), (65535, 16)]:
    TRIPLET_BITS[_levels] = 3 * _bits

# Allocation rows (allocation bits, levels per allocation value).
ROW_A_LOW = (4, [0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535])
ROW_A_MID = (4, [0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535])
ROW_A_HIGH = (3, [0, 3, 5, 7, 9, 15, 31, 65535])
ROW_A_TOP = (2, [0, 3, 5, 65535])
ROW_C_LOW = (4, [0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767])
ROW_C_HIGH = (3, [0, 3, 5, 9, 15, 31, 63, 127])
ROW_LSF_LOW = (4, [0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383])
ROW_LSF_MID = (3, [0, 3, 5, 9, 15, 31, 63, 127])
ROW_LSF_HIGH = (2, [0, 3, 5, 9])


def alloc_rows(table):
    if table in (0, 1):
        n = 27 if table == 0 else 30
        return [ROW_A_LOW] * 3 + [ROW_A_MID] * 8 + [ROW_A_HIGH] * 12 + [ROW_A_TOP] * (n - 23)
    if table in (2, 3):
        n = 8 if table == 2 else 12
        return [ROW_C_LOW] * 2 + [ROW_C_HIGH] * (n - 2)
    return [ROW_LSF_LOW] * 4 + [ROW_LSF_MID] * 7 + [ROW_LSF_HIGH] * 19


def standard_table(lsf, rate_index, bitrate, channels):
    """The allocation table that the layer II standard selects for a stream."""
    if lsf:
        return 4
    per_channel = bitrate // channels
    if per_channel <= 48:
        return 3 if MPEG1_RATES[rate_index] == 32000 else 2
    if per_channel <= 80 or MPEG1_RATES[rate_index] == 48000:
        return 0
    return 1


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def get(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


def bit_string(data, start, end):
    return ''.join(str((data[p >> 3] >> (7 - (p & 7))) & 1) for p in range(start, end))


def to_bytes(bits):
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def parse_frames(data):
    """Splits a layer II stream into frames; each frame as (header fields, used bit count)."""
    frames = []
    pos = 0
    while pos + 4 <= len(data):
        b = Bits(data[pos:])
        if b.get(11) != 0x7FF:
            raise SystemExit('lost sync at byte %d' % pos)
        version = b.get(2)
        layer = b.get(2)
        no_crc = b.get(1)
        bitrate_index = b.get(4)
        rate_index = b.get(2)
        padding = b.get(1)
        b.get(1)
        mode = b.get(2)
        extension = b.get(2)
        b.get(4)
        if layer != 2 or version not in (2, 3) or not no_crc:
            raise SystemExit('not a layer II stream without CRC')
        lsf = version == 2
        bitrate = (LSF_BITRATES if lsf else MPEG1_BITRATES)[bitrate_index]
        rate = (LSF_RATES if lsf else MPEG1_RATES)[rate_index]
        length = 144000 * bitrate // rate + padding
        channels = 1 if mode == 3 else 2
        table = standard_table(lsf, rate_index, bitrate, channels)
        rows = alloc_rows(table)
        sblimit = len(rows)
        bound = min(sblimit, 4 * (extension + 1)) if mode == 1 else sblimit
        levels = [[0] * 32 for _ in range(2)]
        for sb in range(sblimit):
            nbal, classes = rows[sb]
            if sb < bound:
                for ch in range(channels):
                    levels[ch][sb] = classes[b.get(nbal)]
            else:
                levels[0][sb] = levels[1][sb] = classes[b.get(nbal)]
        scfsi = [[0] * 32 for _ in range(2)]
        for sb in range(sblimit):
            for ch in range(channels):
                if levels[ch][sb]:
                    scfsi[ch][sb] = b.get(2)
        for sb in range(sblimit):
            for ch in range(channels):
                if levels[ch][sb]:
                    b.get(6 * [3, 2, 1, 2][scfsi[ch][sb]])
        per_granule = 0
        for sb in range(sblimit):
            for ch in range(channels if sb < bound else 1):
                if levels[ch][sb]:
                    per_granule += TRIPLET_BITS[levels[ch][sb]]
        used = b.pos + 12 * per_granule
        if used > length * 8:
            raise SystemExit('frame at byte %d overruns its length' % pos)
        frames.append(dict(offset=pos, length=length, used=used, lsf=lsf, rate=rate, rate_index=rate_index,
                           mode=mode, extension=extension, table=table, channels=channels))
        pos += length
    return frames


def amm_header(f, rows):
    """The 32 header bits of an AMM frame."""
    rows = min(rows, 48)
    fields = [(0xFFF, 12), (2 if f['lsf'] else 6, 3), (1, 1), (rows // 3, 4), (f['rate_index'], 2),
              (rows % 3, 2), (f['mode'], 2), (f['extension'], 2), (f['table'], 3), (0, 1)]
    return ''.join(format(v, '0%db' % n) for v, n in fields)


def make_signal(kind, rate, channels, seconds, seed, hz=440.0):
    rng = random.Random(seed)
    n = int(rate * seconds)
    out = []
    for i in range(n):
        for ch in range(channels):
            t = i / rate
            if kind == 'sine':
                v = 0.6 * math.sin(2 * math.pi * (hz * (ch + 1)) * t)
            elif kind == 'noise':
                v = rng.uniform(-0.5, 0.5)
            elif kind == 'silence':
                v = 0.0
            else:  # a chord with a little noise, loud enough to use the fine classes
                v = (0.45 * math.sin(2 * math.pi * 330.0 * t) + 0.3 * math.sin(2 * math.pi * (1250.0 + 200 * ch) * t)
                     + rng.uniform(-0.05, 0.05))
            out.append(max(-32768, min(32767, int(round(v * 32767)))))
    return struct.pack('<%dh' % len(out), *out)


def to_i16(f):
    y = f * 32768.0 + 0.5
    if y <= -32768:
        return -32768
    if y >= 32767:
        return 32767
    return int(y)  # truncates toward zero


def make_stream(outdir, name, rate, mode, bitrate, signal, seconds=0.5, pack=False, last_rows=36, seed=1, hz=440.0,
                skip=0, keep=None):
    channels = 1 if mode == 'm' else 2
    with tempfile.TemporaryDirectory() as tmp:
        pcm = os.path.join(tmp, 'in.raw')
        mp2 = os.path.join(tmp, 'out.mp2')
        with open(pcm, 'wb') as fh:
            fh.write(make_signal(signal, rate, channels, seconds, seed, hz))
        subprocess.run(['twolame', '--quiet', '-r', '-s', str(rate), '-N', str(channels), '-m', mode,
                        '-b', str(bitrate), pcm, mp2], check=True)
        with open(mp2, 'rb') as fh:
            data = fh.read()
        decoded = subprocess.run(['mpg123', '-q', '-e', 'f32', '-s', mp2], check=True,
                                 capture_output=True).stdout
    frames = parse_frames(data)
    floats = struct.unpack('<%df' % (len(decoded) // 4), decoded)
    per_frame = 1152 * channels
    if len(floats) != len(frames) * per_frame:
        raise SystemExit('mpg123 gave %d samples for %d frames' % (len(floats), len(frames)))
    end = len(frames) if keep is None else skip + keep
    if skip < 0 or end <= skip or end > len(frames):
        raise SystemExit('cannot keep frames %d to %d of %d' % (skip, end - 1, len(frames)))
    frames = frames[skip:end]
    floats = floats[skip * per_frame:end * per_frame]
    floats = floats[:len(floats) - per_frame + min(last_rows, 36) * 32 * channels]
    bits = ''
    for i, f in enumerate(frames):
        rows = last_rows if i == len(frames) - 1 else 36
        start = f['offset'] * 8
        end = start + (f['used'] if pack else f['length'] * 8)
        bits += amm_header(f, rows) + bit_string(data, start + 32, end)
    with open(os.path.join(outdir, name + '.amm'), 'wb') as fh:
        fh.write(to_bytes(bits))
    ref = [to_i16(x) for x in floats]
    with open(os.path.join(outdir, name + '.ref'), 'wb') as fh:
        fh.write(struct.pack('<%dh' % len(ref), *ref))
    with open(os.path.join(outdir, name + '.txt'), 'w') as fh:
        fh.write('%d %d %d %d\n' % (frames[0]['rate'], channels, len(frames), len(ref) // channels))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    s = sub.add_parser('stream')
    s.add_argument('outdir')
    s.add_argument('name')
    s.add_argument('--rate', type=int, required=True)
    s.add_argument('--mode', choices='msjd', required=True)
    s.add_argument('--bitrate', type=int, required=True)
    s.add_argument('--signal', choices=['sine', 'noise', 'silence', 'mix'], required=True)
    s.add_argument('--seconds', type=float, default=0.5)
    s.add_argument('--pack', action='store_true')
    s.add_argument('--last-rows', type=int, default=36)
    s.add_argument('--seed', type=int, default=1)
    s.add_argument('--hz', type=float, default=440.0)
    s.add_argument('--skip', type=int, default=0)
    s.add_argument('--keep', type=int)
    f = sub.add_parser('fixtures')
    f.add_argument('outdir')
    a = ap.parse_args()
    if a.cmd == 'stream':
        make_stream(a.outdir, a.name, a.rate, a.mode, a.bitrate, a.signal, a.seconds, a.pack, a.last_rows, a.seed,
                    a.hz, a.skip, a.keep)
    else:
        # The committed fixtures: the benchmark's and the sound chip tests' phrase,
        # one second of 16 kHz mono at the board's bitrate, bit-packed, ending on a
        # 4-row frame.
        make_stream(a.outdir, 'phrase16k', 16000, 'm', 128, 'mix', seconds=1.0, pack=True, last_rows=4)


if __name__ == '__main__':
    sys.exit(main())
