"""A real AreaFix robot as the uplink: crashmail's AreaFix at 1:2320/100 and
our own crashmail at 1:2320/5, set up from examples/crashmail/, with the
packets carried between them by the test. Each case starts from a fresh
demo, makes its requests with zylocon, runs the mail once and checks the
uplink's own area list, `zylocon requests` (and --json) and `zylocon
audit`."""

import datetime
import json
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import Bbs

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples/crashmail"
NETMAIL = "c/FD/NETMAIL"
OURS = "1:2320/5.0"
# The uplink's areas as the echo list a sysop would have of them.
HUB_LIST = (b"FIDO.GENERAL     General chat\r\n"
            b"FIDO.TECH        Technical talk\r\n"
            b"FIDO.TRADE       Buy and sell\r\n"
            b"FIDO.SYSOPS      Sysops only\r\n"
            b"FIDO.FLAME       Flames\r\n")


class Uplink:
    """The two crashmails: the hub (its AreaFix our uplink) and our node,
    tossing into the demo's netmail folder."""

    def __init__(self, test, bbs, hub_sysop=None, max_lines=None):
        self.test = test
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="areafix-"))
        test.addCleanup(shutil.rmtree, self.work, True)
        for side in ["hub", "node"]:
            text = (EXAMPLES / f"{side}.prefs").read_text()
            text = text.replace("/srv/fido/bbs", str(bbs.root))
            text = text.replace("/srv/fido", str(self.work))
            if side == "hub" and hub_sysop:
                text = re.sub(r'^SYSOP ".*"$', f'SYSOP "{hub_sysop}"', text,
                              flags=re.M)
            if side == "hub" and max_lines:
                text = re.sub(r"^AREAFIXMAXLINES \d+$",
                              f"AREAFIXMAXLINES {max_lines}", text, flags=re.M)
            for folder in re.findall(r'^(?:INBOUND|OUTBOUND|TEMPDIR|'
                                     r'CREATEPKTDIR|PACKETDIR) "(.*)"$',
                                     text, re.M) + \
                    re.findall(r' MSG "(.*)"$', text, re.M):
                pathlib.Path(folder).mkdir(parents=True, exist_ok=True)
            (self.work / side / "crashmail.prefs").write_text(text)

    def crashmail(self, side, command):
        run = subprocess.run(
            ["crashmail", "SETTINGS", str(self.work / side / "crashmail.prefs"),
             command], capture_output=True, timeout=60)
        self.test.assertEqual(0, run.returncode, run.stdout + run.stderr)
        return run.stdout.decode(errors="replace")

    def carry(self, source, target):
        """Moves the packets one side made into the other's inbound."""
        moved = 0
        for folder in ["pkt", "out"]:
            for packet in (self.work / source / folder).rglob("*.pkt"):
                packet.rename(self.work / target / "in" / packet.name)
                moved += 1
        return moved

    def mail_run(self, lost=False):
        """Our tosser packs the netmail folder, the hub tosses it (its
        AreaFix answers), packs its answers, and ours tosses them; or the
        packet is lost on the way."""
        self.crashmail("node", "SCAN")
        if lost:
            for packet in (self.work / "node").rglob("*.pkt"):
                packet.unlink()
            return
        self.test.assertEqual(1, self.carry("node", "hub"))
        self.crashmail("hub", "TOSS")
        self.crashmail("hub", "SCAN")
        self.carry("hub", "node")
        self.crashmail("node", "TOSS")

    def linked(self):
        """The areas the hub's own configuration sends to our node."""
        linked, area = [], None
        for line in (self.work / "hub/crashmail.prefs").read_text() \
                .splitlines():
            found = re.match(r'^AREA "([^"]*)"', line)
            if found:
                area = found.group(1)
            elif line.startswith("EXPORT ") and area and \
                    OURS in line.split()[1:]:
                linked.append(area)
        return sorted(linked)


