#!/usr/bin/env python3
"""Times PELMOX's whole run in a netmail directory of many *.MSG files, side
by side with `ls -f` listing the same directory.

    bench/pelmox_netmail.py [build/bin/pelmox] [--files 2000,20000] [--runs 30]

Each PELMOX run lists the directory, finds the highest number and writes the
next message; the message is removed again so every run sees the same
directory. PELMOX and `ls -f` take turns, run by run, so that a machine busy
with other work slows both alike. The figures are medians of the runs, in
milliseconds, and the peak memory of a run, in KiB.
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


def timed(command, cwd, codes=(0,)):
    """One run's wall time in milliseconds; the run must end with one of
    `codes`."""
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode not in codes:
        raise SystemExit(f"{command[0]} ended with {done.returncode}")
    return elapsed


def peak_kib(command, cwd):
    """One run's peak resident size, from GNU time (a child of this script
    would count the script's own pages)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    return int(done.stderr.strip().splitlines()[-1])


def measure(pelmox, files, runs):
    top = tempfile.mkdtemp(prefix="pelmox-bench-")
    try:
        netmail = os.path.join(top, "netmail")
        os.mkdir(netmail)
        for n in range(1, files + 1):
            open(os.path.join(netmail, f"{n}.msg"), "wb").close()
        pathlib.Path(top, "pelmox.cfg").write_bytes(
            b"Sysop\r\nnetmail\r\nAreaFix\r\npw\r\n1\r\n2\r\n3\r\n1\r\n2\r\n4\r\n")
        known = set(os.listdir(netmail))
        def remove_new():
            # Above the highest number a message can have there is none to
            # make; whatever was made goes again.
            for name in set(os.listdir(netmail)) - known:
                os.remove(os.path.join(netmail, name))

        # Past the highest number PELMOX says so and ends with 1, having
        # listed the folder all the same.
        codes = (0,) if files < 32767 else (1,)
        ls_times, pelmox_times = [], []
        for _ in range(runs):
            ls_times.append(timed(["ls", "-f", netmail], top))
            pelmox_times.append(timed([pelmox, "FIDO.GENERAL"], top, codes))
            remove_new()
        peak = peak_kib([pelmox, "FIDO.GENERAL"], top)
        remove_new()
        return (statistics.median(ls_times), statistics.median(pelmox_times),
                peak)
    finally:
        shutil.rmtree(top)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pelmox", nargs="?",
                        default=str(REPO / "build" / "bin" / "pelmox"))
    parser.add_argument("--files", default="20000",
                        help="message counts, separated by commas")
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    pelmox = os.path.abspath(args.pelmox)
    for files in (int(n) for n in args.files.split(",")):
        ls, ours, peak = measure(pelmox, files, args.runs)
        print(f"{files} files, median of {args.runs} runs")
        print(f"ls -f      {ls:8.2f} ms")
        print(f"pelmox     {ours:8.2f} ms")
        print(f"ratio      {ours / ls:8.2f}")
        print(f"peak       {peak:8d} KiB")


if __name__ == "__main__":
    main()
