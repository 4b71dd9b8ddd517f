#!/usr/bin/env python3
"""Independent reference of the image hash recipe, used to derive the expected values in
hashes_test.cpp. Single-precision steps are emulated by rounding every operation's exact
double result to float32 (exact for +, -, *, / since double has more than 2·24+2 bits).

Run: python3 reference_hashes.py  — prints the hashes of the test pattern and kernel bits.
"""
import math
import struct


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


PI_F = f32(math.pi)


def sinc(t):
    if t == 0.0:
        return 1.0
    a = f32(t * PI_F)
    return f32(f32(math.sin(a)) / a)


def kernel(x):
    if abs(x) >= 3.0:
        return 0.0
    return f32(sinc(x) * sinc(f32(x / 3.0)))


def taps(src, dst):
    ratio = f32(src / dst)
    sratio = 1.0 if ratio < 1.0 else ratio
    support = f32(3.0 * sratio)
    out = []
    for o in range(dst):
        centre = f32(f32(o + 0.5) * ratio)
        first = min(max(math.floor(f32(centre - support)), 0), src - 1)
        end = min(max(math.ceil(f32(centre + support)), first + 1), src)
        c = f32(centre - 0.5)
        ws = [kernel(f32(f32(i - c) / sratio)) for i in range(first, end)]
        s = 0.0
        for w in ws:
            s = f32(s + w)
        out.append((first, [f32(w / s) for w in ws]))
    return out


def resample(img, w, h, nw, nh):
    """img: list of rows of grey values."""
    if nw == w and nh == h:
        return [row[:] for row in img]
    vt = taps(h, nh)
    mid = []
    for first, ws in vt:
        row = []
        for x in range(w):
            acc = 0.0
            for k, wk in enumerate(ws):
                acc = f32(acc + f32(img[first + k][x] * wk))
            row.append(acc)
        mid.append(row)
    ht = taps(w, nw)
    out = []
    for row in mid:
        orow = []
        for first, ws in ht:
            acc = 0.0
            for k, wk in enumerate(ws):
                acc = f32(acc + f32(row[first + k] * wk))
            acc = min(max(acc, 0.0), 255.0)
            orow.append(int(math.floor(acc + 0.5)) if acc - math.floor(acc) != 0.5 else int(math.floor(acc)) + 1)
        out.append(orow)
    return out


def grey(r, g, b):
    s = f32(1.0 / 255.0)
    cr, cg, cb = f32(0.2126), f32(0.7152), f32(0.0722)
    rr, gg, bb = f32(r * s), f32(g * s), f32(b * s)
    y = f32(f32(f32(f32(rr * cr) + 0.0) + f32(gg * cg)) + f32(bb * cb))
    v = f32(y * 255.0)
    v = math.floor(v + 0.5) if v - math.floor(v) != 0.5 else math.floor(v) + 1
    return min(max(int(v), 0), 255)


def hexbits(b):
    out = ''
    for i in range(0, len(b), 4):
        out += '%x' % (b[i] * 8 + b[i + 1] * 4 + b[i + 2] * 2 + b[i + 3])
    return out


def dhash(g, w, h):
    s = resample(g, w, h, 17, 16)
    return hexbits([1 if s[r][c] < s[r][c + 1] else 0 for r in range(16) for c in range(16)])


def phash(g, w, h, n):
    size = 4 * n
    p = resample(g, w, h, size, size)
    C = [[math.cos(float((2 * k + 1) * u) * math.pi / float(8 * n)) for k in range(size)]
         for u in range(n)]
    T = [[0.0] * size for _ in range(n)]
    for u in range(n):
        for x in range(size):
            s = 0.0
            for y in range(size):
                s = s + C[u][y] * float(p[y][x])
            T[u][x] = s
    D = []
    for u in range(n):
        for v in range(n):
            s = 0.0
            for x in range(size):
                s = s + T[u][x] * C[v][x]
            D.append(4.0 * s)
    srt = sorted(D)
    m = (srt[n * n // 2 - 1] + srt[n * n // 2]) * 0.5
    return hexbits([1 if d > m else 0 for d in D])


def pattern(w, h):
    """The test pattern of hashes_test.cpp (make_pattern)."""
    return [[((x * 7 + y * 3) % 256, (x * x + y * 5) % 256, ((x ^ y) * 5) % 256)
             for x in range(w)] for y in range(h)]


if __name__ == '__main__':
    for x in [0.5, 1.0, 1.5, -2.25, 2.9999, 0.1]:
        print('kernel(%r) = 0x%08x' % (x, bits(kernel(f32(x)))))
    for (w, h) in [(50, 37), (90, 70)]:
        img = pattern(w, h)
        g = [[grey(*px) for px in row] for row in img]
        print('%dx%d ihash %s' % (w, h, phash(g, w, h, 16)))
        print('%dx%d ph64 %s' % (w, h, phash(g, w, h, 8)))
        print('%dx%d dhash %s' % (w, h, dhash(g, w, h)))
    print('weights 7->3', [hex(bits(w)) for w in taps(7, 3)[1][1]])
