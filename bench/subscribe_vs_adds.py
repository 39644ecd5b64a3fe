#!/usr/bin/env python3
"""Times `zylocon subscribe` of 100 echoes end to end, side by side with 100
sequential `zylocon add` runs making the same conferences, each on a fresh
demo installation, and counts the AreaFix netmails each leaves.

    bench/subscribe_vs_adds.py [build/bin] [--echoes 100] [--runs 3]

The figures are medians of the runs, in milliseconds.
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


def installation(bin_dir, echoes):
    top = tempfile.mkdtemp(prefix="zylocon-subscribe-bench-")
    subprocess.run([str(bin_dir / "zylocon-demo"), top, "0"], check=True,
                   stdout=subprocess.DEVNULL)
    lines = [f"FIDO.ECHO{i:03} Echo number {i}" for i in range(echoes)]
    pathlib.Path(top, "backbone.na").write_text("\r\n".join(lines) + "\r\n")
    env = dict(os.environ, ZYLOCON_DRIVES=f"C={top}/c", SLBBS="C:\\SLBBS")
    return top, env


def timed(commands, cwd, env):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, cwd=cwd, env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--echoes", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.bin)
    zylocon = str(bin_dir / "zylocon")
    tags = [f"fido.echo{i:03}" for i in range(args.echoes)]
    results = {"subscribe": [], "adds": []}
    mails = {}
    for _ in range(args.runs):
        for kind in results:
            top, env = installation(bin_dir, args.echoes)
            try:
                if kind == "subscribe":
                    commands = [[zylocon, "subscribe", *tags]]
                else:
                    commands = [[zylocon, "add", f"echo{i:03}", tag,
                                 f"Echo number {i}"]
                                for i, tag in enumerate(tags)]
                results[kind].append(timed(commands, top, env))
                mails[kind] = len(os.listdir(os.path.join(top, "c/FD/NETMAIL")))
                if kind == "adds":
                    # Adds of sorted names make a chain of the BBS's tree,
                    # which the audit would report.
                    subprocess.run([zylocon, "balance"], cwd=top, env=env,
                                   check=True, stdout=subprocess.DEVNULL)
                audit = subprocess.run([zylocon, "audit"], cwd=top, env=env,
                                       capture_output=True)
                assert audit.returncode == 0, audit.stdout
            finally:
                shutil.rmtree(top)
    for kind, times in results.items():
        print(f"{kind} {mails[kind]} netmails {statistics.median(times):.1f} ms")


if __name__ == "__main__":
    main()
