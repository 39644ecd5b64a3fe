// The journal's file, ZYLOCON.JNL in ZYLOCON's directory, as an operation
// writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conferences/plan.h"
#include "platform/environment.h"

namespace conferences {

// The journal file, ZYLOCON.JNL in ZYLOCON's directory.
class JournalFile {
 public:
  static constexpr std::string_view Name = JournalName;
  explicit JournalFile(platform::Env& env);
  // Writes the plan, flushed, before its first change. A failure ends the
  // program with the run-time I/O error, nothing changed.
  void Begin(const Plan& plan);
  // Goes on with a journal found, cutting off a record a kill left cut
  // short.
  void Continue(const JournalContents& contents);
  // Appends a record, flushed.
  void Append(std::string_view record);
  // The same without the run-time error: the DOS code, 0 when written and
  // flushed.
  [[nodiscard]] int Write(std::string_view record);
  // Removes the journal: the operation is over. It is marked so first and
  // the installation moved on to its next generation (AdvanceGeneration),
  // so that no copy of it is ever carried on again.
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

  // A journal in ZYLOCON's directory: whether there is one, and its
  // contents or why it can't be used.
  struct Found {
    bool present = false;
    std::optional<JournalContents> contents;
    std::string why;
  };
  static Found Load(platform::Env& env);

 private:
  platform::Env& env_;
  std::uint32_t started_ = 0;
  std::string operation_;
  bool open_ = false;
  bool failed_ = false;
};

// Holds the journal's file open from its first record to the end of the
// run, however the run ends.
class HeldJournal {
 public:
  HeldJournal(platform::Env& env, const JournalFile& journal);
  ~HeldJournal();
  HeldJournal(const HeldJournal&) = delete;
  HeldJournal& operator=(const HeldJournal&) = delete;

 private:
  platform::Env& env_;
  const JournalFile* journal_;
};

// Marks a step done in the journal a run holds. The mark is written at
// once, so that a run killed after it finds it, and is flushed by the
// journal's next record, which every BBS write's image is, or goes with the
// journal: a crash of the host that loses it has the next run carry the
// step out again, which finds it done as after a kill before its mark.
// Without a held journal the mark is an ordinary record, flushed.
void MarkDone(platform::Env& env, JournalFile& journal,
              std::string_view record);

// A fresh operation id for a journal, 16 hexadecimal digits.
std::string NewOperationId();
}  // namespace conferences
