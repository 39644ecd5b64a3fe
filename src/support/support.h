// Support services: small text and number helpers that every part of the
// program uses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace support {

// The smaller of two numbers of each width the program works in: `a` when
// `a < b`, else `b`.
std::int16_t MinInt(std::int16_t a, std::int16_t b);
std::uint16_t MinWord(std::uint16_t a, std::uint16_t b);
std::int32_t MinLong(std::int32_t a, std::int32_t b);

// Turns the letters a to z into capitals in place; every other byte, those
// of 128 and up included, stays as it is.
void UpperCase(std::string& text);
// The same, on a copy.
std::string UpperCased(std::string_view text);

// Whether a byte is a control byte (00h to 1Fh, 7Fh): one that a terminal
// would act on instead of showing, and that would break a line or end a
// text file for its DOS readers.
bool IsControlByte(char c);
bool HasControlBytes(std::string_view text);
// Each control byte of a text a space, in place.
void ControlBytesAsSpaces(std::string& text);

// Removes every leading and trailing space (byte 32 only) in place.
void TrimSpaces(std::string& text);
// The text without its leading and trailing spaces.
std::string_view TrimmedSpaces(std::string_view text);

// The three-way result of CompareNoCase, with the values callers test for.
enum class CompareResult : int { Less = 1, Equal = 2, Greater = 3 };

// Compares two names with a to z folded to capitals and the bytes compared
// as signed 8-bit values, so bytes of 128 and up order before all others;
// a shorter name that is the start of the other is Less. The subboard name
// index is sorted by exactly this order.
CompareResult CompareNoCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Multitasking support: the pauses of the shared record files, which give
// the processor to the other nodes while they wait.

// Which DOS multitasker runs the program. The multitaskers announce
// themselves through DOS and BIOS calls that do not exist on this host, so
// none is ever found: the kind is always None (0).
enum class MultitaskerKind : std::uint8_t {
  None = 0,
};

// A calendar date.
struct DosDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  bool operator==(const DosDate&) const = default;
};

// The day after `date`; February has 29 days in years divisible by 4.
DosDate AdvanceDate(DosDate date);

class Multitasking {
 public:
  explicit Multitasking(platform::Clock& clock)
      : clock_(clock), dosClock_(clock) {}

  // Made with the release flag set, wait method 1 and the multitasker
  // found (none on this host: DESQview, Windows, OS/2 and DoubleDOS
  // announce themselves through DOS and BIOS calls that do not exist here).
  // Gives the rest of the time slice to the other programs.
  void GiveUpTimeSlice();
  // Waits about n ticks of 55 ms by the current wait method, starting on a
  // clock change and giving up the time slice on every look at the clock.
  // An unknown method returns at once.
  void WaitTicks(std::int16_t n);

  MultitaskerKind kind() const { return kind_; }
  // 0 BIOS time-of-day ticks, 1 DOS clock hundredths, 2 BIOS data-area
  // counter; set from the BBS configuration.
  std::uint8_t waitMethod = 1;
  // The PC clocks the waits are measured by, and the DOS date they move on.
  platform::DosClock& dosClock() { return dosClock_; }

 private:
  std::uint16_t ReadBiosTicks();

  platform::Clock& clock_;
  platform::DosClock dosClock_;
  MultitaskerKind kind_ = MultitaskerKind::None;
  bool releaseFlag_ = true;
};

// ---------------------------------------------------------------------------
// The record list store: growable byte lists kept outside the program's
// working memory, in pages of expanded memory while there are any and in
// blocks of a scratch file otherwise, one of this run's own with no name in
// the current directory (the report of a failure calls it "TEMPF.$$$").

inline constexpr std::size_t StorePageSize = 16384;
inline constexpr std::uint32_t Granule = 16;

