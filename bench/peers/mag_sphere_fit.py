#!/usr/bin/python3
"""Peer of the magnetometer fit benchmark: the same magnetised-sphere model fitted with
scipy.optimize.least_squares from the same start.

Reads the case files written by bench_magfit (cases_<n>.bin in the given folder), fits every
case's background-corrected readings for X, Y, Z (m, z down), magnetisation inc and dec (degrees,
dec from east counter-clockwise) and radius a (m), and prints one JSON object: fits per second
and recovery errors per reading count.

Case file (little-endian): int32 case count, then per case 19 doubles
    n, I, D', F, background, X0, Y0, Z0, inc0, dec0, a0, trueX, trueY, trueZ, trueA,
    trueInc, trueDec, noise, spare
followed by x[n], y[n], z[n], data[n].
"""
import json
import sys
import time
from pathlib import Path

import numpy as np
from scipy.optimize import least_squares

RAD = 3.14159 * 0.005555555555555556  # the inversion's own degree conversion
HEADER = 19


def anomaly(p, x, y, z, F, I, D):
    X, Y, Z, inc, dec, a = p
    ci, si = np.cos(inc * RAD), np.sin(inc * RAD)
    m = np.array([ci * np.cos(dec * RAD), ci * np.sin(dec * RAD), si])
    f = F * np.array([np.cos(I * RAD) * np.cos(D * RAD), np.cos(I * RAD) * np.sin(D * RAD),
                      np.sin(I * RAD)])
    r = np.stack([x - X, y - Y, z - Z])
    rho = np.sqrt((r * r).sum(axis=0))
    u = r / rho
    mu = m @ u
    b = (a ** 3 * F / rho ** 3) * (3.0 * mu * u - m[:, None])
    q = (b * b).sum(axis=0) + 2.0 * (f @ b) + F * F
    return np.sqrt(q) - F


def read_cases(path):
    raw = path.read_bytes()
    count = int(np.frombuffer(raw[:4], dtype="<i4")[0])
    values = np.frombuffer(raw[4:], dtype="<f8")
    cases, at = [], 0
    for _ in range(count):
        head = values[at:at + HEADER]
        n = int(head[0])
        at += HEADER
        arrays = values[at:at + 4 * n].reshape(4, n)
        at += 4 * n
        cases.append((head, arrays))
    return cases


def fit(head, arrays):
    F, I, D = head[3], head[1], head[2]
    x, y, z, d = arrays
    start = np.array([head[5], head[6], head[7], head[8], head[9], head[10]])
    res = least_squares(lambda p: anomaly(p, x, y, z, F, I, D) - d, start)
    return res.x, res.success


def main():
    folder = Path(sys.argv[1])
    out = {}
    for path in sorted(folder.glob("cases_*.bin"), key=lambda p: int(p.stem.split("_")[1])):
        cases = read_cases(path)
        n = int(cases[0][0][0])
        repeats = 3 if n <= 400 else 1
        t0 = time.perf_counter()
        for _ in range(repeats):
            results = [fit(h, a) for h, a in cases]
        seconds = time.perf_counter() - t0
        pos, depth, size, failed = [], [], [], 0
        for (head, _), (p, ok) in zip(cases, results):
            if not ok or not np.all(np.isfinite(p)):
                failed += 1
                continue
            pos.append(np.hypot(p[0] - head[11], p[1] - head[12]))
            depth.append(abs(p[2] - head[13]))
            size.append(abs(abs(p[5]) - head[14]) / head[14])
        out[str(n)] = {
            "fits_per_second": repeats * len(cases) / seconds,
            "cases": len(cases),
            "failed": failed,
            "median_position_error_m": float(np.median(pos)) if pos else None,
            "median_depth_error_m": float(np.median(depth)) if depth else None,
            "median_size_error_rel": float(np.median(size)) if size else None,
        }
    json.dump(out, sys.stdout)
    print()


if __name__ == "__main__":
    main()
