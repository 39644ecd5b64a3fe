#!/usr/bin/env python3
"""Counts the flushes (fsync and fdatasync calls, as strace counts them) of
`zylocon add`, `zylocon delete` and `zylocon subscribe` of N echoes on a
fresh demo installation, ZYLOCON's own and those of the PELMOX it starts:

    bench/flush_counts.py [build/bin] [--echoes 100,1000] [--json]

Without strace there is nothing to count, and the result is empty.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]


def flushes(bin_dir, root, *words):
    """ZYLOCON's flushes and PELMOX's, of one run."""
    trace = root / "flushes.trace"
    env = dict(os.environ, ZYLOCON_DRIVES=f"C={root}/c", SLBBS="C:\\SLBBS")
    subprocess.run(["strace", "-f", "-e", "trace=fsync,fdatasync", "-o",
                    str(trace), str(bin_dir / "zylocon"), *words], cwd=root,
                   env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    lines = trace.read_text().splitlines()
    trace.unlink()
    # The first process traced is ZYLOCON; any other, PELMOX.
    first = lines[0].split()[0] if lines else ""
    own = other = 0
    for line in lines:
        pid, _, call = line.partition(" ")
        if not call.lstrip().startswith(("fsync(", "fdatasync(")):
            continue
        if pid == first:
            own += 1
        else:
            other += 1
    return {"zylocon": own, "pelmox": other}


def demo(top, conferences):
    subprocess.run([str(BIN / "zylocon-demo"), str(top), *conferences],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--echoes", default="100,1000")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    global BIN
    BIN = pathlib.Path(args.bin)
    result = {}
    if shutil.which("strace") is None:
        if args.json:
            json.dump(result, sys.stdout)
        else:
            print("strace is not there: no flushes counted")
        return
    with tempfile.TemporaryDirectory(prefix="zylocon-flushes-",
                                     dir=REPO / "build") as top:
        top = pathlib.Path(top)
        root = top / "bbs"
        demo(root, [])
        # A first add gives the lock file its generation: the second is
        # the one every later add is like.
        flushes(BIN, root, "add", "zzfirst", "fido.zzfirst", "First")
        result["add"] = flushes(BIN, root, "add", "zzbench", "fido.zzbench",
                                "Bench")
        result["delete"] = flushes(BIN, root, "delete", "zzbench")
        for n in (int(word) for word in args.echoes.split(",")):
            root = top / f"subscribe{n}"
            demo(root, ["0"])
            lines = [f"FIDO.E{i:04} Echo number {i}" for i in range(n)]
            (root / "backbone.na").write_text("\r\n".join(lines) + "\r\n")
            result[f"subscribe{n}"] = flushes(
                BIN, root, "subscribe", *[f"fido.e{i:04}" for i in range(n)])
    if args.json:
        json.dump(result, sys.stdout)
        return
    for name, counts in result.items():
        print(f"{name} zylocon {counts['zylocon']} pelmox {counts['pelmox']}")


if __name__ == "__main__":
    main()
