// Conference management: adding and deleting echomail conferences, keeping
// the tosser's files and the ledger in step with the BBS, the audit and the
// requests. Their dialogues and listings are the screens' (screens/).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/plan.h"
#include "conferences/progress.h"
#include "netmail/netmail.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace conferences {

// The BBS modules the conference jobs work on.
struct BbsModules {
  bbsdata::BbsSystem& bbs;
  bbsdata::SubboardDirectories& directories;
  bbsdata::MessageBase& bases;
  bbsdata::RecordFiles& records;
};

enum class AddResult {
  Done,
  BbsUnreachable,
  NotCreated,
  FilesUnfit,
  Exists,    // another run made a subboard of the name meanwhile
  TagInUse,  // the tag is another conference's or area's now
  Busy,      // another run held the installation for longer than waited
};

// The text files an add or a delete reads: the ledger and the tosser's
// files, from the settings' directories, which it changes, and pelmox.cfg.
std::vector<std::string> ChangedFiles(std::string_view batchDir,
                                      std::string_view areasDir);
// Whether every one of those that is there is a regular file no longer than
// a text file can be (platform::MaxTextFileBytes) that can be opened, as a
// link only through links of the sysop's; a line for each that is not.
// Looked at before anything is changed, so that an operation is not cut off
// half-way by a file it can't read.
[[nodiscard]] bool FilesFit(platform::Env& env,
                            const std::vector<std::string>& paths);
// Whether the home folder (zylocon.cfg's echoHomeDir), in which an add makes the
// conference's *.MSG directory, is there and can be written; a line saying
// why when it is not. Looked at before an add changes anything: the tosser
// would otherwise be left pointing at a directory that was never made.
[[nodiscard]] bool HomeFolderFits(platform::Env& env, std::string_view homeDir);
// Both of an add's or a subscription's: its tosser files fit (FilesFit) and
// its home folder is there to be written (HomeFolderFits).
[[nodiscard]] bool AddFilesFit(platform::Env& env,
                               const settings::EchoSettings& settings);

// The add itself, as the dialogue does it after Yes: under the
// installation lock (`waitSeconds` as InstallLock::Take waits) and with the
// checks made again under it, its plan carried out, each step reported in a
// line: the ledger line, the subboard, the tosser lines, the *.MSG
// directory and the AreaFix request, in that order. BbsUnreachable: the BBS
// can't be opened, nothing was done; NotCreated: the BBS did not make the
// subboard and the ledger line was taken out again; FilesUnfit: a file to
// change can't be, or the home folder is missing or can't be written (see
// HomeFolderFits), and nothing was done; Exists: a subboard of the name is
// there now; TagInUse: the ledger or AREAS.BBS has the tag now (see
// TagAlreadyUsed), and the line saying so was written; Busy: another run
// held the installation too long. Each step is told to `progress`.
AddResult PerformAdd(platform::Env& env, BbsModules& bbs,
                     const settings::EchoSettings& settings,
                     const AddRequest& request, Progress& progress,
                     int waitSeconds = -1);

enum class DeleteResult {
  Done,
  NotDone,  // nothing was changed: the BBS kept the subboard, a file can't
            // be changed, or the subboard is gone meanwhile
  Busy,     // another run held the installation for longer than waited
};

// The delete itself, as the dialogue does it after Yes for a subboard of
// exactly that (upper-case) name: under the installation lock, the
// subboard found again under it, its plan carried out: the subboard and its
// files, the export line, the import group, the *.MSG directory, the ledger
// and area lines, and the request to disconnect. The BBS configuration is
// closed when it begins (the caller's BbsConfigScope ended), and opened again
// under the lock. The message base files are erased only
// when they lie in the conference folder of the settings; elsewhere they
// stay, and a line says so. Without `withSubboard`, what is left of a
// conference whose subboard the BBS no longer has goes. Each step is told
// to `progress`, and its Done once the delete is.
DeleteResult PerformDelete(platform::Env& env, BbsModules& bbs,
                           std::string_view name, Progress& progress,
                           int waitSeconds = -1, bool withSubboard = true);
