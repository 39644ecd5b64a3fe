#!/usr/bin/env python3
"""Times `zylocon requests` on a netmail directory of many messages and a
long PELMOX.LOG, side by side with `cat` of the same files.

    bench/requests_netmail.py [build/bin] [--messages 20000] [--log 5000]
                              [--runs 10] [--memory 1000,25000] [--syscalls]

The demo installation gets a log of --log requests and a netmail directory
of --messages messages: the requests themselves, a reply to every other one
(half with a REPLY line, half matched by sender and date), and other
netmail to fill it up, each about the size such a message is. The figures
are medians of the runs, in milliseconds, with the files in the page cache.

--syscalls counts with strace -c the system calls `zylocon requests`
makes for each message: the run on a netmail directory of 4,000 messages
less the run on one of 2,000, the log the same 1,000 requests, over the
2,000 messages more; each kind of call so counted is listed beside the
total.

--memory gives the peak resident set of `zylocon requests` (and of
`zylocon requests --json`) over logs of those many lines, in KiB, each
run twice: the netmail directory is the same for all, the messages and
replies of the newest 1,000 requests and other netmail, and the log's
older lines are of requests whose messages are gone, as a log of years
has them.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def message(sender, to, subject, date, text, orig=(2320, 100)):
    header = bytearray(190)
    for at, value in ((0, sender), (36, to), (72, subject), (144, date)):
        header[at:at + len(value)] = value
    struct.pack_into("<h", header, 168, orig[1])
    struct.pack_into("<h", header, 172, orig[0])
    struct.pack_into("<h", header, 178, 1)
    return bytes(header) + text + b"\0"


def median_ms(command, cwd, env, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def installation(bin_dir, messages, log_lines, older=0):
    """The demo installation with the log and the netmail directory
    described above, and before those log lines `older` ones of requests
    made a month earlier whose messages and replies are gone (a tosser
    sends and kills them); its folder and the environment to run it in."""
    top = tempfile.mkdtemp(prefix="requests-bench-")
    subprocess.run([os.path.join(bin_dir, "zylocon-demo"), top],
                   check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, ZYLOCON_DRIVES=f"C={top}/c", SLBBS="C:\\SLBBS")
    netmail = pathlib.Path(top, "c", "FD", "NETMAIL")
    log = []
    for k in range(older):
        day, minute = 1 + k // 1440 % 28, k % 1440
        log.append(f"2026-10-{day:02d} {minute // 60:02d}:{minute % 60:02d}:"
                   f"00 {30001 + k}.msg 1:2320/5.0 {0x5b2ff200 + k * 60:08x} "
                   f"1:2320/100 FIDO.OLD{k}\r\n")
    number = 0
    base = 0x6b2ff200
    for i in range(log_lines):
        number += 1
        serial = base + i * 60
        tag = f"FIDO.ECHO{i}"
        day, minute = 1 + i // 1440 % 28, i % 1440
        when = f"2026-11-{day:02d} {minute // 60:02d}:{minute % 60:02d}:00"
        fts = (f"{day:02d} Nov 26  {minute // 60:02d}:"
               f"{minute % 60:02d}:00").encode()
        log.append(f"{when} {number}.msg 1:2320/5.0 {serial:08x} "
                   f"1:2320/100 {tag}\r\n")
        (netmail / f"{number}.msg").write_bytes(message(
            b"Demo Sysop", b"AreaFix", b"demopass", fts,
            f"\x01MSGID: 1:2320/5.0 {serial:08x}\r\x01INTL 1:2320/100 "
            f"1:2320/5\r\x01PID: PELMOX VER 3.5\r{tag}\r---\r".encode(),
            orig=(2320, 5)))
        if i % 2 == 0 and number < messages:
            number += 1
            reply = (f"\x01REPLY: 1:2320/5.0 {serial:08x}\r"
                     if i % 4 == 0 else "")
            text = (f"\x01INTL 1:2320/5 1:2320/100\r\x01MSGID: 1:2320/100 "
                    f"{serial + 7:08x}\r{reply}Dear Demo Sysop,\r\r"
                    f"{tag} ... connected\r\r"
                    + "Echoes available: FIDO.OTHER FIDO.MORE\r" * 10
                    + "--- AreaFix\r")
            (netmail / f"{number}.msg").write_bytes(message(
                b"AreaFix", b"Demo Sysop", b"AreaFix reply", fts,
                text.encode()))
    while number < messages:
        number += 1
        (netmail / f"{number}.msg").write_bytes(message(
            b"Some User", b"Demo Sysop", b"Hello", b"02 Dec 26  10:00:00",
            b"\x01MSGID: 1:2320/7 12345678\r" + b"A line of netmail.\r" * 40,
            orig=(2320, 7)))
    pathlib.Path(top, "PELMOX.LOG").write_bytes("".join(log).encode())

    return top, env, netmail


def peak_kib(command, cwd, env):
    """One run's peak resident set in KiB, from GNU time: a small parent,
    whose own size the count of its child does not take in, as a child of
    this script, which forked from all it holds, would."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd,
                          env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          text=True)
    return int(done.stderr.strip().splitlines()[-1])


