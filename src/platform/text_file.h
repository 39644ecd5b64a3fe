// Text files: code page 437 lines, CR LF written, CR LF or a lone LF read,
// 1Ah ends the file. Any failure ends the program with the run-time I/O error
// report: a line with the code, and the code as the exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

struct Env;

// Fails with the run-time I/O error of a file (FailureKind::RunTime): its
// report, then the end of the program with the code.
[[noreturn]] void RunTimeIoError(Env& env, int code, std::string_view name);

class TextReader {
 public:
  // Opens an existing text file for reading; ends the program when it can't,
  // and with 8 when it is longer than MaxTextFileBytes. A link at the name
  // is followed: the file it names must be a regular file.
  TextReader(Env& env, std::string_view path);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Reads one line into a buffer of `capacity` characters: the rest of a
  // longer line is dropped. At the end of the file the line is empty.
  std::string ReadLine(std::size_t capacity = 255);
  // The same into `line`, whose storage is used again.
  void ReadLineInto(std::string& line, std::size_t capacity = 255);
  // Reads a signed 16-bit decimal number: every byte up to 20h (line ends
  // included) is skipped, then the following run of other bytes is the
  // number's text, at most `maximumLength` bytes of it. 0 at the end of the
  // file; ends the program with 106 when the text is not a number. The rest
  // of its line stays to be read.
  std::int16_t ReadNumber(std::size_t maximumLength = SIZE_MAX);
  // Drops the rest of the current line.
  void SkipLine();
  // Whether the end of the file has been reached (or a 1Ah is next).
  bool AtEnd();
  void Close();

 private:
  int Peek();  // next byte, or -1 at the end
  void Advance();

  Env& env_;
  std::string name_;
  File file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  bool endOfData_ = false;
};

// Whether TextReader::ReadNumber, with the same `maximumLength`, takes a
// number from this line and accepts it (the rest of the line, which its
// callers skip, may hold anything): what a settings line that is read as a
// number must be before it is stored. A line of blanks is no number: the
// reader would take the next line's.
bool ReadsAsNumber(std::string_view line, std::size_t maximumLength = SIZE_MAX);
// What an answer that is no such number is told.
inline constexpr std::string_view NumberRefusal =
    "That is not a number from -32768 to 32767.";

// Every line of a text file, each read whole: a file always has at least
// one line, an empty file one empty line. Ends the program with the
// run-time I/O error when the file can't be read.
std::vector<std::string> ReadTextLines(Env& env, std::string_view path);
// The same lines handed one at a time, in the file's order, to `visit`,
// through one buffer: what it costs in memory does not grow with the file.
void ForEachTextLine(Env& env, std::string_view path,
                     const std::function<void(std::string_view)>& visit);

enum class WriteMode {
  Replace,  // the whole file, written beside it and then renamed over it
  Create,   // a new file, made in place; fails with 80 when the name exists,
            // and a file it made but could not write whole is removed again
  Append,   // added at the end of an existing file
};

class TextWriter {
 public:
  // Replace writes the lines to a temporary file of its own beside the file
  // (Files::BeginReplace), through a buffer that goes out whenever it fills,
  // and at Close flushes it and renames it over the file, so an interrupted
  // run leaves the old file or the new one, with the old file's owner and
  // mode; a writer destroyed before its Close leaves the old file. Append
  // writes everything in one transfer at Close: first a CR LF when the file's
  // last line has no line end, and in place of the end-of-file marks (1Ah) the
  // file ends with, which a DOS reader stops at. A failed append is taken back,
  // so the file is as it was, its length and its marks. These are the sysop's
  // own files: a link at the name is followed to the file it names and stays a
  // link.
  TextWriter(Env& env, std::string_view path, WriteMode mode,
             Access access = Access::Everyone);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Puts the text on disk; ends the program with the run-time I/O error when
  // any step fails.
  void Close();

 private:
  Env& env_;
  std::string path_;
  WriteMode mode_;
  Access access_;
  // Puts the buffer into the replacement, begun at the first call.
  void Drain();

  std::string contents_;
  bool closed_ = false;
  Replacement replacement_;
  bool replacing_ = false;
};

}  // namespace platform
