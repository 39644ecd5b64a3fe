"""Runs a program on this terminal and reports whether it gave the terminal
back in the modes it found it in.

    /usr/bin/python3 tty_check.py PROGRAM [ARGUMENTS...]

Prints "PID=<pid>" of the program before the program starts, then, once it
has ended, "TERMINAL RESTORED" or "TERMINAL CHANGED" (with the fields that
differ), and exits with the program's exit code (128 + N for signal N).
"""

import os
import signal
import sys
import termios

FIELDS = ["iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed", "cc"]


def main(argv):
    before = termios.tcgetattr(0)
    # The program waits for the go-ahead, so that the PID line is out before
    # the program writes anything and can't land in the middle of its screen.
    go_read, go_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(go_write)
        os.read(go_read, 1)
        os.close(go_read)
        try:
            os.execvp(argv[1], argv[1:])
        finally:
            os._exit(127)
    os.close(go_read)
    # Keys meant for the program are not the wrapper's business.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGQUIT, signal.SIG_IGN)
    print(f"PID={pid}", flush=True)
    os.write(go_write, b"go")
    os.close(go_write)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    after = termios.tcgetattr(0)
    changed = [name for name, a, b in zip(FIELDS, before, after) if a != b]
    if changed:
        print("TERMINAL CHANGED: " + " ".join(changed), flush=True)
    else:
        print("TERMINAL RESTORED", flush=True)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
