// Conference changes as plans: the list of the changes of an add or a
// delete, computed before the first of them from the rules the dialogues
// follow, written to the intent journal, carried out step by step, and
// finished by the next run when a run is cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bbsdata/change_images.h"
#include "platform/environment.h"
#include "settings/settings.h"
#include "tosser/tosser.h"

namespace conferences {

// The kinds of step, one for each struct of namespace step below, in
// their order; the journal records a step by its kind's name.
enum class StepKind : int {
  AppendLines,
  RemoveExportLines,
  RemoveImportGroup,
  RemoveLedgerLine,
  RemoveAreaLine,
  CreateSubboard,
  DeleteSubboard,
  MakeDirectory,
  RemoveDirectory,
  Request,
  Requests,
  BalanceTree,
};

// What a step found and did, as the journal records it of a step done.
enum class StepResult : int {
  None,        // not done (yet)
  Present,     // an append found its lines there already
  Appended,    // an append wrote its lines (or found its own from before)
  Absent,      // nothing there to remove, or no subboard left to delete
  Removed,     // a removal took its lines or its directory out
  NotRemoved,  // the directory could not be removed
  Made,        // the subboard or the directory was made
  NotMade,     // the directory could not be made
  Deleted,     // the subboard was deleted
  Balanced,    // the tree was linked anew
  Skipped,     // the conference's own *.MSG directory: nothing to do here
  NoRequest,   // a subscription's request step with nothing to ask
  Refused,     // PELMOX would not run; a subscription's refused subboard
  NoPelmox,    // no PELMOX to run
  Found,       // the request's message was made by a run cut short
  Sent,        // the request went to AreaFix
  NotSent,     // PELMOX ran and made no message
  // Done, by a result this version has no name for.
  Unknown,
};
// A result's name in the journal, and the result of a name: None for "",
// Unknown for a name of no result.
std::string_view NameOf(StepResult result);
StepResult ResultNamed(std::string_view name);

// One change, a struct for each kind of step, its fields named as the
// journal records them. Every step is idempotent: carried out a second time
// it changes nothing, so a step cut short is simply carried out again.
namespace step {
// To `file`: `lines`, unless the file holds them already.
struct AppendLines {
  std::string file{};
  std::vector<std::string> lines{};
  bool operator==(const AppendLines&) const = default;
};
// From SLEXPORT.BAT `file`: the export lines of `name`.
struct RemoveExportLines {
  std::string file{};
  std::string name{};
  bool operator==(const RemoveExportLines&) const = default;
};
// From SLIMPORT.BAT `file`: the import groups of `name`, known by the three
// settings in `lines` (importCdPrefix, importCommand and importCleanup), so
// that a run that finishes the delete takes the same lines.
struct RemoveImportGroup {
  std::string file{};
  std::string name{};
  std::vector<std::string> lines{};
  bool operator==(const RemoveImportGroup&) const = default;
};
// From tags.dat `file`: every line equal to `text`, the ledger line of
// `name` ("" when the ledger had none).
struct RemoveLedgerLine {
  std::string file{};
  std::string name{};
  std::string text{};
  bool operator==(const RemoveLedgerLine&) const = default;
};
// From AREAS.BBS `file`: the area lines of `name`, known by the ledger tag
// in `lines` (when it has one) or by the echo home directory `folder` in
// their first field (the conference's own *.MSG directory).
struct RemoveAreaLine {
  std::string file{};
  std::string name{};
  std::string folder{};
  std::vector<std::string> lines{};
  bool operator==(const RemoveAreaLine&) const = default;
};
// The subboard `name` with its message base files in `folder`, described
// by `text`, with the address and posting mode.
struct CreateSubboard {
  std::string name{};
  std::string folder{};
  std::string text{};
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::string postingMode{};
  bool operator==(const CreateSubboard&) const = default;
};
// The subboard `name`; its message base files are erased only when they
// lie in `folder`.
struct DeleteSubboard {
  std::string name{};
  std::string folder{};
  bool operator==(const DeleteSubboard&) const = default;
};
// `folder`.
struct MakeDirectory {
  std::string folder{};
  bool operator==(const MakeDirectory&) const = default;
};
// `folder`, emptied first.
struct RemoveDirectory {
  std::string folder{};
  bool operator==(const RemoveDirectory&) const = default;
};
// `text`: the request AreaFix gets through PELMOX.
struct Request {
  std::string text{};
  bool operator==(const Request&) const = default;
};
// A subscription's one request: `lines` holds one request for each of its
// conferences, in the plan's order ("" for one that asks for nothing);
// those of the conferences the BBS made (or deleted) go to AreaFix in one
// message, through PELMOX --requests.
struct Requests {
  std::vector<std::string> lines{};
  bool operator==(const Requests&) const = default;
};
// SUBBOARD.SL2's tree linked anew into a balanced tree of its records.
struct BalanceTree {
  bool operator==(const BalanceTree&) const = default;
};
}  // namespace step

using Step = std::variant<
    step::AppendLines, step::RemoveExportLines, step::RemoveImportGroup,
    step::RemoveLedgerLine, step::RemoveAreaLine, step::CreateSubboard,
    step::DeleteSubboard, step::MakeDirectory, step::RemoveDirectory,
    step::Request, step::Requests, step::BalanceTree>;
static_assert(std::variant_size_v<Step> ==
              static_cast<std::size_t>(StepKind::BalanceTree) + 1);

// A visitor of steps made of one callable for each kind:
// std::visit(Overloaded{[](const step::AppendLines&) {...}, ...}, step).
template <typename... Callables>
struct Overloaded : Callables... {
  using Callables::operator()...;
};
// Spelt out for compilers that don't deduce an aggregate's arguments.
template <typename... Callables>
Overloaded(Callables...) -> Overloaded<Callables...>;

inline StepKind KindOf(const Step& step) {
  return static_cast<StepKind>(step.index());
}
// The file a step changes, for the kinds that change one; "" for the rest.
const std::string& FileOf(const Step& step);
// The conference a step names, for the kinds that name one; "" for the
// rest.
const std::string& NameIn(const Step& step);
// What a step does and to which file, folder or subboard, in the words
// the journal's plan, the dry run and the progress lines share ("make
// directory ECHO\\CHAT", "remove the export line of CHAT from
// FD\\slexport.bat"), each saying it its own way: the journal's plan as it
// is, the dry run after "would ", a failure after "Could not ".
std::string ActionOf(const Step& step);

// A subscription is the adds of many echoes and one request for them all;
// an unsubscription the deletes of many conferences and one request.
enum class Operation : int { Add, Delete, Subscribe, Unsubscribe, Balance };

struct Plan {
  Operation operation = Operation::Add;
  std::string name;  // the conference; "" for a subscription
  std::string tag;   // its echo tag, "" when none is known or many are
  std::vector<Step> steps;

