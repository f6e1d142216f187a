#!/usr/bin/python3
"""NumPy/SciPy peer of the EM61 dipole fit: the same forward model (rectangular-coil fields,
reciprocity, polarizability tensor from three angles), fitted with
scipy.optimize.least_squares(method="lm") on the same data from the same start.

    em61_fit.py DIR      reads DIR/fit_*.bin and DIR/rec{0,1}_*.bin written by bench_em61

Units: metres, degrees; depth positive down; field of a loop carrying 1 A in A/m.
"""
import glob
import os
import sys
import time

import numpy as np
from scipy.optimize import least_squares

MU0 = 1.2566370761211003e-6
K4PI = 0.07957747154594767
DEG = np.pi / 180.0


def read_case(path):
    raw = open(path, "rb").read()
    n = int(np.frombuffer(raw[:4], dtype="<i4")[0])
    v = np.frombuffer(raw[4:], dtype="<f8")
    arrays = [v[i * n:(i + 1) * n] for i in range(8)]
    rest = v[8 * n:]
    return dict(x=arrays[0], y=arrays[1], z=arrays[2], yaw=arrays[3], pitch=arrays[4],
                roll=arrays[5], d1=arrays[6], d2=arrays[7], start=rest[:9].copy(),
                truth=rest[9:18], k=rest[18:29])


def rotation(yaw, pitch, roll):
    """R = Rz(yaw) Ry(pitch) Rx(roll) per reading, shape (n, 3, 3); angles in degrees."""
    cy, sy = np.cos(yaw * DEG), np.sin(yaw * DEG)
    cp, sp = np.cos(pitch * DEG), np.sin(pitch * DEG)
    cr, sr = np.cos(roll * DEG), np.sin(roll * DEG)
    return np.stack([
        np.stack([cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr], -1),
        np.stack([sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr], -1),
        np.stack([-sp, cp * sr, cp * cr], -1)], -2)


def rect_coil(px, py, pz, xc, yc, zc, a, b):
    """Field of a horizontal rectangular loop (half-sizes a, b) at (px, py, pz), loop at (xc, yc, zc)."""
    x1, x2 = px - xc + a, px - xc - a
    y1, y2 = py - yc + b, py - yc - b
    dz = pz - zc
    dz2 = dz * dz
    r11 = np.sqrt(x1 * x1 + y1 * y1 + dz2)
    r12 = np.sqrt(x1 * x1 + y2 * y2 + dz2)
    r21 = np.sqrt(x2 * x2 + y1 * y1 + dz2)
    r22 = np.sqrt(x2 * x2 + y2 * y2 + dz2)
    px1, px2, py1, py2 = x1 * x1 + dz2, x2 * x2 + dz2, y1 * y1 + dz2, y2 * y2 + dz2
    a11, a12, a21, a22 = y1 / (r11 * px1), y2 / (r12 * px1), y1 / (r21 * px2), y2 / (r22 * px2)
    b11, b21, b12, b22 = x1 / (r11 * py1), x2 / (r21 * py1), x1 / (r12 * py2), x2 / (r22 * py2)
    hx = K4PI * dz * (a11 - a12 - a21 + a22)
    hy = K4PI * dz * (b11 - b21 - b12 + b22)
    hz = K4PI * (y2 * (b12 - b22) + x2 * (a21 - a22) - x1 * (a11 - a12) - y1 * (b11 - b21))
    return np.stack([hx, hy, hz], -1)


class Model:
    def __init__(self, c):
        self.c = c
        self.R = rotation(c["yaw"], c["pitch"], c["roll"])
        self.d = np.concatenate([c["d1"], c["d2"]])

    def predict(self, p):
        c, k, R = self.c, self.c["k"], self.R
        X, Y, D, b1, b2, b3, th, ph, ps = p
        world = np.stack([X - c["x"], Y - c["y"], -D - c["z"]], -1)
        s = np.einsum("nji,nj->ni", R, world)  # sensor frame: R^T r
        sx, sy, sz = s[:, 0], s[:, 1], s[:, 2]
        T = np.einsum("nij,nj->ni", R, rect_coil(0.0, 0.0, 0.0, sx, sy, sz, k[0], k[1]))
        F1 = np.einsum("nij,nj->ni", R, rect_coil(0.0, 0.0, k[9], sx, sy, sz, k[2], k[3]))
        F2 = np.einsum("nij,nj->ni", R, rect_coil(0.0, 0.0, k[10], sx, sy, sz, k[4], k[5]))
        U = rotation(np.array([ph]), np.array([th]), np.array([ps]))[0]  # columns: axes
        M = (U * np.abs(np.array([b1, b2, b3]))) @ U.T
        out1 = MU0 * k[6] * k[7] * np.einsum("ni,ij,nj->n", F1, M, T)
        out2 = MU0 * k[6] * k[8] * np.einsum("ni,ij,nj->n", F2, M, T)
        return np.concatenate([out1, out2])

    def fit(self):
        r = least_squares(lambda p: self.predict(p) - self.d, self.c["start"], method="lm",
                          ftol=1e-4)
        return r.x


def timed_fits(paths, min_seconds=1.0):
    cases = [read_case(p) for p in paths]
    count, t0, results = 0, time.perf_counter(), []
    while True:
        for c in cases:
            results.append((c, Model(c).fit()))
            count += 1
        elapsed = time.perf_counter() - t0
        if elapsed >= min_seconds or len(cases) > 1:
            return count / elapsed, results[:len(cases)]


def recovered(c, p):
    t = c["truth"]
    return np.hypot(p[0] - t[0], p[1] - t[1]) <= 0.05 and abs(p[2] - t[2]) <= 0.05


def main():
    d = sys.argv[1]
    for n in (200, 1000, 5000):
        rate, res = timed_fits([os.path.join(d, "fit_%d.bin" % n)])
        print("peer  fit %5d readings: %8.2f fits/s" % (n, rate))
    for noisy in (0, 1):
        paths = sorted(glob.glob(os.path.join(d, "rec%d_*.bin" % noisy)))
        rate, res = timed_fits(paths)
        ok = sum(recovered(c, p) for c, p in res)
        print("peer  recovery %-14s %3d/%d within 5 cm (%.1f%%), %.1f fits/s" % (
            "noise 1 mV:" if noisy else "noise-free:", ok, len(res), 100.0 * ok / len(res), rate))


if __name__ == "__main__":
    main()
