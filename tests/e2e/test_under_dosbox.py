"""What ZYLOCON and PELMOX write, as DOS itself runs and reads it: the
tosser's batch files, AREAS.BBS and the netmail directory of a demo BBS,
under DOSBox (Debian's dosbox) with the demo's drive folder as C:.

The tosser is a stand-in SLMAIL.COM assembled here with nasm (a batch file
in its place would not return to the batch file that called it): each call
appends the current directory, a bar and its command tail to C:\\SLMAIL.LOG.
A DOS program of the tests' own, assembled the same way, walks SUBBOARD.SL2's
tree by its links after `zylocon balance`. Everything on the host side is
done before DOSBox starts, so its file cache
sees the files as they are; it runs headless (SDL's dummy drivers), with a
configuration of its own and no user's, and under a hard time limit.

Skipped, with the reason, only where DOSBox can't start here.
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import fault_injection as fi
import harness
from harness import bbs_variables, make_demo
from terminal import ENTER, ESC, Terminal, wait_for_menu

DOSBOX = shutil.which("dosbox")
NASM = shutil.which("nasm")

# The stand-in tosser: "C:\DIR|TAIL" and CR LF appended to C:\SLMAIL.LOG,
# the log made when it is missing. The 64-byte buffer of the current
# directory lies past the end of the program, in its own segment.
SLMAIL_ASM = r"""
        org 100h
        mov ax, 3D01h           ; open the log for writing
        mov dx, log
        int 21h
        jnc opened
        mov ah, 3Ch             ; or make it
        xor cx, cx
        mov dx, log
        int 21h
        jc done
opened: mov bx, ax
        mov ax, 4202h           ; to its end
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 19h             ; the current drive
        int 21h
        add al, 'A'
        mov [where], al
        mov ah, 47h             ; its current directory, after "C:\"
        xor dl, dl
        mov si, where + 3
        int 21h
        mov di, where
        xor cx, cx
count:  cmp byte [di], 0
        je bar
        inc di
        inc cx
        jmp count
bar:    mov byte [di], '|'
        inc cx
        mov ah, 40h
        mov dx, where
        int 21h
        mov cl, [80h]           ; the command tail, without its CR
        xor ch, ch
        mov ah, 40h
        mov dx, 81h
        int 21h
        mov ah, 40h
        mov cx, 2
        mov dx, crlf
        int 21h
        mov ah, 3Eh
        int 21h
done:   mov ax, 4C00h
        int 21h
log     db 'C:\SLMAIL.LOG', 0
crlf    db 13, 10
where   db '?:\'
"""

# A walk of SUBBOARD.SL2's tree as a DOS program makes it, by the file's own
# links, one record read at a time with the DOS calls: from the header's
# root, left links first, each name (its length byte and up to eight
# characters) and CR LF written to C:\OUT\TREE.TXT in the order met, then
# "DEPTH n" for the nodes on the longest path. Without the depth line, the
# file as far as it got (and exit code 1), when a read fails or the walk
# goes past 4,000 nodes or 4,000 deep (a circle of links).
WALKER_ASM = r"""
        org 100h
        mov ax, 3D00h           ; the directory, for reading
        mov dx, sl2
        int 21h
        jc fail
        mov [inh], ax
        mov ah, 3Ch             ; the listing, made anew
        xor cx, cx
        mov dx, listing
        int 21h
        jc fail
        mov [outh], ax
        mov ah, 3Fh             ; the record file's and the tree's headers
        mov bx, [inh]
        mov cx, 24
        mov dx, hdr
        int 21h
        jc fail
        cmp ax, 24
        jne fail
        cmp word [hdr+2], 512   ; the record must fit its buffer
        ja fail
        mov ax, [hdr+12]        ; the root
        mov [cur], ax
        mov word [depth], 1
down:   cmp word [cur], 0
        je up
        mov bx, [top]
        cmp bx, 4*4000
        jae fail
        mov ax, [cur]
        mov [stk+bx], ax
        mov ax, [depth]
        mov [stk+bx+2], ax
        add word [top], 4
        cmp ax, [deepest]
        jbe shallow
        mov [deepest], ax
shallow:
        mov ax, [cur]
        call readrec
        mov ax, [rec+1]         ; the left link
        mov [cur], ax
        inc word [depth]
        jmp down
up:     cmp word [top], 0
        je finish
        sub word [top], 4
        mov bx, [top]
        mov ax, [stk+bx+2]
        inc ax
        mov [depth], ax
        mov ax, [stk+bx]
        call readrec
        inc word [visits]
        cmp word [visits], 4000
        ja fail
        mov cl, [rec+17]        ; the name
        xor ch, ch
        cmp cx, 8
        jbe named
        mov cx, 8
