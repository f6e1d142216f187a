#!/usr/bin/python3
"""Peer of the EM63 benchmark: the same two-dipole decay model of a body of revolution fitted with
scipy.optimize.least_squares from the same start models, with the same data weights and bounds.

Reads the case files written by bench_em63 (cases_<n>.bin in the given folder) and for every case
fits each start model for at most the start iterations (relative change of cost 1e-3), takes the
best, fits it for at most the final iterations (1e-9), and judges the result as the benchmark
does. Prints one JSON object: per reading count, fits per second and recovery.

Case file (little-endian): int32 case count, int32 gates G, then per case the doubles
    n, S, truth[13], lower[13], upper[13], settings[7], S x 13 start parameters,
    x[n], y[n], z[n], data[n G], sd[n G]
and after the cases the gate times [G] (ms). Parameters: X, Y, Depth (m), dip, azimuth (rad),
ln k, ln alpha, beta, ln gamma of the axial and the transverse law. Truth: X, Y, Depth, Dip,
Azimuth (degrees), then K, Alpha, b, Gamma of each law.
"""
import json
import sys
import time
from pathlib import Path

import numpy as np
from scipy.optimize import least_squares

TX_SIDE, RX_SIDE = 1.0, 0.5  # m, the sensor's square loops, coplanar and concentric
DEG = np.pi / 180.0


def loop_field(half, px, py, pz):
    """Field (A/m, 1 A) of a horizontal square loop of half-side `half` at offsets p (arrays)."""
    cx = np.array([-half, half, half, -half])
    cy = np.array([-half, -half, half, half])
    rx = px[None, :] - cx[:, None]
    ry = py[None, :] - cy[:, None]
    rz = np.broadcast_to(pz, rx.shape)
    rn = np.sqrt(rx * rx + ry * ry + rz * rz)
    j = [1, 2, 3, 0]
    n12 = rn * rn[j]
    f = (rn + rn[j]) / (n12 * (n12 + rx * rx[j] + ry * ry[j] + rz * rz[j]))
    hx = (f * (ry * rz[j] - rz * ry[j])).sum(axis=0)
    hy = (f * (rz * rx[j] - rx * rz[j])).sum(axis=0)
    hz = (f * (rx * ry[j] - ry * rx[j])).sum(axis=0)
    return np.stack([hx, hy, hz]) / (4.0 * np.pi)


def model(p, x, y, z, t):
    X, Y, D, dip, az = p[:5]
    px, py, pz = X - x, Y - y, -D - z
    tx = loop_field(0.5 * TX_SIDE, px, py, pz)
    rx = loop_field(0.5 * RX_SIDE, px, py, pz)
    u = np.array([np.sin(az) * np.cos(dip), np.cos(az) * np.cos(dip), -np.sin(dip)])
    a1 = (u @ rx) * (u @ tx)
    a2 = (rx * tx).sum(axis=0) - a1
    def law(q):
        return np.exp(q[0] - q[2] * np.log(t + np.exp(q[1])) - t * np.exp(-q[3]))
    return np.outer(a1, law(p[5:9])) + np.outer(a2, law(p[9:13]))


def read_cases(path):
    raw = path.read_bytes()
    count, gates = (int(v) for v in np.frombuffer(raw[:8], dtype="<i4"))
    values = np.frombuffer(raw[8:], dtype="<f8")
    cases, at = [], 0
    for _ in range(count):
        n, s = int(values[at]), int(values[at + 1])
        at += 2
        case = {}
        for name, size in (("truth", 13), ("lower", 13), ("upper", 13), ("settings", 7)):
            case[name] = values[at:at + size]
            at += size
        case["starts"] = values[at:at + 13 * s].reshape(s, 13)
        at += 13 * s
        for name in ("x", "y", "z"):
            case[name] = values[at:at + n]
            at += n
        for name in ("data", "sd"):
            case[name] = values[at:at + n * gates].reshape(n, gates)
            at += n * gates
        cases.append(case)
    t = values[at:at + gates]
    return cases, t


def fit(case, t):
    x, y, z, d, sd = case["x"], case["y"], case["z"], case["data"], case["sd"]
    lower, upper = case["lower"], case["upper"]
    it_start, it_final = int(case["settings"][0]), int(case["settings"][1])
    scheme = {1: "2-point", 2: "3-point"}.get(int(case["settings"][2]), "3-point")

    def residuals(p):
        return ((d - model(p, x, y, z, t)) / sd).ravel()

    def run(p0, iterations, ftol):
        p0 = np.clip(p0, lower, upper)
        return least_squares(residuals, p0, jac=scheme, bounds=(lower, upper), method="trf",
                             x_scale="jac", ftol=ftol, max_nfev=max(iterations, 1))

    best = None
    for p0 in case["starts"]:
        r = run(p0, it_start, 1e-3)
        if best is None or r.cost < best.cost:
            best = r
    final = run(best.x, it_final, 1e-9)
    return final.x if final.cost <= best.cost else best.x


def curve_error(k, alpha, beta, gamma, truth, t):
    tk, ta, tb, tg = truth
    true = tk * (t + ta) ** -tb * np.exp(-t / tg)
    keep = true >= 1e-3 * true[0]
    fitted = k * (t + alpha) ** -beta * np.exp(-t / gamma)
    return float(np.sqrt(np.mean(((fitted - true) / true)[keep] ** 2)))


def axis(dip, az):
    return np.array([np.sin(az) * np.cos(dip), np.cos(az) * np.cos(dip), -np.sin(dip)])


def judge(p, truth, t):
    """The benchmark's recovery test (bench_em63.cpp)."""
    X, Y, D = p[:3]
    pos = float(np.hypot(X - truth[0], Y - truth[1]))
    depth = float(abs(D - truth[2]))
    c = abs(axis(p[3], p[4]) @ axis(truth[3] * DEG, truth[4] * DEG))
    ang = float(np.degrees(np.arccos(min(1.0, c))))
    l1, l2 = np.exp(p[5:9]), np.exp(p[9:13])
    curve = max(curve_error(l1[0], l1[1], p[7], l1[3], truth[5:9], t),
                curve_error(l2[0], l2[1], p[11], l2[3], truth[9:13], t))
    ratio = truth[5] / truth[9]
    matters = ratio < 0.67 or ratio > 1.5
    ok = pos <= 0.05 and depth <= 0.05 and (not matters or ang <= 10.0) and curve <= 0.10
    return pos, depth, ang, curve, ok


def main():
    folder = Path(sys.argv[1])
    out = {}
    for path in sorted(folder.glob("cases_*.bin"), key=lambda p: int(p.stem.split("_")[1])):
        cases, t = read_cases(path)
        n = len(cases[0]["x"])
        t0 = time.perf_counter()
        results = [fit(c, t) for c in cases]
        seconds = time.perf_counter() - t0
        judged = [judge(p, c["truth"], t) for p, c in zip(results, cases)]
        cols = list(zip(*judged))
        out[str(n)] = {
            "fits_per_second": len(cases) / seconds,
            "cases": len(cases),
            "recovered": int(sum(cols[4])),
            "median_position_m": float(np.median(cols[0])),
            "median_depth_m": float(np.median(cols[1])),
            "median_axis_deg": float(np.median(cols[2])),
            "median_curve_rel": float(np.median(cols[3])),
        }
    print(json.dumps(out))


if __name__ == "__main__":
    main()