def memory(bin_dir, sizes):
    newest = 1000
    for lines in sizes:
        top, env, _ = installation(bin_dir, 2 * newest, newest,
                                   max(0, lines - newest))
        try:
            zylocon = os.path.join(bin_dir, "zylocon")
            for words in (["requests"], ["requests", "--json"]):
                peaks = [peak_kib([zylocon, *words], top, env)
                         for _ in range(2)]
                print(f"{lines} lines {' '.join(words)} peak "
                      f"{' '.join(str(p) for p in peaks)} KiB")
        finally:
            shutil.rmtree(top)


def strace_counts(bin_dir, top, env):
    """The system calls of one `zylocon requests`, by kind, with strace -c."""
    out = pathlib.Path(top, "strace.out")
    subprocess.run(["strace", "-f", "-c", "-o", str(out),
                    os.path.join(bin_dir, "zylocon"), "requests"], cwd=top,
                   env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    counts = {}
    for line in out.read_text().splitlines():
        words = line.split()
        if len(words) < 5 or not words[0][0].isdigit() or words[-1] == "total":
            continue
        counts[words[-1]] = int(words[3])
    return counts


def syscalls(bin_dir):
    bin_dir = os.path.abspath(bin_dir)
    if shutil.which("strace") is None:
        print("strace is not here")
        return
    counts = {}
    for messages in (2000, 4000):
        top, env, _ = installation(bin_dir, messages, 1000)
        try:
            counts[messages] = strace_counts(bin_dir, top, env)
        finally:
            shutil.rmtree(top)
    kinds = sorted(set(counts[2000]) | set(counts[4000]))
    each = {k: (counts[4000].get(k, 0) - counts[2000].get(k, 0)) / 2000
            for k in kinds}
    shown = " ".join(f"{k} {v:.2f}" for k, v in each.items() if v >= 0.005)
    print(f"calls a message {sum(each.values()):.2f} ({shown})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=str(REPO / "build" / "bin"))
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--log", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--memory")
    parser.add_argument("--syscalls", action="store_true")
    args = parser.parse_args()
    if args.syscalls:
        syscalls(args.bin)
        return
    if args.memory:
        memory(args.bin, [int(n) for n in args.memory.split(",")])
        return

    top, env, netmail = installation(args.bin, args.messages, args.log)
    try:
        names = sorted(os.listdir(netmail), key=lambda n: int(n.split(".")[0]))
        cat = ["cat", os.path.join(top, "PELMOX.LOG"),
               *(os.path.join("c/FD/NETMAIL", n) for n in names)]
        zylocon = [os.path.join(args.bin, "zylocon"), "requests"]
        check = subprocess.run(zylocon, cwd=top, env=env, capture_output=True)
        lines = check.stdout.splitlines()
        assert len(lines) == args.log, (len(lines), check.stderr[:400])
        answered = sum(1 for line in lines if b" answered " in line)
        size = sum((netmail / n).stat().st_size for n in names)
        # Once each, so that both read from the page cache.
        median_ms(cat, top, env, 1)
        ours = median_ms(zylocon, top, env, args.runs)
        base = median_ms(cat, top, env, args.runs)
        print(f"{len(names)} messages ({size / 1e6:.1f} MB), {args.log} log "
              f"lines, {answered} answered; median of {args.runs} runs")
        print(f"cat        {base:8.2f} ms")
        print(f"requests   {ours:8.2f} ms")
        print(f"ratio      {ours / base:8.2f}")
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
