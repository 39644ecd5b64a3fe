#!/usr/bin/env python3
"""Times `zylocon subscribe` of 100 and of 1,000 echoes whose tags come in
sorted order, each on a fresh demo installation, side by side in one run:

    bench/subscribe_sizes.py [build/bin] [--runs 3] [--json]

The figures are medians of the runs, in milliseconds.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def subscribe(bin_dir, echoes):
    top = tempfile.mkdtemp(prefix="zylocon-subscribe-sizes-",
                           dir=REPO / "build")
    try:
        subprocess.run([str(bin_dir / "zylocon-demo"), top, "0"], check=True,
                       stdout=subprocess.DEVNULL)
        lines = [f"FIDO.E{i:04} Echo number {i}" for i in range(echoes)]
        pathlib.Path(top, "backbone.na").write_text("\r\n".join(lines) + "\r\n")
        env = dict(os.environ, ZYLOCON_DRIVES=f"C={top}/c", SLBBS="C:\\SLBBS")
        tags = [f"fido.e{i:04}" for i in range(echoes)]
        start = time.perf_counter()
        subprocess.run([str(bin_dir / "zylocon"), "subscribe", *tags],
                       cwd=top, env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        elapsed = (time.perf_counter() - start) * 1000
        audit = subprocess.run([str(bin_dir / "zylocon"), "audit"], cwd=top,
                               env=env, capture_output=True)
        assert audit.returncode == 0, audit.stdout
        return elapsed
    finally:
        shutil.rmtree(top)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.bin)
    times = {100: [], 1000: []}
    for _ in range(args.runs):
        for n in times:
            times[n].append(subscribe(bin_dir, n))
    result = {str(n): statistics.median(t) for n, t in times.items()}
    if args.json:
        json.dump(result, sys.stdout)
        return
    for n, ms in result.items():
        print(f"subscribe of {n} sorted echoes {ms:.1f} ms")
    print(f"ratio {result['1000'] / result['100']:.2f}, target <= 10.5")


if __name__ == "__main__":
    main()
