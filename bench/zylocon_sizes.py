#!/usr/bin/env python3
"""Times the command line of ZYLOCON as the installation grows, side by side
with its baseline in one run:

    bench/zylocon_sizes.py [--runs 9] [--quick] [--json]

- `zylocon add` and `zylocon audit` on a BBS of 4, 1,000 and 10,000
  subboards (demo installations, made once and kept in build/bench-data/),
  beside the same on 4;
- `zylocon delete` end to end (its journal's flushes included) on tosser
  files and a ledger of 10,000, 100,000 and 1,000,000 lines, beside four
  `grep -v` writing and flushing the same copies;
- eight writers, each adding and deleting conferences of its own at the same
  time on a BBS of eight nodes, beside one writer doing all their pairs.

Runs of the figure and its baseline take turns, so that a machine busy with
other work slows both alike. Times are medians in milliseconds; peak memory
is the largest resident size of a run, in KiB, as GNU time reports it.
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
BIN = REPO / "build" / "bin"
DATA = REPO / "build" / "bench-data"
CONFIG = pathlib.Path("c/SLBBS/CONFIG.SL2")


def environment(root):
    return dict(os.environ, ZYLOCON_DRIVES=f"C={root}/c", SLBBS="C:\\SLBBS")


def run(root, *arguments):
    done = subprocess.run([str(BIN / "zylocon"), *arguments], cwd=root,
                          env=environment(root), stdin=subprocess.DEVNULL,
                          capture_output=True)
    if done.returncode != 0:
        raise SystemExit(f"zylocon {' '.join(arguments)} in {root} ended with "
                         f"{done.returncode}: {done.stdout[-400:]!r}")


def timed(command, cwd, env=None, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, stdout=stdout,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != 0:
        raise SystemExit(f"{command} ended with {done.returncode}")
    return elapsed


def peak_kib(command, cwd, env=None):
    """The peak resident size of one run, from GNU time."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd,
                          env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          text=True)
    return int(done.stderr.strip().splitlines()[-1])


def demo(subboards):
    """A demo installation with this many subboards, made once."""
    path = DATA / f"demo{subboards}"
    if not (path / "zylocon.cfg").exists():
        shutil.rmtree(path, ignore_errors=True)
        DATA.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(BIN / "zylocon-demo"), str(path),
                        str(subboards - 4)], check=True,
                       stdout=subprocess.DEVNULL)
    # The demo keeps a copy of PELMOX, which the adds start: the one just
    # built, not the one of the build the demo was made with.
    if (path / "pelmox").read_bytes() != (BIN / "pelmox").read_bytes():
        shutil.copy2(BIN / "pelmox", path / "pelmox")
    return path


def subboard_figures(sizes, runs, top):
    """add and audit per size: median ms and peak KiB."""
    roots = {}
    for n in sizes:
        roots[n] = top / f"bbs{n}"
        shutil.copytree(demo(n), roots[n], symlinks=True)
    add = {n: [] for n in sizes}
    audit = {n: [] for n in sizes}
    scan = {n: [] for n in sizes}
    for _ in range(runs):
        for n in sizes:
            root = roots[n]
            add[n].append(timed([str(BIN / "zylocon"), "add", "zzbench",
                                 "fido.zzbench", "Bench"], root,
                                environment(root)))
            run(root, "delete", "zzbench")
            audit[n].append(timed([str(BIN / "zylocon"), "audit"], root,
                                  environment(root)))
            # One pass over the conference folder (three files a subboard),
            # as a look-up of the add's new files in every letter case would
            # make it. Timed last, so that its pass over 30,000 names does
            # not leave the caches of the add that follows it cold.
            scan[n].append(timed(["ls", "-f", str(root / "c/SLBBS/SIGS")],
                                 root))
    figures = {}
    for n in sizes:
        root = roots[n]
        add_peak = peak_kib([str(BIN / "zylocon"), "add", "zzbench",
                             "fido.zzbench", "Bench"], root, environment(root))
        run(root, "delete", "zzbench")
        audit_peak = peak_kib([str(BIN / "zylocon"), "audit"], root,
                              environment(root))
        figures[n] = {"add": statistics.median(add[n]), "add_peak": add_peak,
                      "scan": statistics.median(scan[n]),
                      "audit": statistics.median(audit[n]),
                      "audit_peak": audit_peak}
    return figures


