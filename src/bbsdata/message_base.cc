// Message bases: creating a subboard's .HDR, .MSG and .MBR files with its
// directory entry, deleting them again, and loading a subboard's record.
#include "bbsdata/message_base.h"

#include <algorithm>

#include "bbsdata/bbs_system.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace bbsdata {

namespace {
constexpr std::size_t NameLimit = 8;
constexpr std::size_t PathLimit = 40;

void SetUp(RecordFile& file, std::string name, std::uint16_t recordSize,
           std::int32_t reserved) {
  file.name = std::move(name);
  file.recordSize = recordSize;
  file.dataStart = reserved;
}
}  // namespace

MessageBase::MessageBase(RecordFiles& files, SubboardDirectories& directories)
    : files_(files), directories_(directories) {
  files_.env().exitSteps.Register([this] { CloseMessageBase(); });
}

void MessageBase::CloseMessageBase() {
  for (RecordFile* file : {&hdr, &msg, &mbr}) {
    if (file->isOpen) files_.CloseRecordFile(*file);
  }
}

void MessageBase::CheckBaseHeader() {
  // The subboard's record is the start of the .HDR file's reserved area: a
  // data start before its end would put records under it, and the record's
  // write over them.
  if (hdr.dataStart < static_cast<std::int32_t>(RecordFileHeader::EncodedSize +
                                                SubboardRecord::Size)) {
    files_.ReportCorrupt(hdr);
  }
}

void MessageBase::ReadBaseHeader() {
  CheckBaseHeader();
  files_.ReadBlock(hdr, record.bytes, RecordFileHeader::EncodedSize);
  const std::uint16_t sum = static_cast<std::uint16_t>(
      platform::GetU16(record.bytes, 99) + platform::GetU16(record.bytes, 101) +
      platform::GetU16(record.bytes, 103));
  record.addressFlag() = sum != 0 ? 1 : 0;
}

void MessageBase::WriteBaseHeader() {
  CheckBaseHeader();
  files_.WriteBlock(hdr, record.bytes, RecordFileHeader::EncodedSize);
}

void MessageBase::EraseFile(std::string_view file) {
  if (files_.observer != nullptr) files_.observer->BeforeErase(file);
  // A file that can't be erased stays, and names no subboard; the sysop
  // hears of it. One that isn't there has nothing to say.
  const int code = files_.env().files.Delete(file);
  if (code != platform::IoOk && code != platform::IoFileNotFound &&
      code != platform::IoPathNotFound) {
    files_.env().console.PutLine(std::string(file) +
                                 " could not be erased (error " +
                                 std::to_string(code) + "); remove it by hand.");
  }
}

bool MessageBase::CreateSubboard(std::string_view subboardName,
                                 const SubboardRecord& subboardRecord,
                                 std::string_view path) {
  CloseMessageBase();
  record = subboardRecord;
  DirectoryEntry entry;
  const std::string cutName(subboardName.substr(0, NameLimit));
  entry.SetName(cutName);
  const std::uint8_t* r = record.bytes.data();
  std::copy_n(r + 6, 41, entry.bytes.begin() + 67);    // description
  std::copy_n(r + 0, 2, entry.bytes.begin() + 108);    // indexedValue
  std::copy_n(r + 2, 4, entry.bytes.begin() + 110);    // indexedFlags
  std::copy_n(r + 47, 26, entry.bytes.begin() + 114);  // text
  std::copy_n(r + 108, 4, entry.bytes.begin() + 141);
  entry.bytes[145] = r[112];
  // Fields copied whole keep the length bytes they came with; a length that
  // runs past its field is cut to it.
  entry.bytes[67] = std::min<std::uint8_t>(entry.bytes[67], 40);
  entry.bytes[114] = std::min<std::uint8_t>(entry.bytes[114], 25);
  entry.SetPath(EnsureBackslash(std::string(path.substr(0, PathLimit))));
  entry.SetPath(EnsureBackslash(entry.path()));
  const std::string base = entry.path() + entry.name();
  // The three files are made, and erased again when one can't be, in one
  // folder: the conference folder as it was when the add began, whatever
  // its path leads to meanwhile.
  const platform::FolderHold held(files_.env().files, entry.path());
  SetUp(hdr, base + ".HDR", 256, 8320);
  SetUp(msg, base + ".MSG", 256, 128);
  SetUp(mbr, base + ".MBR", 128, 129);

  RecordFile& directory = directories_.DirectoryFile(MessageSubboards);
  // Without the directory (its SUBBOARD.SL2 could not be opened) there is
  // no tree to insert into.
  if (!directory.isOpen) return false;
  RecordTree tree(files_, directory);
  // The look-up and the insert are one lock period: a search without the
  // lock can meet a record that another node is just releasing, whose free
  // link lies over the tree's left link.
  if (!files_.LockFile(directory, RecordTree::DefaultCacheRecords)) {
    return false;
  }
  // The directory's lock keeps other nodes from making subboards meanwhile:
  // the conference folder, with three files a subboard, is read once for
  // the look-ups of the new subboard's three.
  const platform::ListingScope listings(files_.env().files);
  // What the look-up and the insert came to.
  enum class Made { Nothing, BaseThereAlready, Entry };
  std::int32_t recno = 0;
  const Made made = [&] {
    DirectoryEntry key = entry;
    std::int32_t node = 0;
    std::int32_t parent = 0;
    std::uint8_t result = 0;
    tree.Search(key.bytes, SubboardNameCompare, node, parent, result);
    if (result == KeyEqual) return Made::Nothing;
    // A damaged free list ends the run here, before the message base files
    // are made, rather than at the insert after them.
    files_.CheckFreeList(directory);
    // A free record is room; without one the insert adds free records up
    // to the most the index can name, and at that many there is none.
    if (!files_.HasRoom(directory)) {
      files_.env().console.PutLine(directory.name +
                                   " has no room for another subboard");
      return Made::Nothing;
    }
    const bool existed = files_.OpenRecordFile(hdr).ok();
    bool ok = true;
    if (!existed) {
      // The observer hears of the three files and of every write of their
      // making at once, before the first is made: none of them is there, and
      // the directory's lock keeps other nodes from making them meanwhile.
      // The subboard's record, written at the start of the .HDR file's
      // reserved area once the three are made, is told with them.
      RecordFile* const made[] = {&hdr, &msg, &mbr};
      files_.TellMakingAhead(made, -1, record.bytes);
      ok = files_.CreateRecordFile(hdr, -1).ok();
      if (ok) ok = files_.CreateRecordFile(msg, -1).ok();
      if (ok) ok = files_.CreateRecordFile(mbr, -1).ok();
      if (!ok) files_.EndTellingAhead();
      // A file that can't be made (one of that name is there already, a link
      // among them) leaves no half message base behind: the ones made here
      // go again, the one that was there stays.
      if (!ok) {
        for (RecordFile* made : {&hdr, &msg, &mbr}) {
          if (!made->isOpen) continue;
          files_.CloseRecordFile(*made);
          EraseFile(made->name);
        }
      }
    }
    if (!ok) return Made::Nothing;
    if (existed) {
      ReadBaseHeader();
      return Made::BaseThereAlready;
    }
    WriteBaseHeader();
    files_.EndTellingAhead();
    // Without the tree's lock nothing went into the tree; the index must
    // not get a name that no record holds.
    return tree.Insert(entry.bytes, SubboardNameCompare, recno) ==
                   InsertResult::Inserted
               ? Made::Entry
               : Made::Nothing;
  }();
  files_.UnlockFile(directory);
  switch (made) {
    case Made::Nothing:
      return false;
    case Made::BaseThereAlready:
      return true;
    case Made::Entry:
      break;
  }
  directories_.IndexInsert(cutName, MessageSubboards,
                           static_cast<std::uint16_t>(recno & 0xFFFF));
  return true;
}

