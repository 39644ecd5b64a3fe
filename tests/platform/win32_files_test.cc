// The Win32 side of the platform seam, under Windows or Wine: names and
// paths as a Windows BBS keeps them, locks that another process meets,
// child programs' command lines.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/screen.h"
#include "platform/text_file.h"
#include "platform/win32_internal.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

using testkit::ScriptedDir;

// Files::Write takes unsigned bytes. The vector returned is a temporary that lives until the call
// it is passed to is over, so it can stand directly in the argument list.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A round trip: what QuotedCommandLine joins, CommandLineToArgvW must split into the same words.
// Windows passes a child one string, so the quoting alone keeps the arguments apart.
TEST(Win32CommandLine, EachArgumentComesBackWholeAsTheRunTimeReadsIt) {
  // The first word stands for the program's path, which the parser reads by simpler rules without
  // backslash escapes. The others hold the hard cases: an empty word needs a pair of quotes to
  // exist at all, and a backslash at the end of a quoted word must be doubled, or it would escape
  // the closing quote.
  const std::vector<std::wstring> arguments = {
      L"C:\\Program Files\\ZYLOCON\\pelmox.exe",
      L"+FIDO.GENERAL",
      L"",
      L"two words",
      L"say \"hi\"",
      L"ends in a backslash\\",
      L"C:\\path with\\\\",
      L"back\\\\\"slash",
      L"tab\there",
      L"& | < > ^ %PATH%",
  };
  const std::wstring line = QuotedCommandLine(arguments);
  int count = 0;
  // The array and its strings are one block, given back by a single LocalFree, so the words are
  // copied into back first.
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(nullptr, parsed);
  std::vector<std::wstring> back(parsed, parsed + count);
  ::LocalFree(parsed);
  EXPECT_EQ(arguments, back);
}

