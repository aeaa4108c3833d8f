#!/usr/bin/env python3
# Prints well-formed UTF-8 byte strings with the code points Python's own
# decoder finds in them, one case a line: hex bytes, then code points in hex.
import random

rng = random.Random(20261214)
edges = [0x00, 0x01, 0x7F, 0x80, 0xFF, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
         0x10000, 0x10FFFF, 0x4E2D, 0xE9, 0x20AC, 0x1F600]
pool = [lambda: rng.randint(0x20, 0x7E), lambda: rng.randint(0x80, 0x7FF),
        lambda: rng.choice([rng.randint(0x800, 0xD7FF), rng.randint(0xE000, 0xFFFF)]),
        lambda: rng.randint(0x10000, 0x10FFFF), lambda: rng.choice(edges)]

cases = [bytes([b]) for b in range(0x00, 0x80)]
cases += [chr(c).encode('utf-8') for c in edges]
for _ in range(400):
    s = ''.join(chr(rng.choice(pool)()) for _ in range(rng.randint(1, 12)))
    cases.append(s.encode('utf-8'))
# Random bytes too; only those that Python accepts as well-formed are cases.
while len(cases) < 900:
    b = bytes(rng.choice([rng.randint(0, 0x7F), rng.randint(0x80, 0xBF), rng.randint(0xC2, 0xF4)])
              for _ in range(rng.randint(1, 6)))
    try:
        b.decode('utf-8')
    except UnicodeDecodeError:
        continue
    cases.append(b)
for b in cases:
    cps = [ord(ch) for ch in b.decode('utf-8', 'strict')]
    print(b.hex(), ' '.join('%x' % c for c in cps))