// The plan such a delete carries out, from the files as they stand, for
// Describe; nullopt, with a line saying why, when a file it changes can't
// be. Needs the BBS configuration loaded; leaves it so.
std::optional<Plan> PlanDeleteNow(platform::Env& env, std::string_view name,
                                  bool withSubboard = true);

enum class BalanceResult { Done, NotDone, Busy };
// The plan that links SUBBOARD.SL2's records anew into a balanced tree of
// the same records, after a line saying the tree's depth now and balanced:
// no steps for a tree no deeper than a balanced one; nullopt, with a line
// saying so, when the tree can't be read.
std::optional<Plan> PlanBalance(platform::Env& env, BbsModules& bbs);
// Carries out that plan under the installation lock and the directory's,
// as one step of the journal, and says the tree's depth after; a plan of
// no steps leaves the tree as it is, and says so.
BalanceResult PerformBalance(platform::Env& env, BbsModules& bbs,
                             const Plan& plan, int waitSeconds = -1);

// Describes a plan as --dry-run shows it, for every operation: what each
// step would append, create, remove, make and send, from the files as they
// stand, changing nothing. Needs the subboard directory loaded for a
// delete.
void Describe(platform::Env& env, BbsModules& bbs, const Plan& plan);

// The conference or area whose tag `tag` is already, in any case: the
// ledger's conference of that tag, else the AREAS.BBS area that holds it
// (named by the last part of its directory, as tosser::AreasFile::OwnerOf
// gives it); nullopt when the tag is free. A file that can't be read whole
// is taken as holding nothing: the add's own check of its files refuses it.
std::optional<std::string> TagOwner(platform::Env& env,
                                    std::string_view areasDir,
                                    std::string_view tag);
// The same for many tags, the ledger and AREAS.BBS read once: what a
// subscription asks of each of its echoes.
class TagOwners {
 public:
  TagOwners(platform::Env& env, std::string_view areasDir);
  std::optional<std::string> Of(std::string_view tag) const;
  // "TAG is already the tag of NAME", or "" for a free tag.
  std::string Used(std::string_view tag) const;

 private:
  tosser::TagLedger ledger_;
  tosser::AreasFile areas_;
};
// "TAG is already the tag of NAME" for a tag TagOwner finds, "" for a free
// one. An add refuses such a tag: the delete of either conference would
// take both area lines and ask AreaFix to drop the echo that the other
// still needs.
std::string TagAlreadyUsed(platform::Env& env, std::string_view areasDir,
                           std::string_view tag);

// The name, as the folder spells it, of a file at the name of one of a new
// subboard's message base files (NAME.HDR, .MSG, .MBR, in any case) in the
// conference folder; "" when there is none. An add refuses such a name
// before its first change, and a subscription leaves its echo out.
std::string MessageBaseFileThere(platform::Env& env, std::string_view folder,
                                 std::string_view name);

// Whether a subboard of that name, in any case ("Chatter" for CHATTER),
// exists and can be opened: true when it does, after the line
// "NAME already Exists cannot create" (the subboard's own spelling) and a
// pause of 2 seconds.
[[nodiscard]] bool SubboardExists(platform::Env& env, BbsModules& bbs,
                                  std::string_view name);

// Whether a name stays inside the directory it is put in: no path
// separator, drive, wild card, quote, redirection, space or control
// character, and not "." or "..". What a delete asks of a subboard's name,
// so that one made by other tools can still go.
bool PathSafeName(std::string_view name);
// Whether a delete takes a conference's name: path-safe and at most 8
// characters, as a subboard's name is.
bool DeletableName(std::string_view name);
// Whether a new conference's name is a DOS file name that keeps the
// tosser's batch lines whole: path-safe, printable ASCII, 1 to 8
// characters, none of + , ; = [ ] %, no - first, at most one dot with 1 to 3
// characters after it, and no DOS device.
bool ValidConferenceName(std::string_view name);
// What a refused name is told, in two lines.
inline constexpr std::string_view ConferenceNameRule[] = {
    "A conference name is up to 8 of A-Z, 0-9 and ! # $ & ' ( ) - @ ^ _ ` { } "
    "~",
    "with at most one dot and 1 to 3 after it, not - first, and no DOS device "
    "name."};