// Expanded memory: here a pool of 16 KiB pages of ordinary memory, sized by
// ZYLOCON_EMS_PAGES (0: no expanded memory).
class ExpandedMemory {
 public:
  // The pool of `pages` pages (none: no expanded memory); registers the
  // exit step that returns every page this program holds.
  ExpandedMemory(int pages, platform::ExitSteps& exitSteps);
  // Pages not yet given out.
  int FreePages() const;
  // A handle owning one page, or 0.
  std::uint16_t Allocate();
  // The 16384 bytes of a handle's page.
  std::span<std::uint8_t> Map(std::uint16_t handle);
  void Release(std::uint16_t handle);
  bool present() const { return present_; }
  // Handles held now.
  int HandlesHeld() const;

 private:
  bool present_ = false;
  int totalPages_ = 0;
  // Handle h owns pages_[h - 1]; null when h is not given out.
  std::vector<std::unique_ptr<std::array<std::uint8_t, StorePageSize>>> pages_;
};

using ListHandle = std::uint16_t;

class RecordListStore {
 public:
  // No temporary file, the rover at 1, nothing stored; registers the exit
  // step that closes and deletes the temporary file.
  RecordListStore(platform::Env& env, ExpandedMemory& ems);

  // A new list of `size` bytes; 0 when no handle or no space can be had,
  // and then nothing is allocated.
  ListHandle Allocate(std::int32_t size);
  // Appends `count` bytes. False, with nothing appended, when there is
  // neither a page of expanded memory nor a block of the temporary file.
  [[nodiscard]] bool Grow(ListHandle handle, std::int32_t count);
  // Removes `count` bytes from the end.
  void Shrink(ListHandle handle, std::int32_t count);
  // Returns all of a list's space and frees its handle.
  void Free(ListHandle handle);
  // Copies bytes between a buffer and the list from `position` (from 1);
  // bytes past the end of the list are not transferred.
  void Read(ListHandle handle, std::span<std::uint8_t> buffer,
            std::int32_t position);
  void Write(ListHandle handle, std::span<const std::uint8_t> buffer,
             std::int32_t position);
  void ReadRecord(ListHandle handle, std::span<std::uint8_t> buffer,
                  std::int32_t recno, std::uint16_t recordSize);
  void WriteRecord(ListHandle handle, std::span<const std::uint8_t> buffer,
                   std::int32_t recno, std::uint16_t recordSize);
  // The exit step.
  void Close();

  enum class StorageKind : std::uint8_t { EmsPage = 0, TempBlock = 1 };
  struct Extent {
    StorageKind kind = StorageKind::EmsPage;
    std::uint16_t unit = 0;   // EMS handle or temp-file block (from 1)
    std::uint16_t start = 0;  // first byte in the page or block, from 1
    std::uint16_t length = 0;
    bool operator==(const Extent&) const = default;
  };
  // For tests: a list's extents and the free list.
  const std::vector<Extent>& ExtentsOf(ListHandle handle) const;
  const std::vector<Extent>& FreeList() const { return free_; }
  bool TempFileOpen() const { return tempOpen_; }
  std::uint16_t rover() const { return rover_; }

 private:
  struct Entry {
    bool allocated = false;
    std::vector<Extent> extents;
  };
  Entry* EntryOf(ListHandle handle);
  ListHandle FindHandle();
  [[nodiscard]] bool MakeFreeSpace();
  void InsertFree(const Extent& extent);
  void TidyFreeList();
  void Transfer(ListHandle handle, std::uint8_t* buffer, std::size_t count,
                std::int32_t position, bool write);
  void MoveBytes(const Extent& extent, std::uint32_t offset,
                 std::uint8_t* buffer, std::size_t count, bool write);

  platform::Env& env_;
  ExpandedMemory& ems_;
  std::vector<std::vector<Entry>> directory_;  // pages of 256 entries
  std::vector<Extent> free_;                   // sorted by kind, unit, start
  std::uint16_t rover_ = 1;
  platform::File tempFile_;
  bool tempOpen_ = false;

 public:
  // The 16 KiB blocks of the scratch file, for tests.
  std::uint16_t scratchBlocks() const { return tempBlocks_; }

 private:
  std::uint16_t tempBlocks_ = 0;
};

}  // namespace support
