#!/usr/bin/env python3
"""Times PELMOX's whole run in a netmail directory of many *.MSG files, side
by side with `ls -f` listing the same directory.

    bench/pelmox_netmail.py [build/bin/pelmox] [--files 20000] [--runs 30]

Each PELMOX run lists the directory, finds the highest number and writes the
next message; the message is removed again so every run sees the same
directory. The figures are medians of the runs, in milliseconds.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def median_ms(command, cwd, runs, after=None):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
        if after:
            after()
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pelmox", nargs="?",
                        default=str(REPO / "build" / "bin" / "pelmox"))
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()

    top = tempfile.mkdtemp(prefix="pelmox-bench-")
    try:
        netmail = os.path.join(top, "netmail")
        os.mkdir(netmail)
        for n in range(1, args.files + 1):
            open(os.path.join(netmail, f"{n}.msg"), "wb").close()
        pathlib.Path(top, "pelmox.cfg").write_bytes(
            b"Sysop\r\nnetmail\r\nAreaFix\r\npw\r\n1\r\n2\r\n3\r\n1\r\n2\r\n4\r\n")
        new = os.path.join(netmail, f"{args.files + 1}.msg")

        def remove_new():
            os.remove(new)

        ls = median_ms(["ls", "-f", netmail], top, args.runs)
        pelmox = median_ms([args.pelmox, "FIDO.GENERAL"], top, args.runs,
                           remove_new)
        print(f"{args.files} files, median of {args.runs} runs")
        print(f"ls -f      {ls:8.2f} ms")
        print(f"pelmox     {pelmox:8.2f} ms")
        print(f"ratio      {pelmox / ls:8.2f}")
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