// Whether an echo tag keeps the tosser lines' structure and the AreaFix
// request its meaning: printable ASCII without spaces, no - + or % first.
bool ValidEchoTag(std::string_view tag);
// The conference name an echo gets when it is subscribed to: its tag upper
// cased, the part after its last dot when that has three characters or
// more (else the whole tag), only the characters the name rules take (no
// dots, no tilde, no - first), at most eight of them. A name `taken`, or
// one the rules refuse (a DOS device), gets its end replaced by digits:
// GENERAL1, GENERA12. "" only when every such name is taken.
std::string NameFromTag(std::string_view tag,
                        const std::function<bool(std::string_view)>& taken);
// Whether the add takes a tag: ValidEchoTag, and at most 40 characters (the
// dialogue's field).
bool AcceptedEchoTag(std::string_view tag);
// What a refused tag is told, in two lines.
inline constexpr std::string_view EchoTagRule[] = {
    "An echo tag is up to 40 printable ASCII characters without spaces and",
    "can't start with - + or % (AreaFix would read it as a command)."};

// Where a description comes from, which says how the description rule
// takes it. Callers of the BBS see a subboard's description as it is
// stored, and ESC or BEL there would act on their terminals: a description
// from outside has its control bytes as spaces.
enum class DescriptionFrom {
  Dialogue,     // the add dialogue's field of 40: as typed, control bytes
                // as spaces
  CommandLine,  // control bytes as spaces, trimmed; more than 40 is none
  EchoList,     // control bytes as spaces, trimmed, cut to 40, trimmed again
};
// The description rule: the description a conference is made with, from
// one given as DescriptionFrom says, its first character upper-cased when
// it is a to z (only the first); "" when nothing is left of it or more
// than 40 characters are.
std::string PreparedDescription(std::string_view given, DescriptionFrom from);
// What a refused description is told.
inline constexpr std::string_view DescriptionRule =
    "A description is 1 to 40 characters.";

// What the sysop gave for an add. A field the dialogue has not asked for
// yet is nullopt, and not checked.
struct AddGiven {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> tag = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  DescriptionFrom from = DescriptionFrom::CommandLine;
};
// The rule an add's request breaks, the first in the order they are
// checked.
enum class AddFault { None, Name, Tag, Description };
struct PreparedAdd {
  AddRequest request;
  AddFault fault = AddFault::None;
  // What the fault is told, a line each (ConferenceNameRule, EchoTagRule or
  // DescriptionRule); none without one.
  std::vector<std::string_view> said;
};
// The add's rules, for the command line and the dialogue alike: the name
// and the tag upper-cased, the description by the description rule; then
// the name checked by ValidConferenceName, the tag by AcceptedEchoTag, the
// description for 1 to 40 characters. The request holds the fields given,
// prepared, whatever the fault.
PreparedAdd PrepareAdd(const AddGiven& given);

// --- Subscribing to echoes from the echo lists

// The echoes of the echo lists, merged as tosser::MergeEchoLists merges
// them: the lists named, in that order, or the *.na lists of ZYLOCON's
// directory in the order of their names. A list named that is not there is
// said in a line, and gives nullopt.
std::optional<std::vector<tosser::EchoListEntry>> ReadEchoLists(
    platform::Env& env, const std::vector<std::string>& lists);
// The same for the echoes of `tags` only (in any case): the lists are read
// a line at a time and nothing else of them is kept, so what it costs does
// not grow with the lists.
std::optional<std::vector<tosser::EchoListEntry>> ReadEchoListsOf(
    platform::Env& env, const std::vector<std::string>& lists,
    const std::vector<std::string>& tags);