TEST(Win32Keys, ConsoleKeysBecomeTheDosKeyCodes) {
  // Windows reports AltGr as right Alt together with left Ctrl. The decoder has to tell that pair
  // from a real Alt or Ctrl chord, or the @ typed with AltGr+Q would be lost.
  constexpr DWORD Alt = LEFT_ALT_PRESSED, Ctrl = LEFT_CTRL_PRESSED,
                  Shift = SHIFT_PRESSED,
                  AltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;
  struct Case {
    WORD key;
    wchar_t ch;
    DWORD state;
    // The bytes a DOS program would read: one for a character, or 0 and then a second code for a
    // key without one, as 0, 72 for the up arrow.
    std::vector<std::uint8_t> codes;
    // What DecodeKeyEvent returns: true for Ctrl+C, which then puts no byte in the queue.
    bool interrupted;
  };
  // Each shift state has its own run of function key codes: plain from F1 = 59, Shift from 84,
  // Ctrl from 94, Alt from 104. So Shift+F2 is 84 + 1 = 85, Ctrl+F10 is 94 + 9 = 103 and Alt+F5 is
  // 104 + 4 = 108.
  const Case cases[] = {
      {'A', L'a', 0, {'a'}, false},
      {VK_RETURN, L'\r', 0, {13}, false},
      {VK_ESCAPE, 0, 0, {27}, false},  // as some consoles give it
      {VK_BACK, 0, 0, {8}, false},
      {VK_UP, 0, 0, {0, 72}, false},
      {VK_DELETE, 0, 0, {0, 83}, false},
      {VK_NEXT, 0, 0, {0, 81}, false},
      {VK_F1, 0, 0, {0, 59}, false},
      {VK_F5, 0, Alt, {0, 108}, false},
      {VK_F2, 0, Shift, {0, 85}, false},
      {VK_F10, 0, Ctrl, {0, 103}, false},
      {'E', L'\u00E9', 0, {0x82}, false},  // é in code page 437
      {'E', L'\u20AC', AltGr, {}, false},  // no code page 437 form
      {'Q', L'@', AltGr, {'@'}, false},
      {'X', L'x', Alt, {}, false},  // an Alt chord is dropped
      {'C', 3, Ctrl, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KEY_EVENT_RECORD event{};
    event.bKeyDown = TRUE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = c.key;
    event.uChar.UnicodeChar = c.ch;
    event.dwControlKeyState = c.state;
    std::deque<std::uint8_t> keys;
    EXPECT_EQ(c.interrupted, DecodeKeyEvent(event, keys));
    EXPECT_EQ(c.codes, std::vector<std::uint8_t>(keys.begin(), keys.end()));
    // The same event is sent again as a release. Even Ctrl+C must not interrupt then, or one press
    // would count twice.
    event.bKeyDown = FALSE;  // a key let go types nothing
    keys.clear();
    EXPECT_FALSE(DecodeKeyEvent(event, keys));
    EXPECT_TRUE(keys.empty());
  }
  // A key held down comes as often as it repeats.
  KEY_EVENT_RECORD held{};
  held.bKeyDown = TRUE;
  held.wRepeatCount = 3;
  held.wVirtualKeyCode = VK_DOWN;
  std::deque<std::uint8_t> keys;
  DecodeKeyEvent(held, keys);
  // The two bytes repeat as a pair; repeating each byte by itself would give codes that no key
  // has.
  EXPECT_EQ((std::vector<std::uint8_t>{0, 80, 0, 80, 0, 80}),
            std::vector<std::uint8_t>(keys.begin(), keys.end()));
}

// Works through three states in turn: no drive map, a map that names C, and a map that leaves out
// the machine's own drive. The same host path is found in the first state and refused in the last.
TEST(Win32Paths, AbsolutePathsAreRealAndTheDriveMapStillWorks) {
  ScriptedDir dir;
  dir.MakeDirectory("dosbox/c/SLBBS");
  dir.Write("dosbox/c/SLBBS/CONFIG.SL2", "mapped");
  dir.Write("real.txt", "real");
  Files& files = dir.env().files;
  std::string host = dir.path();
  // Backslashes throughout, since this string is used both as a DOS path and as the folder in the
  // drive map.
  std::replace(host.begin(), host.end(), '/', '\\');
  // A path of the machine's own drives is the file it names.
  EXPECT_TRUE(files.Exists(host + "\\real.txt"));
  EXPECT_TRUE(files.Exists(host + "\\REAL.TXT"));
  std::int64_t length = 0;
  // A forward slash is accepted between folders too, even mixed with backslashes.
  EXPECT_EQ(IoOk, files.FileLength(host + "/real.txt", length));
  EXPECT_EQ(4, length);
  // A drive of the map is a folder; ".." stays inside it.
  dir.scripted().environment().Set("ZYLOCON_DRIVES",
                                   "C=" + host + "\\dosbox\\c\\");
  EXPECT_TRUE(files.Exists("C:\\SLBBS\\CONFIG.SL2"));
  // Drive letter, slashes and case may all differ from the map and from the names on disk.
  EXPECT_TRUE(files.Exists("c:/slbbs/config.sl2"));
  // At the root of the drive ".." has nowhere to go, so both are dropped and the path means
  // C:\SLBBS\CONFIG.SL2.
  EXPECT_TRUE(files.Exists("C:\\..\\..\\SLBBS\\CONFIG.SL2"));
  // real.txt lies exactly two folders above dosbox\c, so it would be found here if ".." could
  // climb out of the mapped folder.
  EXPECT_FALSE(files.Exists("C:\\..\\..\\real.txt"));
  // With a map given, a drive it does not name is no drive of the BBS's,
  // as on every host: not the machine's own drive of that letter.
  ASSERT_EQ(':', host.at(1));
  // The letter must differ from the drive that holds the test folder; otherwise the map would name
  // that drive, and the refusals below would test nothing.
  const char other = host[0] == 'Q' || host[0] == 'q' ? 'R' : 'Q';
  // The parentheses make the right side a std::string before the char is added; a char plus a bare
  // literal would be pointer arithmetic.
  dir.scripted().environment().Set("ZYLOCON_DRIVES",
                                   other + ("=" + host + "\\dosbox\\c"));
  EXPECT_TRUE(files.Exists(other + std::string(":\\SLBBS\\CONFIG.SL2")));
  EXPECT_FALSE(files.Exists(host + "\\real.txt"));
  // The path is what is missing, not the file: without a mapped drive there is no folder to look
  // in.
  EXPECT_EQ(IoPathNotFound, files.FileLength(host + "\\real.txt", length));
}

TEST(Win32Paths, NamesThatWindowsWouldTakeForSomethingElseAreNoFiles) {
  ScriptedDir dir;
  dir.Write("AREAS.BBS", "areas\r\n");
  Files& files = dir.env().files;
  File file;
  // A stream of a file, or a wild card, is no name of a file here.
  EXPECT_EQ(IoPathNotFound,
            files.Open("AREAS.BBS:hidden", OpenMode::Create, file));
  // Refused instead of being matched, although AREAS.BBS would fit the pattern.
  EXPECT_EQ(IoPathNotFound, files.Open("AREA?.BBS", OpenMode::Read, file));
  // A device's name in a folder is an ordinary name there.
  EXPECT_NE(IoOk, files.Open("CON", OpenMode::Read, file));
  // Windows itself would open NUL for writing and swallow whatever is written, so a file of that
  // name would seem to be kept. Any failure code will do here.
  EXPECT_NE(IoOk, files.Open("NUL", OpenMode::ReadWrite, file));
  // The refused Create above has neither emptied nor changed the file it named.
  EXPECT_EQ("areas\r\n", dir.Read("AREAS.BBS"));
}

TEST(Win32Files, AFolderOpenedToReadGivesItsFilesAsOpenWould) {
  ScriptedDir dir;
  // A folder with a message's name, for the case where the name exists but cannot be read as a
  // file.
  dir.MakeDirectory("NETMAIL/9.msg");
  dir.Write("NETMAIL/1.msg", "one");
  dir.Write("NETMAIL/Two.MSG", "second");
  // One byte more than the limit of 10 passed to ReadFileIn below.
  dir.Write("NETMAIL/3.msg", std::string(11, 'x'));
  Files& files = dir.env().files;
  ReadFolder none;
  EXPECT_EQ(IoPathNotFound, files.OpenFolderToRead("NOWHERE", none));
  ReadFolder folder;
  // The folder is found without regard to case, and the reads below name their files relative to
  // it.
  ASSERT_EQ(IoOk, files.OpenFolderToRead("netmail", folder));
  struct Case {
    std::string name;
    int code;
    std::string bytes;
  };
  const Case cases[] = {
      {"1.msg", IoOk, "one"},        {"two.msg", IoOk, "second"},
      {"3.msg", IoFileTooLarge, ""}, {"9.msg", IoAccessDenied, ""},
      {"7.msg", IoFileNotFound, ""}, {"1.msg:x", IoFileNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out filled, so the cases that fail also show that the old contents are cleared and
    // not left for the caller to take as the file's.
    std::string bytes = "before";
    EXPECT_EQ(c.code, files.ReadFileIn(folder, c.name, 10, bytes));
    EXPECT_EQ(c.bytes, bytes);
  }
}

TEST(Win32Files, ANewVersionKeepsTheSpellingOfTheFileItReplaces) {
  ScriptedDir dir;
  dir.Write("Areas.Bbs", "old\r\n");
  Files& files = dir.env().files;
  Replacement replacement;
  // The new text goes to a file of its own behind replacement.file, and CommitReplace puts it in
  // the old one's place. The name asked for differs in case from the one on disk.
  ASSERT_EQ(IoOk, files.BeginReplace("AREAS.BBS", Links::Follow,
                                     Access::Everyone, replacement));
  ASSERT_EQ(IoOk, files.Write(replacement.file, Bytes("new\r\n")).code);
  ASSERT_EQ(IoOk, files.CommitReplace(replacement));
  // The single entry shows two things: the old spelling has won over AREAS.BBS, and no temporary
  // file is left beside it.
  EXPECT_EQ((std::vector<std::string>{"Areas.Bbs"}), files.FindFiles("", "*"));
  EXPECT_EQ("new\r\n", dir.Read("Areas.Bbs"));
}

TEST(Win32Files, LocksAreMetByOtherHandlesAndUnlockedAsLocked) {
  ScriptedDir dir;
  dir.Write("SUBBOARD.SQX", std::string(64, 'x'));
  Files& files = dir.env().files;
  // Two handles in one process are enough here, as Windows ties a byte-range lock to the handle
  // that took it.
  File a, b;
  ASSERT_EQ(IoOk, files.Open("SUBBOARD.SQX", OpenMode::ReadWrite, a));
  ASSERT_EQ(IoOk, files.Open("SUBBOARD.SQX", OpenMode::ReadWrite, b));
  // Locks bytes 0 to 15. Below, b is refused a read of 4 to 11, a write of 8 to 15 and a lock on 8
  // to 11, but may read 16 to 23, which begins just past the end.
  ASSERT_EQ(IoOk, files.LockRegion(a, 0, 16, true));
  std::vector<std::uint8_t> buffer(8);
  EXPECT_EQ(IoLockViolation, files.ReadAt(b, 4, buffer).code);
  EXPECT_EQ(IoLockViolation, files.WriteAt(b, 8, buffer).code);
  EXPECT_EQ(IoLockViolation, files.LockRegion(b, 8, 4, true));
  EXPECT_EQ(IoOk, files.ReadAt(b, 16, buffer).code);
  // The handle that holds the lock is not stopped by it.
  EXPECT_EQ(IoOk, files.ReadAt(a, 0, buffer).code);
  // A range that holds no lock unlocks as nothing.
  EXPECT_EQ(IoOk, files.LockRegion(b, 40, 4, false));
  // Windows unlocks a range only as it was locked, so offset and length repeat those of the lock.
  EXPECT_EQ(IoOk, files.LockRegion(a, 0, 16, false));
  EXPECT_EQ(IoOk, files.ReadAt(b, 4, buffer).code);
  // Positioned transfers leave the reading position alone.
  ASSERT_EQ(IoOk, files.Seek(a, 2));
  ASSERT_EQ(IoOk, files.ReadAt(a, 30, buffer).code);
  std::vector<std::uint8_t> next(2);
  ASSERT_EQ(IoOk, files.Read(a, next).code);
  EXPECT_EQ(2u, files.Read(a, next).count);
}

// The other node of the test below: run as a process of its own, it locks
// the file's first record, says so, and holds the lock until told to let go.
TEST(Win32LockHolder, DISABLED_HoldsTheFirstRecord) {
  // The folder comes through the environment because the process is started as a test program,
  // whose command line belongs to the test framework.
  const char* folder = std::getenv("ZYLOCON_LOCK_FOLDER");
  ASSERT_NE(nullptr, folder);
  ScriptedEnv scripted(folder, zylocon::TheDosReports());
  Files& files = scripted.env().files;
  File file;
  ASSERT_EQ(IoOk, files.Open("SUBBOARD.SQX", OpenMode::ReadWrite, file));
  ASSERT_EQ(IoOk, files.LockRegion(file, 0, 32, true));
  File mark;
  // Created after the lock is held, never before: the waiting test takes this file's existence as
  // proof of the lock.
  ASSERT_EQ(IoOk, files.Open("HELD", OpenMode::CreateNew, mark));
  files.Close(mark);
  // Waits at most 600 times 50 ms, about 30 seconds, so the process ends by itself if the test
  // that started it dies before writing RELEASE.
  for (int i = 0; i < 600 && !files.Exists("RELEASE"); ++i) ::Sleep(50);
  EXPECT_EQ(IoOk, files.LockRegion(file, 0, 32, false));
}

// Starts this same test program as a second process and talks to it through two marker files: HELD
// says that the lock is taken, RELEASE asks for it to be given up. The steps must stay in this
// order, as the checks in the middle need the lock to be held.
TEST(Win32Files, AnotherProcesssLockIsMetAsDosMeetsIt) {
  ScriptedDir dir;
  dir.Write("SUBBOARD.SQX", std::string(64, 'x'));
  std::wstring self(32768, L'\0');
  // The call returns the length without the closing null, so the resize leaves exactly the path.
  self.resize(::GetModuleFileNameW(nullptr, self.data(),
                                   static_cast<DWORD>(self.size())));
  // The holder is disabled so that an ordinary run passes it by. It takes both options to run it:
  // one to allow disabled tests, one to pick this test alone.
  std::wstring line = QuotedCommandLine(
      {self, L"--gtest_also_run_disabled_tests",
       L"--gtest_filter=Win32LockHolder.DISABLED_HoldsTheFirstRecord"});
  ::SetEnvironmentVariableW(L"ZYLOCON_LOCK_FOLDER", Widen(dir.path()).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, hence line.data() and not a constant string.
  // The null environment lets the child inherit this process's variables, so the folder has to be
  // set before this call.
  ASSERT_TRUE(::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr,
                               FALSE, 0, nullptr, nullptr, &startup, &child));
  ::CloseHandle(child.hThread);
  Files& files = dir.env().files;
  for (int i = 0; i < 600 && !files.Exists("HELD"); ++i) ::Sleep(50);
  // Without the marker nothing is known about the lock, so the test stops here instead of checking
  // a record that may be free.
  ASSERT_TRUE(files.Exists("HELD"));
  File file;
  ASSERT_EQ(IoOk, files.Open("SUBBOARD.SQX", OpenMode::ReadWrite, file));
  std::vector<std::uint8_t> record(32);
  EXPECT_EQ(IoLockViolation, files.ReadAt(file, 0, record).code);
  // Bytes 16 to 47 overlap the locked 0 to 31 by half, which is enough to be refused. The read of
  // 32 to 63 after it touches none of them.
  EXPECT_EQ(IoLockViolation, files.LockRegion(file, 16, 32, true));
  EXPECT_EQ(IoOk, files.ReadAt(file, 32, record).code);
  File mark;
  ASSERT_EQ(IoOk, files.Open("RELEASE", OpenMode::CreateNew, mark));
  files.Close(mark);
  // The child must be gone before its exit code means anything; until then Windows gives the code
  // for a process still running.
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(child.hProcess, 30000));
  // Starts as a failure, so a call that does not fill it in cannot pass for a child that ended
  // well.
  DWORD status = 1;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  // The child is a test run of its own, and 0 says that its own checks passed, the unlocking among
  // them.
  EXPECT_EQ(0u, status);
  EXPECT_EQ(IoOk, files.ReadAt(file, 0, record).code);
  EXPECT_EQ(IoOk, files.LockRegion(file, 0, 32, true));
}

TEST(Win32Files, AScratchFileLeavesNothingOnceClosed) {
  ScriptedDir dir;
  Files& files = dir.env().files;
  {
    // The inner block ends the File's life, and with it the scratch file, before the folder is
    // listed.
    File scratch;
    ASSERT_EQ(IoOk, files.OpenScratch("", scratch));
    ASSERT_EQ(IoOk, files.Write(scratch, Bytes("pages")).code);
  }
  EXPECT_EQ(std::vector<std::string>{}, files.FindFiles("", "*"));
}

TEST(Win32Files, AWorkDirectoryGoesWithoutFollowingALink) {
  ScriptedDir dir;
  Files& files = dir.env().files;
  dir.MakeDirectory("elsewhere/folder");
  dir.Write("elsewhere/folder/keep.txt", "kept");
  dir.Write("elsewhere/victim", "precious\r\n");
  // Links, where this system makes them (Wine answers that it did, and
  // makes none): a folder's and a file's.
  ::CreateSymbolicLinkW(Widen(dir.HostPath("LINKED")).c_str(),
                        Widen(dir.HostPath("elsewhere/folder")).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY);
  // Asks for the link itself instead of trusting the call's result, which can claim success where
  // no link was made. The checks on links are skipped then.
  const bool links =
      ::GetFileAttributesW(Widen(dir.HostPath("LINKED")).c_str()) !=
      INVALID_FILE_ATTRIBUTES;
  if (links) {
    // The link goes and its target stays: removing a work directory must not reach into the folder
    // that a link points to.
    EXPECT_EQ(IoOk, files.RemoveWorkDirectory("linked"));
    EXPECT_FALSE(dir.Exists("LINKED"));
    EXPECT_EQ("kept", dir.Read("elsewhere/folder/keep.txt"));
  }
  // A real one with files and a folder inside: the files go, the inner
  // folder keeps the directory from going.
  dir.MakeDirectory("GENERAL/inner");
  dir.Write("GENERAL/1.MSG", "x");
  if (links) {
    // Asserted this time, since the link made earlier proved that this system can make them.
    ASSERT_TRUE(::CreateSymbolicLinkW(
        Widen(dir.HostPath("GENERAL/2.MSG")).c_str(),
        Widen(dir.HostPath("elsewhere/victim")).c_str(), 0));
  }
  // The call reports failure, yet the files directly inside are already gone. It removes as it
  // goes and does not put anything back.
  EXPECT_EQ(IoAccessDenied, files.RemoveWorkDirectory("GENERAL"));
  EXPECT_FALSE(dir.Exists("GENERAL/1.MSG"));
  EXPECT_FALSE(dir.Exists("GENERAL/2.MSG"));
  // Removing 2.MSG took away the link, not the file behind it.
  EXPECT_EQ("precious\r\n", dir.Read("elsewhere/victim"));
  // With the inner folder out of the way the same call succeeds, and once more after that there is
  // no directory to find.
  std::filesystem::remove(dir.HostPath("GENERAL/inner"));
  EXPECT_EQ(IoOk, files.RemoveWorkDirectory("GENERAL"));
  EXPECT_FALSE(dir.Exists("GENERAL"));
  EXPECT_EQ(IoPathNotFound, files.RemoveWorkDirectory("GENERAL"));
}

TEST(Win32Processes, AProgramRunsWithItsArgumentsAndItsOutputIsOnTheScreen) {
  ScriptedDir dir;
  Win32Environment real;
  // The command interpreter's full path, taken from the real environment: a program that is
  // present on every Windows and can print a line and return a chosen code.
  const std::optional<std::string> comspec = real.Get("COMSPEC");
  ASSERT_TRUE(comspec.has_value());
  // A drive map for the BBS's drives is no way to a Windows program.
  TableEnvironment mapped(dir.path());
  // Sends C: to the test folder. If program paths went through the map, a command interpreter on
  // C: would not be found any more.
  mapped.Set("ZYLOCON_DRIVES", "C=" + dir.path());
  Win32Processes processes(mapped, dir.console(), false);
  EXPECT_EQ("", processes.Refusal(*comspec));
  // (An argument with a blank comes quoted, and cmd's echo shows quotes.)
  EXPECT_EQ(0, processes.Run(*comspec, {"/C", "echo", "from", "the child"}));
  bool shown = false;
  // The row is not fixed, so each one is searched. The text compared is 16 characters: from, a
  // blank, and the child with its two quotes.
  for (int row = 1; row <= ScreenRows; ++row) {
    shown |= dir.console().screen().TextAt(1, row, 16) == "from \"the child\"";
  }
  EXPECT_TRUE(shown) << dir.console().screen().TextAt(1, 1, 80) << "|"
                     << dir.console().screen().TextAt(1, 2, 80);
  EXPECT_EQ(7, processes.Run(*comspec, {"/C", "exit", "7"}));
  EXPECT_EQ("NOSUCH.EXE is not there", processes.Refusal("NOSUCH.EXE"));
  // The result for a program that was not started, as opposed to a code that the program itself
  // returned.
  EXPECT_EQ(-1, processes.Run("./NOSUCH.EXE", {}));
}

TEST(Win32Processes, AProgramEveryoneMayChangeIsNotRun) {
  ScriptedDir dir;
  Win32Environment real;
  const std::optional<std::string> comspec = real.Get("COMSPEC");
  ASSERT_TRUE(comspec.has_value());
  ASSERT_TRUE(::CopyFileW(Widen(*comspec).c_str(),
                          Widen(dir.HostPath("pelmox.exe")).c_str(), TRUE));
  Win32Processes processes(dir.scripted().environment(), dir.console(), false);
  // The copy is accepted and runs as it was made, so the refusal further down can come only from
  // the access list changed in between.
  EXPECT_EQ("", processes.Refusal("./pelmox.exe"));
  EXPECT_EQ(5, processes.Run("./pelmox.exe", {"/C", "exit", "5"}));
  // Everyone given the right to write it.
  PSECURITY_DESCRIPTOR open = nullptr;
  // The text describes a protected list with one entry, which allows (A) full file access (FA) to
  // everyone (WD).
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  // Will point into the descriptor and is no memory of its own, so the descriptor must stay
  // allocated until the list has been set on the file.
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted);
  // A string of its own, because SetNamedSecurityInfoW takes the name as writable text.
  std::wstring path = Widen(dir.HostPath("pelmox.exe"));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            ::SetNamedSecurityInfoW(
                path.data(), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                nullptr, nullptr, dacl, nullptr));
  ::LocalFree(open);
  const std::string refusal = processes.Refusal("./pelmox.exe");
  // The message gives the bare file name first and the reason last. What stands between is left
  // open, as it depends on the test folder.
  EXPECT_TRUE(refusal.starts_with("pelmox.exe is not run: ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(" can be changed by every user")) << refusal;
  // Run makes the same check as Refusal by itself, so a caller that does not ask first is still
  // stopped.
  EXPECT_EQ(-1, processes.Run("./pelmox.exe", {"/C", "exit", "5"}));
}

// The access list of a file as SDDL text.
std::wstring AccessList(const std::string& host) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // The list returned lies inside the descriptor, so freeing the descriptor is enough. A file
  // whose list cannot be read gives an empty string.
  if (::GetNamedSecurityInfoW(Widen(host).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  // The text is copied out before its buffer is freed; a failed conversion leaves the pointer null
  // and gives an empty string too.
  std::wstring result = text != nullptr ? text : L"";
  if (text != nullptr) ::LocalFree(text);
  ::LocalFree(descriptor);
  return result;
}

TEST(Win32Files, AFileOthersMayWriteIsNoneOfThisProgramsOwn) {
  ScriptedDir dir;
  Files& files = dir.env().files;
  File own;
  // Made new with owner-only access, which is what lets OwnFile accept it below.
  ASSERT_EQ(IoOk,
            files.Open("ZYLOCON.LCK", OpenMode::CreateNew, own, Access::Owner));
  EXPECT_TRUE(files.OwnFile(own));
  files.Close(own);
  // Everyone given the right to write it.
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted);
  std::wstring path = Widen(dir.HostPath("ZYLOCON.LCK"));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            ::SetNamedSecurityInfoW(
                path.data(), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                nullptr, nullptr, dacl, nullptr));
  ::LocalFree(open);
  File planted;
  // Opening still succeeds; the open alone does not tell whose file it is, and that is why OwnFile
  // is asked about the handle.
  ASSERT_EQ(IoOk, files.Open("ZYLOCON.LCK", OpenMode::ReadWrite, planted));
  EXPECT_FALSE(files.OwnFile(planted));
}