named:  mov dx, rec+18
        call put
        mov cx, 2
        mov dx, crlf
        call put
        mov ax, [rec+5]         ; the right link
        mov [cur], ax
        jmp down
finish: mov cx, 6
        mov dx, depthis
        call put
        mov ax, [deepest]
        mov di, digits+6
        mov cx, 10
digit:  xor dx, dx
        div cx
        add dl, '0'
        dec di
        mov [di], dl
        test ax, ax
        jnz digit
        mov cx, digits+6
        sub cx, di
        mov dx, di
        call put
        mov cx, 2
        mov dx, crlf
        call put
        mov ah, 3Eh
        mov bx, [outh]
        int 21h
        jc fail
        mov ah, 3Eh
        mov bx, [inh]
        int 21h
        mov ax, 4C00h
        int 21h
fail:   mov ax, 4C01h
        int 21h

; Record AX (from 1) into rec: at the header's data start plus AX - 1
; records of the header's size.
readrec:
        dec ax
        mul word [hdr+2]
        add ax, [hdr+4]
        adc dx, [hdr+6]
        mov cx, dx
        mov dx, ax
        mov ax, 4200h
        mov bx, [inh]
        int 21h
        jc fail
        mov ah, 3Fh
        mov bx, [inh]
        mov cx, [hdr+2]
        mov dx, rec
        int 21h
        jc fail
        cmp ax, [hdr+2]
        jne fail
        ret

; CX bytes from DX to the listing.
put:    mov ah, 40h
        mov bx, [outh]
        int 21h
        jc fail
        ret

sl2     db 'C:\SLBBS\DATA\SUBBOARD.SL2', 0
listing db 'C:\OUT\TREE.TXT', 0
crlf    db 13, 10
depthis db 'DEPTH '
top     dw 0
visits  dw 0
deepest dw 0

section .bss
inh     resw 1
outh    resw 1
cur     resw 1
depth   resw 1
digits  resb 6
hdr     resb 24
rec     resb 512
stk     resb 4*4000
"""

# Sound, MIDI and the sound cards off; as fast as the host allows. The
# [autoexec] section stays empty: the commands come with -c.
DOSBOX_CONF = """\
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[autoexec]
"""

DOSBOX_SECONDS = 30


def dosbox(scratch, drive, commands):
    """Runs DOSBox with the host folder `drive` as C: (the current drive),
    the given commands and then EXIT; its completed process. `scratch` is
    a host folder for its configuration and its home."""
    scratch = pathlib.Path(scratch)
    conf = scratch / "dosbox.conf"
    conf.write_text(DOSBOX_CONF)
    home = scratch / "home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=str(home))
    env.pop("DISPLAY", None)
    argv = [DOSBOX, "-conf", str(conf), "-c", f'MOUNT C "{drive}"', "-c", "C:"]
    for command in commands:
        argv += ["-c", command]
    argv += ["-c", "EXIT"]
    return subprocess.run(argv, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=DOSBOX_SECONDS)


def dosbox_unavailable():
    """Why DOSBox can't start here, or None."""
    if DOSBOX is None:
        return "dosbox is not installed (Debian package dosbox)"
    with tempfile.TemporaryDirectory(prefix="zylocon-dosbox-") as d:
        drive = pathlib.Path(d) / "c"
        drive.mkdir()
        try:
            run = dosbox(d, drive, [r"ECHO started> C:\STARTED.TXT"])
        except subprocess.TimeoutExpired:
            return f"dosbox did not end within {DOSBOX_SECONDS} s"
        if not (drive / "STARTED.TXT").exists():
            said = (run.stdout + run.stderr).decode(errors="replace")
            return (f"dosbox could not start (exit code {run.returncode}): "
                    + " ".join(said.split()[-40:]))
    return None


# The conferences: a name of eight characters with a tag of dots, one that
# is deleted again, and a name with a dot.
ADDED = [("techtalk", "fido.tech.talk", "Tech talk"),
         ("dropme", "drop.me", "Goes again"),
         ("chat.eu", "eu.chat", "Chat in Europe")]
DELETED = "DROPME"
KEPT = [("TECHTALK", "FIDO.TECH.TALK"), ("CHAT.EU", "EU.CHAT")]
UPLINK = "1:2320/100"


def host_path(root, dos_path):
    """The host file a DOS path under C: names, matched without regard to
    case as DOS matches it."""
    path = pathlib.Path(root)
    for part in dos_path.split("\\")[1:]:
        matches = [p for p in path.iterdir() if p.name.upper() == part.upper()]
        if not matches:
            return path / part
        path = matches[0]
    return path