bool MessageBase::DeleteSubboard(std::string_view subboardName, bool eraseFiles,
                                 std::string_view onlyIn, bool* keptElsewhere) {
  const std::string cutName(subboardName.substr(0, NameLimit));
  DirectoryEntry key;
  key.SetName(cutName);
  RecordFile& directory = directories_.DirectoryFile(MessageSubboards);
  if (!directory.isOpen) return false;
  RecordTree tree(files_, directory);
  // The search, the delete and the release are one lock period: another
  // node must not remove the entry and reuse its record in between, or the
  // record released here would be that node's new entry.
  if (!files_.LockFile(directory, RecordTree::DefaultCacheRecords)) {
    return false;
  }
  std::int32_t node = 0;
  std::int32_t parent = 0;
  std::uint8_t result = 0;
  tree.Search(key.bytes, SubboardNameCompare, node, parent, result);
  if (result != KeyEqual) {
    files_.UnlockFile(directory);
    return false;
  }
  files_.ReadRecord(directory, node, key.bytes);
  // The release's checks of the free list come before the tree changes, so
  // that a damaged list ends the run with the subboard still whole.
  files_.CheckFreeList(directory);
  tree.Delete(key.bytes, SubboardNameCompare);
  files_.ReleaseRecord(directory, node);
  files_.UnlockFile(directory);
  // The directory comes from the BBS's file, which others can write: files
  // are erased only in the folder the caller names, and all three in the
  // one folder it was when it was compared.
  const platform::FolderHold held(files_.env().files, key.path());
  const bool elsewhere = eraseFiles && !onlyIn.empty() &&
                         !files_.env().files.SameDirectory(
                             key.path().empty() ? "." : key.path(), onlyIn);
  if (keptElsewhere != nullptr) *keptElsewhere = elsewhere;
  if (eraseFiles && !elsewhere) {
    // The conference folder is read once for the three, and its kept
    // listing sees them go.
    const platform::ListingScope listings(files_.env().files);
    const std::string base = key.path() + cutName;
    EraseFile(base + ".HDR");
    EraseFile(base + ".MSG");
    EraseFile(base + ".MBR");
  }
  directories_.IndexRemove(cutName, MessageSubboards);
  return true;
}

bool MessageBase::OpenMessageBase(std::string_view subboardName) {
  const DirectoryEntry* entry =
      directories_.FindSubboard(subboardName, MessageSubboards);
  if (entry == nullptr) return false;
  const std::string path = entry->path();
  CloseMessageBase();
  const std::string cutName(subboardName.substr(0, NameLimit));
  SetUp(hdr, path + cutName + ".HDR", 256, 8320);
  if (!files_.OpenRecordFile(hdr)) return false;
  name = cutName;
  ReadBaseHeader();
  directories_.IndexRefresh(name, record);
  return true;
}

}  // namespace bbsdata
