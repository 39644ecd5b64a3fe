// The journal's file, ZYLOCON.JNL in ZYLOCON's directory, as an operation
// writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conferences/plan.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace conferences {

// The journal's file, ZYLOCON.JNL in ZYLOCON's directory, as one operation
// writes it. While a run holds it (Holding), the file is opened (and found
// to be this user's own) at its first record and written through the same
// descriptor for every record after it, each still flushed before the
// change it describes; without a run holding it, each record opens the
// file anew. The descriptor is of the file this run made and checked: a
// record never goes anywhere else.
class Journal {
 public:
  static constexpr std::string_view Name = JournalName;
  explicit Journal(platform::Env& env);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Writes the plan, and `records` after it, flushed, before its first
  // change. A failure ends the program with the run-time I/O error, nothing
  // changed.
  void Begin(const Plan& plan, std::string_view records = {});
  // Goes on with a journal found, cutting off a record a kill left cut
  // short.
  void Continue(const JournalContents& contents);
  // Opens the file held, when a run holds it and no record has opened it
  // yet, and finds it this user's own: before a change that only what went
  // in with the plan describes. A failure ends the program with the
  // run-time I/O error.
  void Hold();
  // Appends a record, flushed.
  void Append(std::string_view record);
  // The same without the run-time error: the DOS code, 0 when written and
  // flushed.
  [[nodiscard]] int Write(std::string_view record);
  // Marks a step done. The mark is written at once, so that a run killed
  // after it finds it, and is flushed by the journal's next record, which
  // every BBS write's image is, or goes with the journal: a crash of the
  // host that loses it has the next run carry the step out again, which
  // finds it done as after a kill before its mark. Without the file held
  // open the mark is an ordinary record, flushed.
  void Mark(std::string_view record);
  // Removes the journal: the operation is over. It is marked so first,
  // removed with its folder flushed, and the installation then moved on to
  // its next generation (AdvanceGeneration), so that no copy of it is ever
  // carried on again.
  void Finish();
  std::uint32_t started() const { return started_; }
  // The operation's id, which the log line of its request names; "" for a
  // journal of an older run.
  const std::string& operation() const { return operation_; }
  // Whether records may still be appended: it is open, and no append has
  // failed (which may have left a record cut short, for the next run to
  // cut off before anything follows it).
  bool open() const { return open_ && !failed_; }
  void AppendFailed() { failed_ = true; }

  // Holds the journal's file open from its first record to the end of the
  // run, however the run ends. Still open then, the journal stays for the
  // next run: the marks that wait for a record to flush them are flushed
  // (best effort: each mark is in the file once written, and one a crash
  // of the host loses has its step carried out again), and the close loses
  // nothing.
  class Holding {
   public:
    explicit Holding(Journal& journal);
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    Journal& journal_;
  };

  // The name of every temporary file made while the journal is open goes
  // into it before the file is made: a run cut short in the middle of a
  // rewrite leaves a file the next run knows to remove. Flushed, unless the
  // file is made in one of `looked` (with TemporaryFolders, the folders a
  // recovery looks through itself): there it goes with the next record's
  // flush.
  class WatchingTemporaries {
   public:
    WatchingTemporaries(platform::Env& env, Journal& journal,
                        std::vector<std::string> looked = {});
    ~WatchingTemporaries();
    WatchingTemporaries(const WatchingTemporaries&) = delete;
    WatchingTemporaries& operator=(const WatchingTemporaries&) = delete;

   private:
    platform::Env& env_;
  };

  // A journal in ZYLOCON's directory: whether there is one, and its
  // contents or why it can't be used.
  struct Found {
    bool present = false;
    std::optional<JournalContents> contents;
    std::string why;
  };
  static Found Load(platform::Env& env);

 private:
  // Closes the file held, if it is open.
  void CloseHeld();
  // Opens the file to hold, this user's own: 0 or the DOS code.
  [[nodiscard]] int OpenHeld();

  platform::Env& env_;
  std::uint32_t started_ = 0;
  std::string operation_;
  bool open_ = false;
  bool failed_ = false;
  bool holding_ = false;   // a run holds the file open (Holding)
  platform::File held_;    // the file, while held and opened
};

// A fresh operation id for a journal, 16 hexadecimal digits.
std::string NewOperationId();
}  // namespace conferences
