#!/usr/bin/env python3
"""Makes the sample survey of the demonstration: a small magnetometer and two-gate EM site as CSV.

Survey lines run north (+Y) at a fixed east spacing; along each line a reading every 0.2 m. Three
buried objects are modelled as vertical point dipoles: the total-field anomaly in nT is
m * (2 z^2 - r^2) / (r^2 + z^2)^2.5 over a 48,000 nT background, and the EM gates decay as
1 / (r^2 + z^2)^3 (mV). Noise is seeded, so the file is the same on every run. Columns: Line, X
(m, easting), Y (m, northing), Mag (nT), EM[0] and EM[1] (an array channel of two gates, mV).
A few readings are missing ("*"), as in real surveys.
"""
import argparse
import math
import random


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="CSV file to write")
    ap.add_argument("--lines", type=int, default=20, help="number of survey lines")
    ap.add_argument("--length", type=float, default=50.0, help="line length in metres")
    ap.add_argument("--spacing", type=float, default=1.0, help="line spacing in metres")
    ap.add_argument("--step", type=float, default=0.2, help="reading interval along a line, metres")
    a = ap.parse_args()

    rng = random.Random(20240611)
    # (x, y, depth m, magnetic strength, EM strength)
    targets = [(5.3, 12.0, 0.6, 900.0, 40.0), (12.1, 33.5, 1.0, 2500.0, 90.0), (15.8, 20.2, 0.4, 300.0, 15.0)]
    n = int(round(a.length / a.step)) + 1
    with open(a.out, "w", newline="") as f:
        f.write("Line,X,Y,Mag,EM[0],EM[1]\n")
        for k in range(a.lines):
            line = 10 * (k + 1)
            x0 = k * a.spacing
            for i in range(n):
                # Lines alternate direction, as a surveyor walks them.
                y = i * a.step if k % 2 == 0 else a.length - i * a.step
                x = x0 + rng.gauss(0.0, 0.02)
                mag = 48000.0 + rng.gauss(0.0, 0.5)
                g0 = rng.gauss(0.0, 0.3)
                g1 = rng.gauss(0.0, 0.2)
                for tx, ty, z, m, e in targets:
                    r2 = (x - tx) ** 2 + (y - ty) ** 2
                    mag += m * (2 * z * z - r2) / (r2 + z * z) ** 2.5
                    g0 += e / (r2 + z * z) ** 3 * z ** 6
                    g1 += 0.4 * e / (r2 + z * z) ** 3 * z ** 6
                cells = [str(line), f"{x:.3f}", f"{y:.3f}", f"{mag:.2f}", f"{g0:.3f}", f"{g1:.3f}"]
                if rng.random() < 0.003:
                    cells[3] = "*"
                f.write(",".join(cells) + "\n")


if __name__ == "__main__":
    main()