def grow_tosser_files(root, lines):
    """Tosser files and a ledger of `lines` lines each (SLIMPORT.BAT a third
    as many groups), the demo's own lines kept at their head."""
    def extend(path, make):
        with open(path, "ab") as f:
            chunk = []
            for i in range(1, lines + 1):
                chunk.append(make(f"C{i:07d}"))
                if len(chunk) == 10000:
                    f.write(b"".join(chunk))
                    chunk = []
            f.write(b"".join(chunk))
    extend(root / "tags.dat", lambda n: f"{n} FIDO.{n}\r\n".encode())
    extend(root / "c/FD/SLEXPORT.BAT", lambda n: (
        f"SLMAIL EXPORT {n} -N -GC:\\ECHOMAIL\\{n}\r\n").encode())
    extend(root / "c/ECHOMAIL/SQUISH/AREAS.BBS", lambda n: (
        f"C:\\ECHOMAIL\\{n} FIDO.{n} 1:2320/100\r\n").encode())
    groups = max(1, lines // 3)
    with open(root / "c/FD/SLIMPORT.BAT", "ab") as f:
        f.write(b"".join(
            (f"CD\\ECHOMAIL\\C{i:07d}\r\nSLMAIL IMPORT C{i:07d} -N -K "
             f"-PC:\\SLBBS\r\nIF EXIST 1.MSG DEL *.MSG\r\n").encode()
            for i in range(1, groups + 1)))


def grep_copies(root, name, tag):
    """The baseline: four grep -v, each writing its copy, then flushed."""
    pairs = [("EXPORT " + name + " ", "c/FD/SLEXPORT.BAT"),
             ("\\" + name, "c/FD/SLIMPORT.BAT"),
             (name + " ", "tags.dat"),
             (" " + tag + " ", "c/ECHOMAIL/SQUISH/AREAS.BBS")]
    for pattern, file in pairs:
        out = root / "grep.out"
        with open(out, "wb") as f:
            subprocess.run(["grep", "-v", "-F", pattern, str(root / file)],
                           stdout=f)
            f.flush()
            os.fsync(f.fileno())
    return pairs


def delete_figures(sizes, runs, top):
    figures = {}
    for lines in sizes:
        root = top / f"lines{lines}"
        shutil.copytree(demo(4), root, symlinks=True)
        grow_tosser_files(root, lines)
        n = max(3, runs // (1 + lines // 100000))
        ours, grep = [], []
        for _ in range(n):
            run(root, "add", "zzbench", "fido.zzbench", "Bench")
            ours.append(timed([str(BIN / "zylocon"), "delete", "zzbench"],
                              root, environment(root)))
            start = time.perf_counter()
            grep_copies(root, "ZZBENCH", "FIDO.ZZBENCH")
            grep.append((time.perf_counter() - start) * 1000)
        run(root, "add", "zzbench", "fido.zzbench", "Bench")
        peak = peak_kib([str(BIN / "zylocon"), "delete", "zzbench"], root,
                        environment(root))
        grep_peak = peak_kib(["grep", "-v", "-F", "ZZBENCH ",
                              str(root / "tags.dat")], root)
        figures[lines] = {"delete": statistics.median(ours),
                          "grep": statistics.median(grep),
                          "delete_peak": peak, "grep_peak": grep_peak}
        shutil.rmtree(root)
    return figures


def set_nodes(root, nodes):
    path = root / CONFIG
    data = bytearray(path.read_bytes())
    struct.pack_into("<h", data, 59, nodes)
    path.write_bytes(bytes(data))


def writer(root, names):
    """A writer: an add and a delete of each of its conferences in turn."""
    script = (
        "import subprocess, sys\n"
        "for name in sys.argv[2:]:\n"
        "    for args in (['add', name, 'fido.' + name, 'Bench'],\n"
        "                 ['delete', name]):\n"
        "        r = subprocess.run([sys.argv[1], *args],\n"
        "                           stdin=subprocess.DEVNULL,\n"
        "                           stdout=subprocess.DEVNULL,\n"
        "                           stderr=subprocess.DEVNULL)\n"
        "        if r.returncode != 0: sys.exit(r.returncode)\n")
    return subprocess.Popen([sys.executable, "-c", script,
                             str(BIN / "zylocon"), *names], cwd=root,
                            env=environment(root))


def writers_figure(pairs, rounds, top):
    root = top / "writers"
    shutil.copytree(demo(4), root, symlinks=True)
    set_nodes(root, 8)
    one, eight = [], []
    for r in range(rounds):
        names = [f"w{r}x{i}" for i in range(8 * pairs)]
        start = time.perf_counter()
        if writer(root, names).wait() != 0:
            raise SystemExit("the single writer failed")
        one.append(len(names) / (time.perf_counter() - start))
        start = time.perf_counter()
        procs = [writer(root, names[i::8]) for i in range(8)]
        if any(p.wait() != 0 for p in procs):
            raise SystemExit("one of the eight writers failed")
        eight.append(len(names) / (time.perf_counter() - start))
    return {"one": statistics.median(one), "eight": statistics.median(eight)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    runs = 3 if args.quick else args.runs
    with tempfile.TemporaryDirectory(prefix="zylocon-bench-",
                                     dir=REPO / "build") as top:
        top = pathlib.Path(top)
        result = {
            "subboards": subboard_figures([4, 1000, 10000], runs, top),
            "lines": delete_figures([10000, 100000, 1000000], runs, top),
            "writers": writers_figure(2 if args.quick else 4,
                                      1 if args.quick else 3, top),
        }
    if args.json:
        json.dump(result, sys.stdout)
        return
    for n, f in result["subboards"].items():
        print(f"{n:>8} subboards: add {f['add']:8.1f} ms ({f['add_peak']} KiB)"
              f"  ls -f of the folder {f['scan']:6.1f} ms"
              f"  audit {f['audit']:7.1f} ms ({f['audit_peak']} KiB)")
    for n, f in result["lines"].items():
        print(f"{n:>8} lines: delete {f['delete']:8.1f} ms "
              f"({f['delete_peak']} KiB)  grep -v x4 {f['grep']:8.1f} ms "
              f"({f['grep_peak']} KiB)")
    w = result["writers"]
    print(f"writers: one {w['one']:.2f} pairs/s, eight {w['eight']:.2f} "
          f"pairs/s, ratio {w['eight'] / w['one']:.2f}")


if __name__ == "__main__":
    main()