class UnderDosbox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = dosbox_unavailable()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        self.assertIsNotNone(NASM, "nasm is needed (Debian package nasm)")
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-e2e-")
        self.addCleanup(self._dir.cleanup)
        self.root = pathlib.Path(self._dir.name)

    def zylocon(self, cwd, env, *arguments):
        run = harness.zylocon(cwd, *arguments, env=env)
        self.assertEqual(0, run.returncode, (arguments, run.stdout))
        return run

    def add_and_delete(self, cwd, env):
        for name, tag, description in ADDED:
            self.zylocon(cwd, env, "add", name, tag, description)
        self.zylocon(cwd, env, "delete", DELETED)

    def check_under_dos(self, drive, areas, areas_head):
        """Runs both batch files and looks at AREAS.BBS (the DOS path
        `areas`, whose first line is `areas_head`) and the netmail
        directory from DOS, and compares with what they should mean."""
        drive = pathlib.Path(drive)
        source = self.root / "slmail.asm"
        source.write_text(SLMAIL_ASM)
        (drive / "TOOLS").mkdir()
        subprocess.run([NASM, "-f", "bin", "-o", str(drive / "TOOLS/SLMAIL.COM"),
                        str(source)], check=True)
        # A message to import in each conference's work folder, and in the
        # deleted one's, made again: nothing may change into it.
        work = host_path(drive, r"C:\ECHOMAIL")
        (work / DELETED).mkdir()
        for name in [n for n, _ in KEPT] + [DELETED]:
            (work / name / "1.MSG").write_bytes(b"msg")
        (drive / "OUT").mkdir()
        netmail = host_path(drive, r"C:\FD\NETMAIL")
        messages = {p.name: p.stat().st_size for p in netmail.iterdir()}

        run = dosbox(self.root, drive, [
            "SET PATH=C:\\TOOLS;Z:\\",
            "CD\\", r"CALL C:\FD\SLIMPORT.BAT",
            "CD\\", r"CALL C:\FD\SLEXPORT.BAT",
            "CD\\", f"TYPE {areas}> C:\\OUT\\AREAS.TXT",
            r"DIR C:\FD\NETMAIL> C:\OUT\NETMAIL.TXT"])
        # What a failure shows: the batch lines DOS ran, and DOSBox's words.
        said = "".join(
            f"{name}:\n{host_path(drive, name).read_bytes().decode('cp437')}\n"
            for name in (r"C:\FD\SLIMPORT.BAT", r"C:\FD\SLEXPORT.BAT"))
        said += (run.stdout + run.stderr).decode(errors="replace")
        self.assertEqual(0, run.returncode, said)

        log = drive / "SLMAIL.LOG"
        calls = log.read_bytes().decode("cp437") if log.exists() else ""
        self.assertEqual(
            [f"C:\\ECHOMAIL\\{n}| IMPORT {n} -N -K -PC:\\SLBBS" for n, _ in KEPT]
            + [f"C:\\| EXPORT {n} -N -GC:\\ECHOMAIL\\{n}" for n, _ in KEPT] + [""],
            calls.split("\r\n"), said)
        # Each clean-up line ran in its conference's folder.
        for name, _ in KEPT:
            self.assertEqual([], os.listdir(work / name), name)
        self.assertEqual(["1.MSG"], os.listdir(work / DELETED))

        lines = [areas_head] + [f"C:\\ECHOMAIL\\{n} {t} {UPLINK}" for n, t in KEPT]
        self.assertEqual("".join(line + "\r\n" for line in lines),
                         (drive / "OUT/AREAS.TXT").read_bytes().decode("cp437"))

        # Three requests and one to drop, each N.MSG with all its bytes.
        self.assertEqual(["2.msg", "3.msg", "4.msg", "5.msg"],
                         sorted(n.lower() for n in messages))
        listing = (drive / "OUT/NETMAIL.TXT").read_bytes().decode("cp437")
        seen = {f"{m[1]}.{m[2]}": int(m[3].replace(",", ""))
                for m in re.finditer(r"^(\S{1,8}) +(\S{1,3}) +([\d,]+) ",
                                     listing, re.M)}
        self.assertEqual({n.upper(): size for n, size in messages.items()},
                         seen, listing)

    def test_the_demo_bbs(self):
        """Guards: batch files, AREAS.BBS or netmail written by the add and
        delete in a form DOS and its programs do not read."""
        env = make_demo(str(self.root))
        self.add_and_delete(self.root, env)
        self.check_under_dos(self.root / "c", r"C:\ECHOMAIL\SQUISH\AREAS.BBS",
                             "Lighthouse Demo BBS * Springfield, USA !Demo Sysop")

    def test_after_a_first_run_answered_as_the_readme_says(self):
        """Guards: settings made by the first run, answered as the README says,
        that give files DOS does not run or read."""
        # ZYLOCON in its own folder on the drive, C:\ZYLOCON, with its
        # settings made by the first run; the batch files are the demo's.
        make_demo(str(self.root))
        drive = self.root / "c"
        home = drive / "zylocon"
        home.mkdir()
        os.replace(self.root / "pelmox", home / "pelmox")
        env = bbs_variables(self.root)
        with Terminal(cwd=str(home), env=env) as t:
            def answer_at(column, row, text):
                t.wait_until(lambda: t.cursor() == (column, row),
                             what=f"the field at ({column},{row})")
                t.send(text + ENTER)

            t.wait_for("for all the help in beta testing this program.")
            t.send("c")
            t.wait_for("Zylocon.cfg not found!")
            t.wait_until(lambda: t.cursor() == (25, 5), what="the Y/N question")
            t.send("y")
            answer_at(33, 2, "C:\\SLBBS\\SIGS")
            answer_at(33, 6, "BOTH")
            answer_at(33, 11, "C:\\ECHOMAIL\\")
            answer_at(33, 15, "C:\\FD\\")
            answer_at(33, 19, "C:\\ECHOMAIL\\")
            t.wait_for("Please enter your town and State")
            answer_at(1, 3, "Springfield")
            answer_at(1, 5, "Demo Sysop")
            t.wait_for("press enter to continue")
            t.send(ENTER)
            answer_at(46, 22, "C:\\SLBBS")
            answer_at(26, 23, "1")
            answer_at(26, 24, "2320")
            t.wait_until(lambda: "Enter Your NODE number" in t.row(24)
                         and t.cursor() == (26, 24), what="the node question")
            t.send("5" + ENTER)
            answer_at(54, 24, UPLINK)
            t.wait_for("pelmox.cfg not found - Shall I create it?")
            t.wait_until(lambda: t.cursor() == (43, 1), what="the Y/N question")
            t.send("y")
            for n, text in enumerate(["Demo Sysop", "C:\\FD\\NETMAIL", "AreaFix",
                                      "sekrit", "1", "2320", "100", "1",
                                      "2320", "5"]):
                answer_at(2, 2 * n + 2, text)
            wait_for_menu(t)
            t.send(ESC)
            self.assertEqual(0, t.wait_exit())
        self.add_and_delete(home, env)
        self.check_under_dos(drive, r"C:\ECHOMAIL\AREAS.BBS",
                             "Lighthouse Demo BBS * Springfield !Demo Sysop")


    def test_a_balanced_tree_walked_by_a_dos_program(self):
        # Names added in sorted order make a chain of the tree; after
        # zylocon balance a DOS program that follows the file's links, as
        # the BBS's own look-ups do, meets every subboard once, in order,
        # on paths no longer than a balanced tree's.
        make_demo(str(self.root))
        harness.add_conferences(self.root, [
            (f"sorted{i:02}", f"fido.sorted{i:02}", f"Sorted {i}")
            for i in range(12)])
        drive = self.root / "c"
        sl2 = host_path(drive, r"C:\SLBBS\DATA\SUBBOARD.SL2")
        entries, problems = fi.subboards(sl2.read_bytes())
        self.assertEqual([], problems)
        names = [name.decode("cp437") for _, name in entries]
        self.assertEqual(16, len(names))
        self.zylocon(self.root, bbs_variables(self.root), "balance")

        source = self.root / "walksl2.asm"
        source.write_text(WALKER_ASM)
        (drive / "TOOLS").mkdir()
        subprocess.run([NASM, "-f", "bin", "-o",
                        str(drive / "TOOLS/WALKSL2.COM"), str(source)],
                       check=True)
        (drive / "OUT").mkdir()
        run = dosbox(self.root, drive, [r"C:\TOOLS\WALKSL2.COM"])
        said = (run.stdout + run.stderr).decode(errors="replace")
        self.assertEqual(0, run.returncode, said)
        # The depth line comes only after a walk that met no failure.
        listing = (drive / "OUT/TREE.TXT").read_bytes().decode("cp437")
        lines = listing.split("\r\n")
        # 16 subboards: a balanced tree of them is 5 deep.
        self.assertEqual(names + ["DEPTH 5", ""], lines, listing)

if __name__ == "__main__":
    unittest.main(verbosity=2)
