// Text files with the system's reading and writing rules, and the run-time
// I/O error report that ends the program when any of their operations fails.
#include "platform/text_file.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace platform {

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;
// What a replacement collects before it goes out to the temporary file.
constexpr std::size_t WriteChunk = 64 * 1024;

// Writes all the bytes, flushes them to disk and closes the file; the first
// failure's code, or 0.
int PutAndClose(Files& files, File& file, std::span<const std::uint8_t> bytes) {
  int code = Appender(files, file).Append(bytes);
  if (code == IoOk) code = files.Sync(file);
  const int closeCode = files.Close(file);
  return code == IoOk ? closeCode : code;
}
constexpr std::uint8_t EndOfFileMark = 0x1A;

// Where the text of a file ends for an append: before the run of
// end-of-file marks the file may end with, and whether the last line there
// lacks its line end (a lone CR or LF ends a line, as the reader has it).
struct TextEnd {
  std::int64_t at = 0;
  bool lineOpen = false;
};

int FindTextEnd(Files& files, File& file, std::int64_t length, TextEnd& end) {
  std::array<std::uint8_t, 4096> chunk;
  std::int64_t at = length;
  while (at > 0) {
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::int64_t>(at, static_cast<std::int64_t>(chunk.size())));
    if (int code = files.Seek(file, at - static_cast<std::int64_t>(size))) {
      return code;
    }
    const Transfer got = files.Read(file, {chunk.data(), size});
    if (got.code != IoOk) return got.code;
    if (got.count != size) return IoDiskReadError;
    std::size_t text = size;
    while (text > 0 && chunk[text - 1] == EndOfFileMark) --text;
    at -= static_cast<std::int64_t>(size - text);
    if (text > 0) {
      end.lineOpen = chunk[text - 1] != '\r' && chunk[text - 1] != '\n';
      break;
    }
  }
  end.at = at;
  return IoOk;
}

// Puts a file that an append failed on back as it was: its old length, and
// the end-of-file marks that stood from `textEnd` to it. Nothing below
// `textEnd` was written. Best effort: the append's own failure is what is
// reported.
void RestoreEnd(Files& files, File& file, std::int64_t length,
                std::int64_t textEnd) {
  static_cast<void>(files.Truncate(file, length));
  if (textEnd < length) {
    const std::vector<std::uint8_t> marks(
        static_cast<std::size_t>(length - textEnd), EndOfFileMark);
    if (files.Seek(file, textEnd) == IoOk) {
      static_cast<void>(files.Write(file, marks));
    }
  }
  static_cast<void>(files.Sync(file));
}

}  // namespace

void RunTimeIoError(Env& env, int code, std::string_view name) {
  Fail(env, {FailureKind::RunTime, code, std::string(name)});
}

// --- TextReader ------------------------------------------------------------

TextReader::TextReader(Env& env, std::string_view path)
    : env_(env), name_(path) {
  if (int code = env_.files.Open(path, OpenMode::Read, file_, Access::Everyone,
                                 Links::Follow)) {
    RunTimeIoError(env_, code, name_);
  }
  std::int64_t length = 0;
  if (int code = env_.files.Size(file_, length)) {
    RunTimeIoError(env_, code, name_);
  }
  if (length > MaxTextFileBytes) RunTimeIoError(env_, IoFileTooLarge, name_);
}

TextReader::~TextReader() = default;

int TextReader::Peek() {
  if (position_ < buffer_.size()) {
    const std::uint8_t byte = buffer_[position_];
    return byte == EndOfFileMark ? -1 : byte;
  }
  if (endOfData_) return -1;
  if (!file_.IsOpen()) RunTimeIoError(env_, IoFileNotOpen, name_);
  buffer_.resize(ReadChunk);
  const Transfer got = env_.files.Read(file_, buffer_);
  if (got.code != IoOk) RunTimeIoError(env_, got.code, name_);
  buffer_.resize(got.count);
  position_ = 0;
  if (got.count == 0) {
    endOfData_ = true;
    return -1;
  }
  return Peek();
}

void TextReader::Advance() { ++position_; }