// The lines of the echo lists that ReadEchoLists reads, in its order, each
// handed to `visit` with its list's name; `bytes` (when given) gets the
// lists' size in all, before the first line. False, with nothing visited,
// when a list named is not there (said in a line).
bool VisitEchoLists(
    platform::Env& env, const std::vector<std::string>& lists,
    const std::function<void(std::string_view list, std::string_view line)>&
        visit,
    std::size_t* bytes = nullptr);
// Why an echo of a list can't be subscribed to, in the add's words
// (EchoTagRule, joined), or "" when the add takes its tag.
std::string EchoRefusal(std::string_view tag);
// An echo list's description as an add takes it: the description rule
// for DescriptionFrom::EchoList.
std::string DescriptionFromList(std::string_view description);

// The names a new conference can't have: the BBS's message subboards and
// the ledger's conferences, in any case, and the names given to the echoes
// of the same subscription.
class TakenNames {
 public:
  // Read from the BBS (when it can be opened) and the ledger.
  static TakenNames Read(platform::Env& env, BbsModules& bbs);
  bool operator()(std::string_view name) const;
  void Take(std::string_view name);

 private:
  std::vector<std::string> names_;  // upper-cased, sorted
};

// What a subscription has for one echo. An optional field is what the
// sysop gave for the echo, nullopt when nothing.
struct EchoGiven {
  std::string tag;             // as given or listed, in any case
  std::string listed = {};     // the echo lists' description, or ""
  std::string carriedBy = {};  // what carries the tag already, or ""
  // For an echo the lists do not describe.
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> name = std::nullopt;
};
// Why a subscription leaves an echo out, the first in the order it is
// checked.
enum class EchoFault {
  None,
  Tag,            // the add's tag rule refuses it
  Carried,        // the tag is carried already: nothing to do
  NoDescription,  // neither the lists nor the sysop describe it
  Name,           // the name given breaks the name rule
  NameTaken,      // the name given is taken
  NoNameLeft,     // every name made from the tag is taken
};
struct PreparedEcho {
  AddRequest request;  // with the rescan left at 0
  EchoFault fault = EchoFault::None;
};
// The subscription's checks of one echo, for the command line and the
// picker alike: its tag upper-cased, AcceptedEchoTag; not carried; its
// description the lists', else the one given, as DescriptionFromList takes
// each; its name the one given (checked by ValidConferenceName and against
// `taken`) or else NameFromTag's. The name is not taken here.
PreparedEcho PrepareSubscription(const EchoGiven& given,
                                 const TakenNames& taken);

struct SubscribeOutcome {
  AddResult result = AddResult::Done;
  std::size_t refused = 0;  // echoes left out, each said in a line
};
// The subscription itself: under the installation lock (taken once for
// all of it), the add's checks made again for each echo under it (one that
// fails them now is said and left out), then one plan, carried out with a
// line for each conference and one for the request. The results as
// PerformAdd's.
SubscribeOutcome PerformSubscribe(platform::Env& env, BbsModules& bbs,
                                  const settings::EchoSettings& settings,
                                  const std::vector<AddRequest>& echoes,
                                  Progress& progress, int waitSeconds = -1);
// The unsubscription: the deletes of the conferences and one request with
// every -TAG, under the installation lock; a conference whose subboard is
// no longer as it was is said and left out.
SubscribeOutcome PerformUnsubscribe(
    platform::Env& env, BbsModules& bbs,
    const std::vector<DeleteRequest>& conferences, Progress& progress,
    int waitSeconds = -1);