  bool operator==(const Plan&) const = default;
};

// What an add makes: the name and tag upper-cased, the description with
// its first letter upper-cased.
struct AddRequest {
  std::string name;
  std::string description;
  std::string tag;
  // A subscription's connect may ask for the last messages of the echo
  // (TAG,R=N); 0 for none.
  int rescan = 0;
};

// The settings a delete reads, a view of zylocon.cfg's lines as they stand
// (the folders of the conference, its messages, the batch files and
// AREAS.BBS as the delete has always read them, and the import lines that
// tell a conference's import group from the sysop's own lines around it).
struct DeleteSettings {
  std::string conferencePath;
  std::string echoHomeDir;
  std::string batchDir;
  std::string areasDir;
  std::string importCdPrefix;
  std::string importCommand;
  std::string importCleanup;
  static DeleteSettings Of(const settings::EchoSettingsLines& lines);
  // Reads zylocon.cfg once for them.
  static DeleteSettings Read(platform::Env& env);
};

// The plan of an add, in the order of its changes: the ledger line, the
// subboard, the export line, the area line, the import group, the *.MSG
// directory, the request to connect the echo.
Plan PlanAdd(const settings::EchoSettings& settings, const AddRequest& request);
// The plan of a delete, from the ledger and AREAS.BBS as they stand: the
// subboard (when the BBS has it), the export line, the import group, the
// *.MSG directory, the ledger line, the area line and, when an area line
// goes, the request to drop its echo.
Plan PlanDelete(platform::Env& env, const DeleteSettings& settings,
                std::string_view name, bool withSubboard);
// The most echoes one subscription takes: its journal and its netmail stay
// of a size that a run reads back whole.
inline constexpr std::size_t MaximumEchoes = 1000;
// The plan of a subscription: for each echo in turn the steps of its add
// (as PlanAdd makes them, but for the request), then one Requests step
// with every echo's tag. The names must differ from each other.
Plan PlanSubscribe(const settings::EchoSettings& settings,
                   const std::vector<AddRequest>& echoes);
// A conference an unsubscription deletes: its name, and whether the BBS
// still has its subboard.
struct DeleteRequest {
  std::string name;
  bool withSubboard = true;
};
// The plan of an unsubscription: for each conference in turn the steps of
// its delete (as PlanDelete makes them, but for the request), then one
// Requests step with every -TAG.
Plan PlanUnsubscribe(platform::Env& env, const DeleteSettings& settings,
                     const std::vector<DeleteRequest>& conferences);
// Where the part of each conference of a plan begins: 0 for an add or a
// delete; for a subscription the first step of each echo's add, for an
// unsubscription of each delete. The Requests step belongs to none.
std::vector<std::size_t> ConferenceStarts(const Plan& plan);
// The conference whose part holds step `index`: the plan's own for an add
// or a delete.
std::string ConferenceAt(const Plan& plan, std::size_t index);
// A RemoveAreaLine step's ledger tag: its one line, when it has one.
std::optional<std::string_view> AreaTagOf(const step::RemoveAreaLine& step);
// A RemoveImportGroup step's rule: its three lines; a step without them
// knows no group, and takes none.
tosser::ImportRule ImportRuleOf(const step::RemoveImportGroup& step);
// Why a plan found in a journal is not to be carried on, or "": each step
// must be one that an add or a delete of its conference makes with the
// settings as they are now, and its names must keep the rules.
std::string CheckPlan(const Plan& plan, const settings::EchoSettings& add,
                      const DeleteSettings& del);

// ---------------------------------------------------------------------------
// The intent journal: ZYLOCON.JNL in ZYLOCON's directory. It holds the plan
// of the operation under way and, appended as they happen, the marks of the
// steps done and what a BBS step needs to be undone. Every line carries a
// check sum, so a line cut short or changed is known as such.

inline constexpr std::string_view JournalName = "ZYLOCON.JNL";

// A journal as read back.
struct JournalContents {
  Plan plan;
  std::uint32_t started = 0;  // when the journal was begun, DOS packed time
  // The operation's id, which PELMOX's log line of its request names; ""
  // in a journal of an older run.
  std::string operation;
  std::vector<bool> done;     // per step
  // Per step done: what it found (Appended, Present, ...), which an undo
  // needs to know; None for a step not done.
  std::vector<StepResult> results;
  // Per step: an append that a take-back may undo found its file without
  // its lines when it began, so lines found there later are its own.
  std::vector<bool> absent;
  // The step an ordinary failure stopped at: the steps before it are being
  // taken back.
  std::optional<std::size_t> failed;
  // Per step: what undoes a BBS step cut short, the images of its writes
  // and the files it made, in the order they were told.
  std::vector<bbsdata::ChangeImages> changes;
  // The bytes up to the end of the last sound record: what follows is a
  // record cut short, to be cut off before anything is appended.
  std::size_t length = 0;
  // The generation of the installation the journal was begun at (see
  // InstallationGeneration); none in a journal of the previous version.
  std::optional<std::uint64_t> generation;
  // The temporary files the operation was about to make, each as the file
  // it was to replace and its own name beside it.
  struct Temporary {
    std::string file;
    std::string name;
    bool operator==(const Temporary&) const = default;
  };
  std::vector<Temporary> temporaries;
  // The operation was over (done or taken back): nothing is left to do but
  // to remove the journal.
  bool over = false;
  bool operator==(const JournalContents&) const = default;
};

// The journal's text: the plan's lines, each with its check sum, the first
// with the operation's id and the installation's generation when there are
// ones.
std::string EncodeJournal(const Plan& plan, std::uint32_t started,
                          std::string_view operation = {},
                          std::optional<std::uint64_t> generation = {});
// One appended record's line.
std::string EncodeStepDone(std::size_t step, std::string_view result = {});
std::string EncodeStepDone(std::size_t step, StepResult result);
std::string EncodeStepFailed(std::size_t step);
std::string EncodeStepAbsent(std::size_t step);
std::string EncodeImage(std::size_t step, const bbsdata::WriteImage& image);
std::string EncodeCreated(std::size_t step, std::string_view file);
// A temporary file named `name` about to be made beside `file`, the file it
// is to replace.
std::string EncodeTemporary(std::string_view file, std::string_view name);
// The operation is over; the journal is about to go.
std::string EncodeOver();
// A line of the journal's form, with its check sum and line end; and the
// payload of such a line (without its line end), nullopt when its check sum
// fails. ZYLOCON.LCK keeps its generation in lines of the same form.
std::string SealLine(std::string_view payload);
std::optional<std::string_view> UnsealLine(std::string_view line);
// A generation as its 16 hexadecimal digits, and back.
std::string GenerationText(std::uint64_t generation);
std::optional<std::uint64_t> GenerationOf(std::string_view text);
// Reads a journal's bytes. A plan part that is damaged, cut short or of
// another format gives nullopt with the reason in `why`, and so does a
// whole line after it that is no sound record of the plan; bytes after the
// last line end are a record a run cut short, which `length` leaves out.
std::optional<JournalContents> DecodeJournal(std::string_view bytes,
                                             std::string& why);

}  // namespace conferences