bool TextReader::AtEnd() { return Peek() < 0; }

std::string TextReader::ReadLine(std::size_t capacity) {
  std::string line;
  ReadLineInto(line, capacity);
  return line;
}

void TextReader::ReadLineInto(std::string& line, std::size_t capacity) {
  line.clear();
  for (;;) {
    if (Peek() < 0) return;
    // The rest of the line within the buffer, found in one scan.
    const std::uint8_t* begin = buffer_.data() + position_;
    const std::uint8_t* end = buffer_.data() + buffer_.size();
    const std::uint8_t* stop = begin;
    while (stop != end && *stop != '\r' && *stop != '\n' &&
           *stop != EndOfFileMark) {
      ++stop;
    }
    const std::size_t room = capacity - std::min(capacity, line.size());
    const std::size_t take = std::min<std::size_t>(room, stop - begin);
    line.append(reinterpret_cast<const char*>(begin), take);
    position_ += static_cast<std::size_t>(stop - begin);
    if (stop == end) continue;  // the line goes on in the next chunk
    const int next = Peek();
    if (next == '\r') {
      Advance();
      if (Peek() == '\n') Advance();
    } else if (next == '\n') {
      Advance();
    }
    return;  // at a line end, or at the end-of-file mark
  }
}

void TextReader::SkipLine() { ReadLine(0); }