// A program of the system's in the current directory.
struct FoundProgram {
  std::string name;                    // the one to run; "" when none is
  std::string refusal;                 // why one that is here is not run
  std::vector<std::string> spellings;  // every name it was found under
  bool present() const { return !spellings.empty(); }
};
// Looks for a program under its names (DOS wild-card patterns), without
// regard to case. It is run only when exactly one file answers to them and,
// with `checkFile`, when others can't change it (Processes::Refusal); else
// `refusal` tells why, in one line that names `label`.
FoundProgram FindProgram(platform::Env& env, std::string_view label,
                         std::initializer_list<std::string_view> names,
                         bool checkFile = true);
// PELMOX: "pelmox" or "pelmox.exe" in the current directory.
FoundProgram FindPelmox(platform::Env& env);
// Starts PELMOX with the request as its one argument and waits for it; when
// PELMOX is there but refused, says why in one line instead.
void RunPelmox(platform::Env& env, std::string_view request);

// The tag of a conference from the ledger, or "NO TAG FOUND".
std::string LookupLedgerTag(platform::Env& env, std::string_view name);

// The installation lock: an exclusive lock on ZYLOCON.LCK in ZYLOCON's
// directory, held by a run for as long as it changes the installation.
inline constexpr std::string_view LockFile = "ZYLOCON.LCK";
class InstallLock {
 public:
  explicit InstallLock(platform::Env& env);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  // Takes the lock, waiting while another run holds it, and says once that
  // it waits: for ever with `waitSeconds` below 0 (Ctrl-Break or a signal
  // ends the wait and the program), else that long, and then false. A lock
  // file that is not ZYLOCON's own ends the program with the run-time I/O
  // error, nothing changed.
  [[nodiscard]] bool Take(int waitSeconds = -1);
  // Take without a time limit, which comes back only with the lock.
  void TakeWhenFree() { static_cast<void>(Take(-1)); }
  void Release();
  bool held() const { return held_; }

 private:
  void OpenLockFile();

  platform::Env& env_;
  platform::File file_;
  bool held_ = false;
};

// The installation's generation: a number ZYLOCON.LCK keeps, moved on under
// the installation lock each time an operation ends (finished, taken back
// or its journal discarded). A journal belongs to the generation it was
// begun at, and only then is it carried on: one copied aside and put back
// later belongs to another.
//
// The generation ZYLOCON.LCK holds, read with the installation lock held;
// nullopt when it holds none (a lock file of the previous version, or one
// made new) or none that can be trusted. A lock file that is not ZYLOCON's
// own ends the program as InstallLock::Take does.
std::optional<std::uint64_t> InstallationGeneration(platform::Env& env);
// Moves the installation on to its next generation, with the installation
// lock held, and returns it: one past the generation held, or, without one,
// a number of its own chance, so that a lock file made again never brings
// an old generation back. Written in place and flushed; a failure ends the
// program with the run-time I/O error on ZYLOCON.LCK.
std::uint64_t AdvanceGeneration(platform::Env& env);
// 64 bits drawn by chance from the host's source of random numbers: an
// operation's id, a lock file's first generation.
std::uint64_t RandomBits();

// ---------------------------------------------------------------------------
// What became of the AreaFix requests PELMOX logged (netmail/netmail.h).

// A request without a reply for longer than this many days is overdue.
inline constexpr int DefaultRequestDays = 7;

// Every logged request with its state, newest first, from PELMOX.LOG and
// the netmail directory pelmox.cfg names; each log line or message that
// can't be read is told in a notice of its own. nullopt when there is no
// log (nothing is known) or, told in a notice, a log that can't be read or
// no pelmox.cfg; then `logged`, when given, tells the first case from the
// others.
std::optional<std::vector<netmail::TrackedRequest>> TrackLoggedRequests(
    platform::Env& env, int days, bool* logged = nullptr);

// Whether the AreaFix message of `requests` is in the netmail directory
// `directory`: a message that holds exactly those request lines and whose
// PELMOX.LOG line names `operation`, or, when no line names it, one that no
// line names at all (a PELMOX that did not log it), is not among `known`
// (when given) and was made at or after `since` (DOS packed). A message
// found has its log line completed, or added when it has none.
bool FindSentRequest(platform::Env& env, std::string_view directory,
                     const std::vector<std::string>& requests,
                     std::string_view operation, std::uint32_t since,
                     const std::vector<std::string>* known);
