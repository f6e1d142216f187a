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
  demo_batch.py labels TRUTH.csv LABELS.csv
      The class of every simulated target (the truth's column class) as the labelled CSV
      `vexo classify --train` reads: ID 1, 2, ... in the order of the truth list, Class.
  demo_batch.py auc TRUTH.csv SCORES.csv
      The area under the ROC curve of the scores of a classifier's CSV (ID, score; larger = more
      ordnance-like) against the true classes, targets not scored left out.
  demo_batch.py recall TRUTH.csv DIG.csv
      How an unattended run (automatic picks, then fits) found the truth: each true target matched
      to the nearest fitted target, the share found within 10 and 25 cm, the median errors of the
      matches, and the fitted targets more than 1 m from every true one (false targets).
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


def read_classes(path):
    with open(path, newline="") as f:
        return [r["class"] for r in csv.DictReader(line for line in f if not line.startswith("#"))]


def labels(args):
    with open(args.labels, "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(["ID", "Class"])
        for i, c in enumerate(read_classes(args.truth), start=1):
            w.writerow([i, c])


def auc(args):
    classes = read_classes(args.truth)
    with open(args.scores, newline="") as f:
        rows = list(csv.reader(f))
    name, scored = rows[0][1], {"ordnance": [], "clutter": []}
    for id_, score in rows[1:]:
        k = int(id_) - 1
        if score != "*" and 0 <= k < len(classes):
            scored[classes[k]].append(float(score))
    o, c = scored["ordnance"], scored["clutter"]
    wins = sum(1.0 if a > b else 0.5 if a == b else 0.0 for a in o for b in c)
    print(f"{name}: ROC AUC {wins / max(1, len(o) * len(c)):.3f} over {len(o)} ordnance and "
          f"{len(c)} clutter targets scored of {len(classes)}")


def recall(args):
    truth = read_truth(args.truth)
    with open(args.dig, newline="") as f:
        fitted = [(float(r["Fit_X"]), float(r["Fit_Y"]), float(r["Fit_Depth"]))
                  for r in csv.DictReader(f) if r["Status"] == "fitted"]
    if not fitted:
        print("no target was fitted")
        return
    position, depth = [], []
    for x, y, d in truth:
        e, fd = min((math.hypot(fx - x, fy - y), fd) for fx, fy, fd in fitted)
        position.append(e)
        depth.append(abs(fd - d))
    false = sum(min(math.hypot(fx - x, fy - y) for x, y, _ in truth) > 1.0 for fx, fy, _ in fitted)
    n = len(truth)
    w10 = sum(e <= 0.10 for e in position)
    w25 = sum(e <= 0.25 for e in position)
    near = [i for i, e in enumerate(position) if e <= 0.25]
    print(f"recall: {w10} of {n} true targets fitted within 10 cm ({100.0 * w10 / n:.0f} %), "
          f"{w25} within 25 cm ({100.0 * w25 / n:.0f} %); {len(fitted)} targets fitted, "
          f"{false} more than 1 m from every true target")
    if near:
        print(f"        median errors of those within 25 cm: position "
              f"{100 * statistics.median(position[i] for i in near):.1f} cm, depth "
              f"{100 * statistics.median(depth[i] for i in near):.1f} cm")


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
    c = sub.add_parser("labels")
    c.add_argument("truth")
    c.add_argument("labels")
    c.set_defaults(run=labels)
    d = sub.add_parser("auc")
    d.add_argument("truth")
    d.add_argument("scores")
    d.set_defaults(run=auc)
    e = sub.add_parser("recall")
    e.add_argument("truth")
    e.add_argument("dig")
    e.set_defaults(run=recall)
    args = p.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