std::vector<std::string> ReadTextLines(Env& env, std::string_view path) {
  std::vector<std::string> lines;
  ForEachTextLine(
      env, path, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void ForEachTextLine(Env& env, std::string_view path,
                     const std::function<void(std::string_view)>& visit) {
  TextReader file(env, path);
  std::string line;
  do {
    file.ReadLineInto(line, std::string::npos);
    visit(line);
  } while (!file.AtEnd());
  file.Close();
}

namespace {

// The text of one number, taken a byte at a time as the number reader meets
// it: a sign first, then decimal digits, and a value that fits 16 bits. It is
// checked as it comes, so a run of any length costs no memory.
class NumberText {
 public:
  void Add(int b) {
    if (length_ == 0 && (b == '+' || b == '-')) {
      negative_ = b == '-';
    } else if (b >= '0' && b <= '9') {
      digits_ = true;
      if (value_ <= 32768) value_ = value_ * 10 + (b - '0');
    } else {
      invalid_ = true;
    }
    ++length_;
  }
  std::size_t length() const { return length_; }
  bool Valid() const {
    const long value = negative_ ? -value_ : value_;
    return !invalid_ && digits_ && value <= 32767 && value >= -32768;
  }
  std::int16_t Value() const {
    return static_cast<std::int16_t>(negative_ ? -value_ : value_);
  }

 private:
  std::size_t length_ = 0;
  bool negative_ = false;
  bool digits_ = false;
  bool invalid_ = false;
  long value_ = 0;
};

}  // namespace

std::int16_t TextReader::ReadNumber(std::size_t maximumLength) {
  int next = Peek();
  while (next >= 0 && next <= 0x20) {
    Advance();
    next = Peek();
  }
  if (next < 0) return 0;
  // The number's text is the run of bytes above 20h.
  NumberText number;
  while (next > 0x20 && number.length() < maximumLength) {
    number.Add(next);
    Advance();
    next = Peek();
  }
  if (!number.Valid()) RunTimeIoError(env_, IoInvalidNumber, name_);
  return number.Value();
}

bool ReadsAsNumber(std::string_view line, std::size_t maximumLength) {
  std::size_t position = 0;
  const auto byte = [&line](std::size_t at) {
    const auto value = static_cast<std::uint8_t>(line[at]);
    return value == EndOfFileMark ? -1 : int{value};
  };
  while (position < line.size() && byte(position) >= 0 &&
         byte(position) <= 0x20)
    ++position;
  // A line of blanks gives the reader no number: it reads on into the next
  // line.
  if (position == line.size() || byte(position) < 0) return false;
  NumberText number;
  while (position < line.size() && byte(position) > 0x20 &&
         number.length() < maximumLength) {
    number.Add(byte(position++));
  }
  return number.Valid();
}

void TextReader::Close() {
  // Only read: its close can lose nothing.
  if (file_.IsOpen()) static_cast<void>(env_.files.Close(file_));
}

// --- TextWriter ------------------------------------------------------------

TextWriter::TextWriter(Env& env, std::string_view path, WriteMode mode,
                       Access access)
    : env_(env), path_(path), mode_(mode), access_(access) {}

TextWriter::~TextWriter() {
  if (replacing_) env_.files.AbandonReplace(replacement_);
}

void TextWriter::Write(std::string_view text) {
  contents_.append(text);
  if (mode_ == WriteMode::Replace && contents_.size() >= WriteChunk) Drain();
}

void TextWriter::WriteLine(std::string_view text) {
  contents_.append(text);
  contents_.append("\r\n");
  if (mode_ == WriteMode::Replace && contents_.size() >= WriteChunk) Drain();
}

void TextWriter::Drain() {
  if (!replacing_) {
    if (int code = env_.files.BeginReplace(path_, Links::Follow, access_,
                                           replacement_)) {
      closed_ = true;
      RunTimeIoError(env_, code, path_);
    }
    replacing_ = true;
  }
  const int code = Appender(env_.files, replacement_.file).Append(contents_);
  contents_.clear();
  if (code != IoOk) {
    closed_ = true;
    replacing_ = false;
    env_.files.AbandonReplace(replacement_);
    RunTimeIoError(env_, code, path_);
  }
}

void TextWriter::Close() {
  if (closed_) return;
  closed_ = true;
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(contents_.data()),
      contents_.size());
  File file;
  if (mode_ == WriteMode::Create) {
    if (int code = env_.files.Open(path_, OpenMode::CreateNew, file, access_)) {
      RunTimeIoError(env_, code, path_);
    }
    if (int code = PutAndClose(env_.files, file, bytes)) {
      // The file made new goes again: cut short, it would pass for a whole
      // one at the next start. Best effort, after the failure reported.
      static_cast<void>(env_.files.Delete(path_));
      RunTimeIoError(env_, code, path_);
    }
    return;
  }
  if (mode_ == WriteMode::Append) {
    // Opened to read as well: how the file ends decides where the new lines
    // go.
    if (int code = env_.files.Open(path_, OpenMode::ReadWrite, file, access_,
                                   Links::Follow)) {
      RunTimeIoError(env_, code, path_);
    }
    std::int64_t length = 0;
    TextEnd end;
    int code = env_.files.Size(file, length);
    if (code == IoOk) code = FindTextEnd(env_.files, file, length, end);
    if (code == IoOk && !contents_.empty()) {
      // A last line without its line end would have the first new line
      // glued onto it, and a DOS reader stops at an end-of-file mark, so
      // that lines after one are lost to the tosser: the line is ended
      // first, and the marks make way for the new lines.
      const std::string added = end.lineOpen ? "\r\n" + contents_ : contents_;
      const std::int64_t newLength =
          end.at + static_cast<std::int64_t>(added.size());
      code = env_.files.Seek(file, end.at);
      if (code == IoOk) {
        code = Appender(env_.files, file).Append(added);
      }
      if (code == IoOk && newLength < length) {
        code = env_.files.Truncate(file, newLength);
      }
      if (code == IoOk) code = env_.files.Sync(file);
      // A write that fails part of the way (a full disk, the file-size
      // limit) would leave a cut line at the end, which the tosser and the
      // next append would take for a line of its own: the file is put back
      // as it was, its length and the marks it ended with.
      if (code != IoOk) RestoreEnd(env_.files, file, length, end.at);
    }
    const int closeCode = env_.files.Close(file);
    if (code == IoOk) code = closeCode;
    if (code != IoOk) RunTimeIoError(env_, code, path_);
    return;
  }
  // Replace: the new contents go to a temporary file first; only a
  // complete file, flushed by the commit, is renamed over the old one.
  Drain();
  replacing_ = false;
  if (int commit = env_.files.CommitReplace(replacement_)) {
    RunTimeIoError(env_, commit, path_);
  }
}

}  // namespace platform
