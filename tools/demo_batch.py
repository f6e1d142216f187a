#!/usr/bin/env python3
"""The batch-fit demonstration's two helpers.

  demo_batch.py picks TRUTH.csv PICKS.csv [--seed N]
      An analyst's picks of the simulated targets: each target's position displaced by 0.1 to
      0.35 m in a random direction (where a pick on a map of the data lands), numbered 1, 2, ...
      in the order of the truth list.
  demo_batch.py score KIND TRUTH.csv DIG.csv
      One line on how the fits of a dig list recovered the truth: the share of targets whose
      fitted position lies within 10 cm of the truth, and the median horizontal position and
      depth errors.
"""
import argparse
import csv
import math
import random
import statistics
import sys


def read_truth(path):
    with open(path, newline="") as f:
        rows = [r for r in csv.DictReader(line for line in f if not line.startswith("#"))]
    return [(float(r["x"]), float(r["y"]), float(r["depth"])) for r in rows]


def picks(args):
    rng = random.Random(args.seed)
    with open(args.picks, "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["ID", "X", "Y"])
        for i, (x, y, _) in enumerate(read_truth(args.truth), start=1):
            r, a = rng.uniform(0.1, 0.35), rng.uniform(0, 2 * math.pi)
            w.writerow([i, f"{x + r * math.cos(a):.3f}", f"{y + r * math.sin(a):.3f}"])


def score(args):
    truth = read_truth(args.truth)
    with open(args.dig, newline="") as f:
        rows = list(csv.DictReader(f))
    position, depth, within = [], [], 0
    for row in rows:
        i = int(row["Target_ID"].split("_")[0]) - 1
        if i >= len(truth) or row["Status"] != "fitted":
            continue
        x, y, d = truth[i]
        e = math.hypot(float(row["Fit_X"]) - x, float(row["Fit_Y"]) - y)
        position.append(e)
        depth.append(abs(float(row["Fit_Depth"]) - d))
        within += e <= 0.10
    n = len(truth)
    if not position:
        print(f"{args.kind:10s} no target was fitted")
        return
    print(f"{args.kind:10s} {within:3d} of {n} targets within 10 cm ({100.0 * within / n:3.0f} %), "
          f"median position error {100 * statistics.median(position):5.1f} cm, "
          f"median depth error {100 * statistics.median(depth):5.1f} cm, "
          f"{len(position)} fitted")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    a = sub.add_parser("picks")
    a.add_argument("truth")
    a.add_argument("picks")
    a.add_argument("--seed", type=int, default=1)
    a.set_defaults(run=picks)
    b = sub.add_parser("score")
    b.add_argument("kind")
    b.add_argument("truth")
    b.add_argument("dig")
    b.set_defaults(run=score)
    args = p.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
