#!/usr/bin/env python3
"""Peak memory of `zylocon subscribe TAG --list BIG.na --dry-run` over echo
lists of growing size, with ZYLOCON's peak on the smallest beside it: the
command line reads the lists a line at a time and keeps only the echoes it
was asked for, so its peak should not grow with the lists.

    bench/subscribe_list_memory.py [build/bin] [--lines 30000,300000,3000000]

Prints one line per size: the lines, the peak resident set in KiB and the
time in milliseconds.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def installation(bin_dir, lines):
    top = tempfile.mkdtemp(prefix="zylocon-list-bench-")
    subprocess.run([str(bin_dir / "zylocon-demo"), top, "0"], check=True,
                   stdout=subprocess.DEVNULL)
    # Short lines, so that three million of them stay within the 64 MiB a
    # text file may have: a tag and a one-word description.
    with open(os.path.join(top, "big.na"), "w", newline="") as out:
        out.writelines(f"E{i:07} Echo\r\n" for i in range(lines))
    env = dict(os.environ, ZYLOCON_DRIVES=f"C={top}/c", SLBBS="C:\\SLBBS")
    return top, env


def peak_run(command, cwd, env):
    """The run's peak resident set in KiB and its time in ms."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    took = (time.perf_counter() - start) * 1000
    assert os.waitstatus_to_exitcode(status) == 0, command
    return usage.ru_maxrss, took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--lines", default="30000,300000,3000000")
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.bin).resolve()
    for lines in (int(n) for n in args.lines.split(",")):
        top, env = installation(bin_dir, lines)
        try:
            tag = f"e{lines // 2:07}"
            peak, took = peak_run([str(bin_dir / "zylocon"), "subscribe", tag,
                                   "--list", "big.na", "--dry-run"], top, env)
        finally:
            shutil.rmtree(top)
        print(f"{lines} lines peak {peak} KiB {took:.0f} ms")


if __name__ == "__main__":
    main()