class RealRobot(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("crashmail"),
                             "crashmail is needed (Debian package crashmail)")
        self.maxDiff = None
        self.bbs = Bbs(test=self, prefix="zylocon-robot-")
        self.root = self.bbs.root
        (self.root / "hub.na").write_bytes(HUB_LIST)

    def uplink(self, **options):
        return Uplink(self, self.bbs, **options)

    def run_ok(self, *arguments):
        run = self.bbs.zylocon(*arguments)
        self.assertEqual(0, run.returncode, run.stdout)
        return run

    def requests(self):
        """`zylocon requests`: its exit code and lines, and --json's."""
        run = self.bbs.zylocon("requests")
        lines = run.stdout.decode("cp437").splitlines()
        entries = json.loads(self.bbs.zylocon("requests", "--json").stdout)
        # The time each was made is the run's own.
        return run.returncode, [line[20:] for line in lines], entries

    def audit(self):
        run = self.bbs.zylocon("audit")
        lines = run.stdout.decode("cp437").splitlines()
        return run.returncode, [re.sub(r" of [-\d: ]+ \(", " (", line)
                                for line in lines]

    def age_log(self, days):
        """PELMOX.LOG as it would stand `days` days later."""
        def earlier(match):
            when = datetime.datetime.strptime(match.group(0).decode(),
                                              "%Y-%m-%d %H:%M:%S")
            return (when - datetime.timedelta(days=days)).strftime(
                "%Y-%m-%d %H:%M:%S").encode()
        log = self.root / "PELMOX.LOG"
        # After the line's mark, when it has one.
        log.write_bytes(re.sub(rb"(?<=^[ !x])\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
                               rb"|^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d",
                               earlier, log.read_bytes(), flags=re.M))

    def test_connect_with_the_robot_signing_either_way(self):
        """Guards: a connect whose answer is not read as answered when the
        hub's robot signs with its sysop's name or as the robot itself."""
        # A hub's robot signs with its sysop's name; one may sign as the
        # robot itself.
        for hub_sysop in [None, "AreaFix"]:
            with self.subTest(hub_sysop=hub_sysop):
                self.setUp()
                uplink = self.uplink(hub_sysop=hub_sysop)
                self.run_ok("add", "general", "fido.general", "chat")
                code, lines, entries = self.requests()
                self.assertEqual(
                    (0, ["pending 2.msg FIDO.GENERAL | waiting 0 days"]),
                    (code, lines))
                uplink.mail_run()
                self.assertEqual(["FIDO.GENERAL", "FIDO.LINKED"],
                                 uplink.linked())
                code, lines, entries = self.requests()
                self.assertEqual(
                    (0, ["answered 2.msg FIDO.GENERAL | reply 3.msg: "
                         "FIDO.GENERAL                   Attached"]),
                    (code, lines))
                [entry] = entries
                self.assertEqual(("answered", ["3.msg"], [], [], False),
                                 (entry["state"], entry["reply"]["files"],
                                  entry["reply"]["refused"],
                                  entry["reply"]["waiting"],
                                  entry["reply"]["wrong_password"]))
                self.assertEqual((0, []), self.audit())

    def test_refusals_of_the_robot(self):
        """Guards: a refusal of the robot (an unknown tag, a forbidden group, a
        banned area) read as a connect, or not named by the audit under its
        conference."""
        # An unknown tag, a group we may not read, a banned area: each
        # refused in the robot's words, the uplink's list unchanged, and
        # the audit names the refusal under the conference.
        for name, tag, says in [
                ("nope", "FIDO.NOPE", "Unknown area"),
                ("sysops", "FIDO.SYSOPS", "You don't have access to that area"),
                ("flame", "FIDO.FLAME", "You have been banned from that area")]:
            with self.subTest(tag=tag):
                self.setUp()
                uplink = self.uplink()
                self.run_ok("add", name, tag, "x")
                uplink.mail_run()
                self.assertEqual(["FIDO.LINKED"], uplink.linked())
                line = f"{tag:<30} {says}"
                code, lines, entries = self.requests()
                self.assertEqual(
                    (0, [f"answered 2.msg {tag} | reply 3.msg, refused {tag}: "
                         f"{line}"]), (code, lines))
                self.assertEqual([tag], entries[0]["reply"]["refused"])
                self.assertEqual(
                    (1, [f"{name.upper()}: AreaFix refused the request {tag} "
                         f"(2.msg) in 3.msg: {line}"]), self.audit())

    def test_a_wrong_password(self):
        """Guards: an answer to a wrong password not told as such by the
        requests, or not named by the audit as AreaFix's refusal."""
        uplink = self.uplink()
        settings = self.root / "pelmox.cfg"
        settings.write_bytes(settings.read_bytes().replace(b"\r\ndemopass\r\n",
                                                           b"\r\nguess\r\n"))
        self.run_ok("add", "general", "fido.general", "chat")
        uplink.mail_run()
        self.assertEqual(["FIDO.LINKED"], uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 2.msg FIDO.GENERAL | reply 3.msg, wrong password: "
                 "Sorry, wrong password."]), (code, lines))
        self.assertTrue(entries[0]["reply"]["wrong_password"])
        self.assertEqual(
            (1, ["GENERAL: AreaFix refused the request FIDO.GENERAL (2.msg) "
                 "in 3.msg: Sorry, wrong password."]), self.audit())

    def test_a_connect_then_a_drop(self):
        """Guards: a drop after a connect that the uplink does not get, or
        whose answer is matched to the connect's request."""
        uplink = self.uplink()
        self.run_ok("add", "general", "fido.general", "chat")
        uplink.mail_run()
        self.assertEqual(["FIDO.GENERAL", "FIDO.LINKED"], uplink.linked())
        self.run_ok("delete", "general")
        uplink.mail_run()
        self.assertEqual(["FIDO.LINKED"], uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 4.msg -FIDO.GENERAL | reply 5.msg: "
                 "-FIDO.GENERAL                  Detached",
                 "answered 2.msg FIDO.GENERAL | reply 3.msg: "
                 "FIDO.GENERAL                   Attached"]), (code, lines))
        self.assertEqual((0, []), self.audit())

    def test_three_echoes_in_one_message(self):
        """Guards: a subscription's requests that go in more than one message,
        or whose answer is not matched line by line."""
        uplink = self.uplink()
        self.run_ok("subscribe", "FIDO.GENERAL", "FIDO.TECH", "FIDO.TRADE",
                    "--list", "hub.na")
        uplink.mail_run()
        self.assertEqual(["FIDO.GENERAL", "FIDO.LINKED", "FIDO.TECH",
                          "FIDO.TRADE"], uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            # Made middle name first, so asked for in that order.
            (0, ["answered 2.msg FIDO.TECH FIDO.GENERAL FIDO.TRADE | reply "
                 "3.msg: FIDO.TECH                      Attached | "
                 "FIDO.GENERAL                   Attached | "
                 "FIDO.TRADE                     Attached"]), (code, lines))
        self.assertEqual((0, []), self.audit())

    def test_an_answer_in_parts(self):
        """Guards: an answer split over several messages whose parts are not
        put together, or matched to the wrong request."""
        # A line limit of 3: each answer line in a part of its own, the
        # refusal in the third, the tear line's answer alone in the last.
        # (ZSYSOPS sorts last, so its echo is asked for last: a subscription
        # makes its conferences middle name first.)
        uplink = self.uplink(max_lines=3)
        self.run_ok("subscribe", "FIDO.GENERAL", "FIDO.TECH", "FIDO.SYSOPS",
                    "--name", "FIDO.SYSOPS=ZSYSOPS", "--list", "hub.na")
        uplink.mail_run()
        self.assertEqual(["FIDO.GENERAL", "FIDO.LINKED", "FIDO.TECH"],
                         uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 2.msg FIDO.TECH FIDO.GENERAL FIDO.SYSOPS | reply "
                 "3.msg+4.msg+5.msg+6.msg, refused FIDO.SYSOPS: "
                 "FIDO.TECH                      Attached | "
                 "FIDO.GENERAL                   Attached | "
                 "FIDO.SYSOPS                    You don't have access to "
                 "that area"]), (code, lines))
        self.assertEqual(["3.msg", "4.msg", "5.msg", "6.msg"],
                         entries[0]["reply"]["files"])
        code, lines = self.audit()
        self.assertEqual(1, code)
        self.assertEqual(["ZSYSOPS: AreaFix refused the request FIDO.SYSOPS "
                          "(2.msg) in 3.msg: FIDO.SYSOPS                    "
                          "You don't have access to that area"], lines)

    def test_an_add_and_a_delete_of_one_tag_in_one_mail_run(self):
        """Guards: a connect and a drop of one tag handled by one mail run
        whose answers are matched to the wrong request."""
        uplink = self.uplink()
        self.run_ok("add", "general", "fido.general", "chat")
        self.run_ok("delete", "general")
        uplink.mail_run()
        self.assertEqual(["FIDO.LINKED"], uplink.linked())
        code, lines, entries = self.requests()
        # Each answered by its own line, whichever answer came first.
        self.assertEqual(0, code)
        self.assertRegex(lines[0], r"^answered 3\.msg -FIDO\.GENERAL \| reply "
                         r"\d\.msg: -FIDO\.GENERAL +Detached$")
        self.assertRegex(lines[1], r"^answered 2\.msg FIDO\.GENERAL \| reply "
                         r"\d\.msg: FIDO\.GENERAL +Attached$")
        self.assertEqual((0, []), self.audit())

    def test_an_overdue_request_sent_again_and_answered(self):
        """Guards: a lost request not shown as overdue, or not answered once it
        is sent again."""
        uplink = self.uplink()
        self.run_ok("add", "general", "fido.general", "chat")
        uplink.mail_run(lost=True)
        self.age_log(8)
        code, lines, entries = self.requests()
        self.assertEqual(
            (1, ["overdue 2.msg FIDO.GENERAL | waiting 8 days"]), (code, lines))
        self.assertEqual(1, self.audit()[0])
        self.run_ok("requests", "--resend", "FIDO.GENERAL")
        uplink.mail_run()
        self.assertEqual(["FIDO.GENERAL", "FIDO.LINKED"], uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 3.msg FIDO.GENERAL | reply 4.msg: "
                 "FIDO.GENERAL                   Attached",
                 "overdue 2.msg FIDO.GENERAL | waiting 8 days, sent again"]),
            (code, lines))
        self.assertEqual((0, []), self.audit())


    def test_a_list_of_areas_answers_no_request_of_a_tag(self):
        """Guards: the area list sent for %LIST taken as the answer to a lost
        connect of an echo it names."""
        # The add's request is lost; the list the robot sends for %LIST
        # names the echo, and still answers only the %LIST.
        uplink = self.uplink()
        self.run_ok("add", "general", "fido.general", "chat")
        uplink.mail_run(lost=True)
        run = harness.pelmox(self.root, "%LIST", env=self.bbs.variables)
        self.assertEqual(0, run.returncode, run.stdout)
        uplink.mail_run()
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 3.msg %LIST | reply 4.msg+5.msg: %LIST"
                 "                          Sending list of all areas",
                 "pending 2.msg FIDO.GENERAL | waiting 0 days"]),
            (code, lines))
        self.assertIn(b"FIDO.GENERAL",
                      (self.root / NETMAIL / "5.msg").read_bytes())

    def test_the_uplinks_lists_become_uplink_na_and_a_subscription(self):
        """Guards: wrong areafix arguments that send a message, or the uplink's
        lists not made into UPLINK.NA that a subscription can use."""
        (self.root / "hub.na").unlink()
        uplink = self.uplink()
        for arguments in [("areafix",), ("areafix", "all"),
                          ("areafix", "list", "linked")]:
            self.assertEqual(64, self.bbs.zylocon(*arguments).returncode)
        self.assertEqual([], list((self.root / NETMAIL).iterdir()))
        run = self.run_ok("areafix", "list")
        self.assertIn(b"The uplink's AreaFix is asked %LIST", run.stdout)
        self.assertFalse((self.root / "UPLINK.NA").exists())
        uplink.mail_run()
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 2.msg %LIST | reply 3.msg+4.msg: %LIST"
                 "                          Sending list of all areas"]),
            (code, lines))
        # The robot's columns: tag and description, the group we may not
        # read left out as the robot leaves it out.
        self.assertEqual(
            b"FIDO.FLAME                    Flames\r\n"
            b"FIDO.GENERAL                  General chat\r\n"
            b"FIDO.LINKED                   Linked already\r\n"
            b"FIDO.TECH                     Technical talk\r\n"
            b"FIDO.TRADE                    Buy and sell\r\n",
            (self.root / "UPLINK.NA").read_bytes())

        # A subscription from it, like from any other list.
        run = self.run_ok("subscribe", "FIDO.TECH")
        self.assertIn(b"Made TECH for FIDO.TECH", run.stdout)
        # The description from the robot's column.
        self.assertEqual(b"\x0eTechnical talk",
                         (self.root / "c/SLBBS/SIGS/TECH.HDR")
                         .read_bytes()[18:33])
        uplink.mail_run()
        self.assertEqual(["FIDO.LINKED", "FIDO.TECH"], uplink.linked())
        # A conference of an echo the uplink refused.
        self.run_ok("add", "flame", "fido.flame", "x")
        uplink.mail_run()

        # What is linked now: the list replaced whole.
        self.run_ok("areafix", "linked")
        uplink.mail_run()
        code, lines, entries = self.requests()
        self.assertEqual(0, code)
        self.assertTrue(lines[0].startswith("answered "), lines)
        self.assertIn(" %QUERY | reply ", lines[0])
        self.assertEqual(
            b"FIDO.LINKED                   Linked already\r\n"
            b"FIDO.TECH                     Technical talk\r\n",
            (self.root / "UPLINK.NA").read_bytes())
        # The audit compares it with the conferences here: an echo linked
        # that no conference carries, a conference not linked.
        self.assertEqual(
            (1, ["*: the uplink links FIDO.LINKED (its %QUERY answer 11.msg), "
                 "and no conference here carries it",
                 "FLAME: the uplink's %QUERY answer 11.msg does not list "
                 "FIDO.FLAME as linked",
                 "FLAME: AreaFix refused the request FIDO.FLAME (7.msg) in "
                 "8.msg: FIDO.FLAME                     You have been banned "
                 "from that area"]), self.audit())

    def test_a_subscription_asking_for_the_last_messages(self):
        """Guards: a --rescan taken that is not a count of messages, or the
        TAG,R=N requests not sent and answered as the uplink's robot reads
        them."""
        uplink = self.uplink()
        for arguments in [("subscribe", "FIDO.TECH", "--rescan", "0"),
                          ("subscribe", "FIDO.TECH", "--rescan", "x"),
                          ("add", "tech", "fido.tech", "x", "--rescan", "5")]:
            self.assertEqual(64, self.bbs.zylocon(*arguments).returncode)
        self.run_ok("subscribe", "--rescan", "5", "FIDO.TECH", "FIDO.TRADE",
                    "--list", "hub.na")
        self.assertIn(b" FIDO.TECH,R=5 FIDO.TRADE,R=5\r\n",
                      (self.root / "PELMOX.LOG").read_bytes())
        uplink.mail_run()
        self.assertEqual(["FIDO.LINKED", "FIDO.TECH", "FIDO.TRADE"],
                         uplink.linked())
        code, lines, entries = self.requests()
        self.assertEqual(
            (0, ["answered 2.msg FIDO.TECH,R=5 FIDO.TRADE,R=5 | reply 3.msg: "
                 "FIDO.TECH,R=5                  Attached | "
                 "FIDO.TRADE,R=5                 Attached"]), (code, lines))
        self.assertEqual((0, []), self.audit())

if __name__ == "__main__":
    unittest.main(verbosity=2)