TEST(Win32Files, OwnerOnlyFilesHaveAnAccessListOfTheirOwn) {
  ScriptedDir dir;
  // Made new, and replaced over a file that everyone could read.
  dir.Write("pelmox.cfg", "old\r\n");
  // Taken before the file is replaced, as the list that an ordinary file gets in this folder.
  const std::wstring ordinary = AccessList(dir.HostPath("pelmox.cfg"));
  // Round 0 makes new.cfg where no file was, and round 1 replaces pelmox.cfg, whose old list must
  // not pass to the new version.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TextWriter file(dir.env(), round == 0 ? "new.cfg" : "pelmox.cfg",
                    WriteMode::Replace, Access::Owner);
    file.WriteLine("secret");
    file.Close();
    const std::wstring list =
        AccessList(dir.HostPath(round == 0 ? "new.cfg" : "pelmox.cfg"));
    EXPECT_NE(ordinary, list);
    // Nobody but the user, the system and the administrators.
    for (const wchar_t* others : {L";;;WD)", L";;;BU)", L";;;AU)"}) {
      EXPECT_EQ(std::wstring::npos, list.find(others)) << Narrow(list);
    }
    // The system account keeps its entry. This also shows that the list was really read, since an
    // empty text would pass the checks above.
    EXPECT_NE(std::wstring::npos, list.find(L";;;SY)")) << Narrow(list);
  }
  EXPECT_EQ("secret\r\n", dir.Read("pelmox.cfg"));
}

}  // namespace
}  // namespace platform
