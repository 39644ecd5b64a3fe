#!/usr/bin/env python3
"""Times `zylocon add` and `zylocon delete` of a name that sorts after every
other (into the longest chain of the tree) and `zylocon audit` on a BBS of
32,767 records of SUBBOARD.SL2 (32,766 subboards inserted in sorted order and
one free record, which the add takes), side by side with the same on the
demo's 4 subboards, before and after `zylocon balance`; and counts the
system calls of one add with strace -c when strace is there.

    bench/tree_limits.py [build/bin] [--runs 9] [--json]

Times are medians in milliseconds.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
RECORD = 160
RECORDS = 32767


def environment(root):
    return dict(os.environ, ZYLOCON_DRIVES=f"C={root}/c", SLBBS="C:\\SLBBS")


def zylocon(bin_dir, root, *words, findings=False):
    """One run, timed; with `findings` an audit may find (the deep tree)."""
    start = time.perf_counter()
    done = subprocess.run([str(bin_dir / "zylocon"), *words], cwd=root,
                          env=environment(root), stdin=subprocess.DEVNULL,
                          capture_output=True)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != 0 and not (findings and done.returncode == 1):
        raise SystemExit(f"zylocon {' '.join(words)} ended with "
                         f"{done.returncode}: {done.stdout[-400:]!r}")
    return elapsed


def sorted_chain(path):
    """SUBBOARD.SL2 rewritten: its subboards and 32,762 more, inserted in
    sorted order (a chain, each record the right child of the one before),
    and one free record at the end."""
    data = path.read_bytes()
    start = struct.unpack_from("<i", data, 4)[0]
    root = struct.unpack_from("<i", data, 12)[0]
    records = [data[start + i * RECORD:start + (i + 1) * RECORD]
               for i in range((len(data) - start) // RECORD)]
    demo = []
    stack, current = [], root
    while current or stack:
        while current:
            stack.append(current)
            current = struct.unpack_from("<i", records[current - 1], 1)[0]
        node = stack.pop()
        demo.append(records[node - 1])
        current = struct.unpack_from("<i", records[node - 1], 5)[0]
    template = bytearray(demo[0])
    entries = list(demo)
    for i in range(1, RECORDS - len(demo)):
        r = bytearray(template)
        name = f"E{i:05d}".encode()
        r[17] = len(name)
        r[18:26] = name.ljust(8, b"\0")
        text = f"Sorted area {i}".encode()
        r[67] = len(text)
        r[68:108] = text.ljust(40, b"\0")
        entries.append(bytes(r))
    entries.sort(key=lambda r: r[18:18 + r[17]])
    out = bytearray(data[:start])
    struct.pack_into("<i", out, 8, RECORDS)  # the free list: the last record
    struct.pack_into("<iii", out, 12, 1, 0, len(entries))
    for n, r in enumerate(entries, 1):
        r = bytearray(r)
        struct.pack_into("<ii", r, 1, 0, n + 1 if n < len(entries) else 0)
        out += r
    free = bytearray(RECORD)
    free[0] = 0xFF
    out += free
    path.write_bytes(bytes(out))
    (path.parent / "SUBBOARD.SQX").unlink(missing_ok=True)


def syscalls(bin_dir, root, *words):
    if shutil.which("strace") is None:
        return None
    out = subprocess.run(["strace", "-f", "-c", "-o", str(root / "strace.out"),
                          str(bin_dir / "zylocon"), *words], cwd=root,
                         env=environment(root), stdin=subprocess.DEVNULL,
                         capture_output=True)
    if out.returncode != 0:
        return None
    for line in (root / "strace.out").read_text().splitlines():
        if line.rstrip().endswith("total"):
            return int(line.split()[3])
    return None


def figures(bin_dir, roots, runs):
    times = {n: {"add": [], "delete": [], "audit": []} for n in roots}
    for _ in range(runs):
        for n, root in roots.items():
            times[n]["add"].append(zylocon(bin_dir, root, "add", "zzbench",
                                           "fido.zzbench", "Bench"))
            times[n]["delete"].append(zylocon(bin_dir, root, "delete",
                                              "zzbench"))
            times[n]["audit"].append(zylocon(bin_dir, root, "audit",
                                             findings=True))
    result = {n: {k: statistics.median(v) for k, v in t.items()}
              for n, t in times.items()}
    for n, root in roots.items():
        result[n]["syscalls"] = syscalls(bin_dir, root, "add", "zzbench",
                                         "fido.zzbench", "Bench")
        zylocon(bin_dir, root, "delete", "zzbench")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.bin)
    with tempfile.TemporaryDirectory(prefix="zylocon-tree-bench-",
                                     dir=REPO / "build") as top:
        top = pathlib.Path(top)
        small, big = top / "bbs4", top / "bbs32767"
        subprocess.run([str(bin_dir / "zylocon-demo"), str(small)], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copytree(small, big, symlinks=True)
        sorted_chain(big / "c/SLBBS/DATA/SUBBOARD.SL2")
        # The first run rebuilds the index; the ones timed load it.
        zylocon(bin_dir, big, "audit", findings=True)
        roots = {"4": small, "32767": big}
        before = figures(bin_dir, roots, args.runs)
        balance = zylocon(bin_dir, big, "balance")
        after = figures(bin_dir, roots, args.runs)
    result = {"before": before, "after": after, "balance": balance}
    if args.json:
        json.dump(result, sys.stdout)
        return
    for when in ("before", "after"):
        for n, f in result[when].items():
            print(f"{when:6} balance, {n:>5} subboards: add {f['add']:7.1f} ms"
                  f"  delete {f['delete']:7.1f} ms  audit {f['audit']:7.1f} ms"
                  f"  add's system calls {f['syscalls']}")
    for when, target in (("before", 1.5), ("after", 1.2)):
        for kind in ("add", "delete"):
            ratio = result[when]["32767"][kind] / result[when]["4"][kind]
            print(f"{kind} {when} balance: ratio {ratio:.2f}, target <= "
                  f"{target}")
    ratio = result["before"]["32767"]["audit"] / result["before"]["4"]["audit"]
    print(f"audit: ratio {ratio:.2f}, target <= 2")
    print(f"balance of 32,766 sorted subboards: {balance:.1f} ms")


if __name__ == "__main__":
    main()
