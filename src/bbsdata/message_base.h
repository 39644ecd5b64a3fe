// Message bases: a subboard's .HDR, .MSG and .MBR files.
#pragma once

#include <string>
#include <string_view>

#include "bbsdata/record_file.h"
#include "bbsdata/subboard_directory.h"

namespace bbsdata {

class MessageBase {
 public:
  // The three files closed; registers the exit step that closes them.
  MessageBase(RecordFiles& files, SubboardDirectories& directories);

  // Creates a subboard: its three files under `path` and its entry in the
  // directory and the index. False when the name has an entry already,
  // when a file can't be created, when the directory is not open or its
  // lock can't be had, or (after a line saying so) when the directory could
  // grow past DirectoryRecordLimit. An existing .HDR file without an entry
  // is kept and its record loaded, and no entry is added. A damaged tree or
  // free list ends the program through the READ error before any file is
  // made.
  [[nodiscard]] bool CreateSubboard(std::string_view name,
                                    const SubboardRecord& record,
                                    std::string_view path);
  // Removes a subboard's entry and, with `eraseFiles`, its three files.
  // With `onlyIn`, the files are erased only when the entry's directory is
  // that folder; `keptElsewhere` then tells whether they were left in
  // another one. False when there is no such entry or the directory is not
  // open or its lock can't be had. A damaged tree or free list ends the
  // program through the READ error before the tree is changed.
  [[nodiscard]] bool DeleteSubboard(std::string_view name, bool eraseFiles,
                                    std::string_view onlyIn = {},
                                    bool* keptElsewhere = nullptr);
  [[nodiscard]] bool OpenMessageBase(std::string_view name);
  void CloseMessageBase();
  // The subboard's record into the .HDR file's reserved area. Ends the
  // program through the READ error when the file's data start leaves no
  // room for the record before its records.
  void WriteBaseHeader();

  RecordFile hdr;
  RecordFile msg;
  RecordFile mbr;
  std::string name;
  SubboardRecord record;

 private:
  // The subboard's record from the .HDR file's reserved area; ends the
  // program as WriteBaseHeader does.
  void ReadBaseHeader();
  // Erases a message base file, telling the observer first.
  void EraseFile(std::string_view name);
  void CheckBaseHeader();

  RecordFiles& files_;
  SubboardDirectories& directories_;
};

}  // namespace bbsdata