// Removes what PELMOX runs cut short left in the netmail folder on the way
// to their messages' numbers: the temporary files of the lines of
// PELMOX.LOG marked intended (netmail::RemoveLeftTemporaries), their lines
// marked not sent. Nothing when there is no log or no pelmox.cfg.
void RemoveLeftRequestTemporaries(platform::Env& env);
// Why PELMOX, which ended with `exitCode`, made no message: the end of the
// line "No AreaFix message was made: ...".
std::string WhyNoMessage(platform::Env& env, int exitCode);
// Has PELMOX make the one request (or AreaFix command) `request` under the
// installation lock, apart from any operation: 0 when its message was made,
// 1 when it was not (a line says why), 75 when another run held the
// installation longer than `waitSeconds`.
int MakeRequest(platform::Env& env, const std::string& request,
                int waitSeconds);
// Records in PELMOX.LOG that `requests` of `operation` were not sent, so
// that `zylocon requests` lists them and --resend can send them: PELMOX's
// line for them marked so, or a line of their own. False when the log
// can't take it.
bool LogNotSent(platform::Env& env, const std::vector<std::string>& requests,
                std::string_view operation);

struct RequestsOptions {
  int days = DefaultRequestDays;
  bool json = false;
  std::string resend;  // the request to send again; "" to list them
  int waitSeconds = -1;
};
// `zylocon requests`: a line for each request, newest first (or the same
// as JSON), and 0 when none is overdue, 1 otherwise. With `resend`: the
// newest request of that line, pending or overdue, is made again by
// PELMOX under the installation lock; 0 when it was, 1 when it was not,
// 75 when another run held the installation too long.
int Requests(platform::Env& env, const RequestsOptions& options);

// Asking the uplink's AreaFix what it carries. The echo list its answer
// is kept as, in ZYLOCON's directory, read like every other *.na.
inline constexpr std::string_view UplinkListFile = "UPLINK.NA";
// Whether `question` is one AskUplink knows: list, linked or unlinked.
bool IsUplinkQuestion(std::string_view question);
// `zylocon areafix list|linked|unlinked`: has PELMOX send the uplink's
// AreaFix %LIST, %QUERY or %UNLINKED, under the installation lock, logged
// like any request. 0 when the message was made, 1 when it was not, 75
// when another run held the installation too long.
int AskUplink(platform::Env& env, std::string_view question, int waitSeconds);
// Writes the newest list of areas that answered such a request as
// UPLINK.NA, whole, when it differs from the file there; nothing when no
// list has come. Ends the program with the run-time I/O error when the file
// can't be written.
void KeepUplinkList(platform::Env& env,
                    const std::vector<netmail::TrackedRequest>& tracked);
// The audit's findings from the newest list of what the uplink links (its
// answer to %QUERY, or %LIST's marks): a conference of the ledger whose tag
// it does not list, and an echo it links that no conference carries; a tag
// asked for or dropped since is not judged.
void UplinkFindings(
    const std::vector<netmail::TrackedRequest>& tracked,
    const std::map<std::string, std::string>& ledger,
    const std::function<void(const std::string&, std::string)>& find);

// The audit's findings about requests, by conference name (the ledger's
// `ledger`, name to tag): each overdue request, and a conference whose last
// request was refused. A request no conference's tag names is found under
// "".
void RequestFindings(
    platform::Env& env, const std::map<std::string, std::string>& ledger,
    int days, const std::function<void(const std::string&, std::string)>& find);

// Checks that the BBS, the tosser's files, the *.MSG directories and the
// ledger agree about the conferences made; writes one line per
// disagreement ("NAME: what"), sorted by conference, and returns how many
// it found. Changes nothing.
int Audit(platform::Env& env, BbsModules& bbs,
          int requestDays = DefaultRequestDays);

}  // namespace conferences
