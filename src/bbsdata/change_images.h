// What the record file layer tells of every change it makes, before it is
// made, and the images of a change that a journal keeps to take it back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bbsdata {

struct RecordFile;

// Told of every change the record file layer makes to a record file or a
// message base file, before it is made, while it is set on RecordFiles: a
// journal keeps what it is told, so that a run cut short (killed, the power
// gone) can be taken back by the next. An observer that can't keep what it
// is told ends the program; the change it was told of is then not made, and
// nothing more of that lock period reaches the file.
struct WriteImage;

class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  // Before `after` is written at `offset`: `before` is what the file holds
  // there now, read from the file (shorter, or empty, where the write goes
  // past its end), and `lengthBefore` the file's length now.
  virtual void BeforeWrite(const RecordFile& file, std::int64_t offset,
                           std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after,
                           std::int64_t lengthBefore) = 0;
  // Before the writes of `images`, in their order, none of them made yet:
  // each as BeforeWrite would be told of it just before its write. An
  // observer that keeps them on disk may keep them in one go.
  virtual void BeforeWrites(const RecordFile& file,
                            std::span<const WriteImage> images);
  // Before a record file (a message base file among them) is made, under
  // the name it is made with. Told only when no file has that name.
  virtual void BeforeCreate(std::string_view name) = 0;
  // Before a message base file is erased.
  virtual void BeforeErase(std::string_view name) = 0;
};

// One block write as an observer was told it.
struct WriteImage {
  std::string file;  // the record file's name, as RecordFile::name holds it
  std::int64_t offset = 0;
  std::vector<std::uint8_t> before;  // as long as `after`, or shorter
  std::vector<std::uint8_t> after;
  std::int64_t lengthBefore = 0;
  bool operator==(const WriteImage&) const = default;
};

// What one change did to the BBS's files, each list in the order it was
// told, the newest last.
struct ChangeImages {
  std::vector<WriteImage> writes;
  std::vector<std::string> created;
  std::vector<std::string> erased;
  bool operator==(const ChangeImages&) const = default;
};

// An observer that keeps a change's images in memory. After each image is
// kept, `kept` (when set) is called with all of them, so that a journal can
// put them on disk before the change is made; it ends the program when it
// can't.
class ImageKeeper : public ChangeObserver {
 public:
  void BeforeWrite(const RecordFile& file, std::int64_t offset,
                   std::span<const std::uint8_t> before,
                   std::span<const std::uint8_t> after,
                   std::int64_t lengthBefore) override;
  void BeforeCreate(std::string_view name) override;
  void BeforeErase(std::string_view name) override;

  ChangeImages images;
  std::function<void(const ChangeImages&)> kept;
};

// What taking a change back came to.
enum class RestoreOutcome {
  Restored,      // the files are as they were before the change
  ChangedSince,  // `file` was changed by someone else since: nothing undone
  Locked,        // `file`'s lock could not be had (after the LOCK error
                 // line): nothing undone
  Unusable,      // the images contradict themselves: nothing undone
};
struct RestoreResult {
  RestoreOutcome outcome = RestoreOutcome::Restored;
  std::string file;  // the file the outcome is about; "" when Restored
};

}  // namespace bbsdata
