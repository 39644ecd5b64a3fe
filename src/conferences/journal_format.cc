// The intent journal's format: the plan of the operation under way and the
// records appended while it is carried out, one line each, every line with
// a check sum of its own. The plan part is written whole and renamed into
// place, so it is there entire or not at all; an appended record cut short
// by a kill fails its check sum and is taken as never written.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "conferences/plan.h"
#include "netmail/netmail.h"

namespace conferences {

namespace {

constexpr std::string_view Magic = "ZYLOCON-JOURNAL";
constexpr int Version = 1;
// Bounds for what a journal may hold, so that a damaged one can't make the
// reader take all the memory there is.
constexpr std::size_t MaximumSteps = 64;
constexpr std::size_t MaximumLines = 16;
// A subscription's plan: an add's six steps (a delete's six at most) for
// each echo, and the one request with a line for each.
constexpr std::size_t MaximumManySteps = MaximumEchoes * 6 + 1;
constexpr std::size_t MaximumManyLines = MaximumEchoes;
constexpr std::size_t MaximumField = 4096;

constexpr std::array<std::uint32_t, 256> CrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

std::uint32_t Crc32(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    crc = CrcTable[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

constexpr char Hex[] = "0123456789ABCDEF";

// A field as the journal writes it: every byte that could split a line or a
// field, and every byte outside printable ASCII, as %XX.
std::string Encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b <= 0x20 || b >= 0x7F || ch == '%' || ch == '#' || ch == '=') {
      out += '%';
      out += Hex[b >> 4];
      out += Hex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Raw bytes as hexadecimal, for the images.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += Hex[b >> 4];
    out += Hex[b & 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> BytesOf(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

// A line with its check sum and line end.
std::string Sealed(std::string_view payload) {
  char sum[16];
  std::snprintf(sum, sizeof sum, " #%08X\r\n",
                static_cast<unsigned>(Crc32(payload)));
  return std::string(payload) + sum;
}

// The payload of a sealed line, or nullopt when its check sum fails.
std::optional<std::string_view> Unsealed(std::string_view line) {
  if (line.size() < 10 || line[line.size() - 10] != ' ' ||
      line[line.size() - 9] != '#') {
    return std::nullopt;
  }
  const std::string_view payload = line.substr(0, line.size() - 10);
  std::uint32_t sum = 0;
  const std::string_view digits = line.substr(line.size() - 8);
  for (char c : digits) {
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    sum = sum * 16 + static_cast<std::uint32_t>(v);
  }
  if (sum != Crc32(payload)) return std::nullopt;
  return payload;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return words;
}

// The key=value fields of a line after its first word.
std::optional<std::map<std::string, std::string, std::less<>>> Fields(
    const std::vector<std::string_view>& words) {
  std::map<std::string, std::string, std::less<>> fields;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = Decode(words[i].substr(eq + 1));
    if (!value || value->size() > MaximumField) return std::nullopt;
    if (!fields.emplace(std::string(words[i].substr(0, eq)), *value).second) {
      return std::nullopt;
    }
  }
  return fields;
}

template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
  Number value{};
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

constexpr std::string_view OperationNames[] = {"add", "delete", "subscribe",
                                               "unsubscribe", "balance"};

constexpr std::string_view KindNames[] = {"append-lines",
                                          "remove-export-lines",
                                          "remove-import-group",
                                          "remove-ledger-line",
                                          "remove-area-line",
                                          "create-subboard",
                                          "delete-subboard",
                                          "make-directory",
                                          "remove-directory",
                                          "request",
                                          "requests",
                                          "balance-tree"};

std::string_view NameOf(StepKind kind) {
  return KindNames[static_cast<int>(kind)];
}

// The names of the results in their order, Unknown's the last.
constexpr std::string_view ResultNames[] = {
    "",        "present",   "appended", "absent",   "removed",  "not removed",
    "made",    "not made",  "deleted",  "balanced", "skipped",  "none",
    "refused", "no pelmox", "found",    "sent",     "not sent", "?"};
static_assert(std::size(ResultNames) ==
              static_cast<std::size_t>(StepResult::Unknown) + 1);

std::optional<StepKind> KindNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(KindNames); ++i) {
    if (KindNames[i] == name) return static_cast<StepKind>(i);
  }
  return std::nullopt;
}

std::string Field(std::string_view key, std::string_view value) {
  return " " + std::string(key) + "=" + Encode(value);
}

}  // namespace

std::string SealLine(std::string_view payload) { return Sealed(payload); }

std::optional<std::string_view> UnsealLine(std::string_view line) {
  return Unsealed(line);
}

std::string GenerationText(std::uint64_t generation) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(generation));
  return text;
}

std::optional<std::uint64_t> GenerationOf(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(v);
  }
  return value;
}

std::string_view NameOf(StepResult result) {
  return ResultNames[static_cast<int>(result)];
}

StepResult ResultNamed(std::string_view name) {
  // Unknown's own "?" is no name a result is written under.
  for (std::size_t i = 0; i + 1 < std::size(ResultNames); ++i) {
    if (ResultNames[i] == name) return static_cast<StepResult>(i);
  }
  return StepResult::Unknown;
}

namespace {

// The text fields of a step line in their order, each with the field of
// the step's kind that it holds, or null for a kind without one. Every step
// line has every field: empty, and 0 for the numbers, where its kind has
// none. Posting comes after the address's numbers.
template <typename Kind>
auto TextFieldsOf(Kind& s) {
  using Text =
      std::conditional_t<std::is_const_v<Kind>, const std::string, std::string>;
  std::array<std::pair<std::string_view, Text*>, 5> fields{
      {{"file", nullptr},
       {"name", nullptr},
       {"folder", nullptr},
       {"text", nullptr},
       {"posting", nullptr}}};
  if constexpr (requires { s.file; }) fields[0].second = &s.file;
  if constexpr (requires { s.name; }) fields[1].second = &s.name;
  if constexpr (requires { s.folder; }) fields[2].second = &s.folder;
  if constexpr (requires { s.text; }) fields[3].second = &s.text;
  if constexpr (requires { s.postingMode; }) fields[4].second = &s.postingMode;
  return fields;
}

// A step's line and the lines that follow it.
std::string EncodeStep(const Step& step) {
  return std::visit(
      [&](const auto& s) {
        std::string payload = "step" + Field("kind", NameOf(KindOf(step)));
        const auto fields = TextFieldsOf(s);
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].first == "posting") {
            std::int16_t address[3] = {0, 0, 0};
            if constexpr (requires { s.zone; }) {
              address[0] = s.zone;
              address[1] = s.net;
              address[2] = s.node;
            }
            payload += Field("zone", std::to_string(address[0])) +
                       Field("net", std::to_string(address[1])) +
                       Field("node", std::to_string(address[2]));
          }
          payload +=
              Field(fields[i].first, fields[i].second ? *fields[i].second : "");
        }
        const std::vector<std::string> none;
        const std::vector<std::string>* lines = &none;
        if constexpr (requires { s.lines; }) lines = &s.lines;
        std::string encoded =
            Sealed(payload + Field("lines", std::to_string(lines->size())));
        for (const std::string& line : *lines) {
          encoded += Sealed("line" + Field("text", line));
        }
        return encoded;
      },
      step);
}

}  // namespace

std::string EncodeJournal(const Plan& plan, std::uint32_t started,
                          std::string_view operation,
                          std::optional<std::uint64_t> generation) {
  std::string text = Sealed(
      std::string(Magic) + " " + std::to_string(Version) +
      Field("started", std::to_string(started)) +
      (operation.empty() ? std::string() : Field("operation", operation)) +
      (generation ? Field("generation", GenerationText(*generation)) : ""));
  text += Sealed(
      "plan" +
      Field("operation", OperationNames[static_cast<int>(plan.operation)]) +
      Field("name", plan.name) + Field("tag", plan.tag));
  for (const Step& step : plan.steps) text += EncodeStep(step);
  text += Sealed("end" + Field("steps", std::to_string(plan.steps.size())));
  return text;
}

std::string EncodeStepDone(std::size_t step, std::string_view result) {
  return Sealed("done" + Field("step", std::to_string(step)) +
                Field("result", result));
}

std::string EncodeStepDone(std::size_t step, StepResult result) {
  return EncodeStepDone(step, NameOf(result));
}

std::string EncodeStepFailed(std::size_t step) {
  return Sealed("failed" + Field("step", std::to_string(step)));
}

std::string EncodeStepAbsent(std::size_t step) {
  return Sealed("absent" + Field("step", std::to_string(step)));
}

std::string EncodeImage(std::size_t step, const bbsdata::WriteImage& image) {
  return Sealed("image" + Field("step", std::to_string(step)) +
                Field("file", image.file) +
                Field("offset", std::to_string(image.offset)) +
                Field("length", std::to_string(image.lengthBefore)) +
                " before=" + HexOf(image.before) +
                " after=" + HexOf(image.after));
}

std::string EncodeCreated(std::size_t step, std::string_view file) {
  return Sealed("created" + Field("step", std::to_string(step)) +
                Field("file", file));
}

std::string EncodeTemporary(std::string_view file, std::string_view name) {
  return Sealed("temporary" + Field("file", file) + Field("name", name));
}

std::string EncodeOver() { return Sealed("over"); }

namespace {

using FieldMap = std::map<std::string, std::string, std::less<>>;

// A journal's whole lines, each with the offset just past its line end,
// read one after the other.
class JournalLines {
 public:
  explicit JournalLines(std::string_view bytes) {
    const std::size_t total = bytes.size();
    while (!bytes.empty()) {
      const std::size_t end = bytes.find("\r\n");
      // A record is written with its line end in one go: a last line
      // without one is a record cut short.
      if (end == std::string_view::npos) break;
      lines_.push_back(bytes.substr(0, end));
      bytes.remove_prefix(end + 2);
      ends_.push_back(total - bytes.size());
    }
  }
  bool more() const { return at_ < lines_.size(); }
  // The next line's payload, nullopt at the end or when its check sum
  // fails.
  std::optional<std::string_view> NextPayload() {
    if (at_ >= lines_.size()) return std::nullopt;
    return Unsealed(lines_[at_++]);
  }
  // The same as words.
  std::optional<std::vector<std::string_view>> Next() {
    const std::optional<std::string_view> payload = NextPayload();
    if (!payload) return std::nullopt;
    return Words(*payload);
  }
  // The offset just past the last line read.
  std::size_t end() const { return ends_[at_ - 1]; }

 private:
  std::vector<std::string_view> lines_;
  std::vector<std::size_t> ends_;
  std::size_t at_ = 0;
};

// The first line: the magic word, the version, when the journal was begun
// and the generation of the installation it belongs to; a journal of the
// previous version has no generation. The reason it is not sound, or "".
std::string DecodeHead(const std::optional<std::vector<std::string_view>>& head,
                       JournalContents& journal) {
  if (!head || head->size() < 3 || head->size() > 5 ||
      (*head)[0] != Magic || (*head)[1] != std::to_string(Version)) {
    return "it is not a journal of this version of ZYLOCON";
  }
  const std::string damaged = "its first line is damaged";
  // The fields after the version: started=..., then the operation's id and
  // the installation's generation, which journals of older runs lack.
  std::vector<std::string_view> headWords(head->begin(), head->end());
  headWords.erase(headWords.begin() + 1);  // the fields after the magic word
  const auto headFields = Fields(headWords);
  if (!headFields || !headFields->count("started") ||
      headFields->size() != head->size() - 2 ||
      headFields->size() !=
          1 + headFields->count("operation") + headFields->count("generation")) {
    return damaged;
  }
  if (const auto id = headFields->find("operation");
      id != headFields->end()) {
    if (!netmail::IsOperationId(id->second)) return damaged;
    journal.operation = id->second;
  }
  const auto started =
      NumberOf<std::uint32_t>(headFields->find("started")->second);
  if (!started) return damaged;
  journal.started = *started;
  if (const auto g = headFields->find("generation"); g != headFields->end()) {
    journal.generation = GenerationOf(g->second);
    if (!journal.generation) return damaged;
  }
  return {};
}

// The plan line: the operation, its conference and its tag. False when it
// is not sound.
bool DecodePlanLine(const std::optional<std::vector<std::string_view>>& line,
                    Plan& plan) {
  const auto planFields = line && !line->empty() && (*line)[0] == "plan"
                              ? Fields(*line)
                              : std::nullopt;
  if (!planFields || planFields->size() != 3 ||
      !planFields->count("operation") || !planFields->count("name") ||
      !planFields->count("tag")) {
    return false;
  }
  const std::string& operation = planFields->find("operation")->second;
  const auto named = std::find(std::begin(OperationNames),
                               std::end(OperationNames), operation);
  if (named == std::end(OperationNames)) return false;
  plan.operation = static_cast<Operation>(named - std::begin(OperationNames));
  plan.name = planFields->find("name")->second;
  plan.tag = planFields->find("tag")->second;
  return true;
}

// A step of a kind, its fields empty.
template <std::size_t... Index>
Step StepOfKind(StepKind kind, std::index_sequence<Index...>) {
  static constexpr Step (*Make[])() = {
      [] { return Step(std::in_place_index<Index>); }...};
  return Make[static_cast<std::size_t>(kind)]();
}
Step StepOfKind(StepKind kind) {
  return StepOfKind(kind,
                    std::make_index_sequence<std::variant_size_v<Step>>());
}

// A step line's fields and the lines that follow it; nullopt when they
// are not sound.
std::optional<Step> DecodeStep(const FieldMap& fields, JournalLines& lines,
                               std::size_t mostLines) {
  static constexpr std::string_view Keys[] = {
      "kind", "file", "name", "folder",  "text",
      "zone", "net",  "node", "posting", "lines"};
  if (fields.size() != std::size(Keys)) return std::nullopt;
  for (std::string_view key : Keys) {
    if (!fields.count(key)) return std::nullopt;
  }
  const auto kind = KindNamed(fields.find("kind")->second);
  const auto zone = NumberOf<std::int16_t>(fields.find("zone")->second);
  const auto net = NumberOf<std::int16_t>(fields.find("net")->second);
  const auto node = NumberOf<std::int16_t>(fields.find("node")->second);
  const auto count = NumberOf<std::size_t>(fields.find("lines")->second);
  if (!kind || !zone || !net || !node || !count || *count > mostLines) {
    return std::nullopt;
  }
  std::vector<std::string> stepLines;
  for (std::size_t i = 0; i < *count; ++i) {
    auto line = lines.Next();
    const auto lineFields = line && !line->empty() && (*line)[0] == "line"
                                ? Fields(*line)
                                : std::nullopt;
    if (!lineFields || lineFields->size() != 1 || !lineFields->count("text")) {
      return std::nullopt;
    }
    stepLines.push_back(lineFields->find("text")->second);
  }
  // The fields of its kind; one its kind has none of must be empty, as
  // every step line is written.
  Step step = StepOfKind(*kind);
  bool sound = true;
  std::visit(
      [&](auto& s) {
        for (const auto& [key, field] : TextFieldsOf(s)) {
          const std::string& value = fields.find(key)->second;
          if (field != nullptr) {
            *field = value;
          } else if (!value.empty()) {
            sound = false;
          }
        }
        if constexpr (requires { s.lines; }) {
          s.lines = std::move(stepLines);
        } else if (!stepLines.empty()) {
          sound = false;
        }
        if constexpr (requires { s.zone; }) {
          s.zone = *zone;
          s.net = *net;
          s.node = *node;
        } else if (*zone != 0 || *net != 0 || *node != 0) {
          sound = false;
        }
      },
      step);
  if (!sound) return std::nullopt;
  return step;
}

// The steps of the plan up to its end line. False when they are not sound.
bool DecodeSteps(JournalLines& lines, Plan& plan) {
  const bool many = plan.operation == Operation::Subscribe ||
                    plan.operation == Operation::Unsubscribe;
  const std::size_t mostSteps = many ? MaximumManySteps : MaximumSteps;
  const std::size_t mostLines = many ? MaximumManyLines : MaximumLines;
  for (;;) {
    auto words = lines.Next();
    if (!words || words->empty()) return false;
    if ((*words)[0] == "end") {
      const auto fields = Fields(*words);
      const auto count =
          fields && fields->count("steps")
              ? NumberOf<std::size_t>(fields->find("steps")->second)
              : std::nullopt;
      return count && *count == plan.steps.size();
    }
    const auto fields = (*words)[0] == "step" ? Fields(*words) : std::nullopt;
    if (!fields || plan.steps.size() >= mostSteps) return false;
    std::optional<Step> step = DecodeStep(*fields, lines, mostLines);
    if (!step) return false;
    plan.steps.push_back(std::move(*step));
  }
}

// An image record: the write of a BBS step, with the bytes before and
// after it. False when it is not sound.
bool DecodeImage(const FieldMap& fields, std::vector<std::uint8_t> before,
                 std::vector<std::uint8_t> after, bbsdata::WriteImage& image) {
  if (fields.size() != 4 || !fields.count("file") || !fields.count("offset") ||
      !fields.count("length")) {
    return false;
  }
  image.file = fields.find("file")->second;
  const auto offset = NumberOf<std::int64_t>(fields.find("offset")->second);
  const auto length = NumberOf<std::int64_t>(fields.find("length")->second);
  if (!offset || !length || *offset < 0 || *length < 0) return false;
  image.offset = *offset;
  image.lengthBefore = *length;
  image.before = std::move(before);
  image.after = std::move(after);
  return true;
}

// One record appended while the plan was carried out, taken into the
// journal's contents. False when it is no sound record of this plan.
bool DecodeRecord(std::string_view payload, JournalContents& journal) {
  const std::vector<std::string_view> words = Words(payload);
  const std::string_view kind = words.empty() ? "" : words[0];
  std::vector<std::string_view> named;
  std::vector<std::uint8_t> before, after;
  for (std::string_view w : words) {
    if (w.starts_with("before=")) {
      const auto bytes = BytesOf(w.substr(7));
      if (!bytes) return false;
      before = *bytes;
    } else if (w.starts_with("after=")) {
      const auto bytes = BytesOf(w.substr(6));
      if (!bytes) return false;
      after = *bytes;
    } else {
      named.push_back(w);
    }
  }
  const auto fields = Fields(named);
  // The records of no step: a temporary file about to be made, and the end
  // of the operation.
  if (kind == "temporary" && fields && fields->size() == 2 &&
      fields->count("file") && fields->count("name") && before.empty() &&
      after.empty()) {
    journal.temporaries.push_back(
        {fields->find("file")->second, fields->find("name")->second});
    return true;
  }
  if (kind == "over" && words.size() == 1) {
    journal.over = true;
    return true;
  }
  const auto step = fields && fields->count("step")
                        ? NumberOf<std::size_t>(fields->find("step")->second)
                        : std::nullopt;
  if (!step || *step >= journal.plan.steps.size()) return false;
  if (kind == "done" && fields->size() == 2 && fields->count("result")) {
    journal.done[*step] = true;
    journal.results[*step] = ResultNamed(fields->find("result")->second);
  } else if (kind == "failed" && fields->size() == 1) {
    journal.failed = *step;
  } else if (kind == "absent" && fields->size() == 1) {
    journal.absent[*step] = true;
  } else if (kind == "created" && fields->size() == 2 &&
             fields->count("file")) {
    journal.changes[*step].created.push_back(fields->find("file")->second);
  } else if (kind == "image") {
    bbsdata::WriteImage image;
    if (!DecodeImage(*fields, std::move(before), std::move(after), image)) {
      return false;
    }
    journal.changes[*step].writes.push_back(std::move(image));
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<JournalContents> DecodeJournal(std::string_view bytes,
                                             std::string& why) {
  JournalLines lines(bytes);
  JournalContents journal;
  auto fail = [&](std::string reason) -> std::optional<JournalContents> {
    why = std::move(reason);
    return std::nullopt;
  };
  // The plan part: any fault there and the journal is not to be acted on.
  if (std::string head = DecodeHead(lines.Next(), journal); !head.empty()) {
    return fail(std::move(head));
  }
  if (!DecodePlanLine(lines.Next(), journal.plan) ||
      !DecodeSteps(lines, journal.plan)) {
    return fail("its plan is damaged");
  }
  const std::size_t steps = journal.plan.steps.size();
  journal.done.assign(steps, false);
  journal.results.assign(steps, StepResult::None);
  journal.absent.assign(steps, false);
  journal.changes.assign(steps, {});

  // The records appended while the plan was carried out. Each is written
  // with its line end in one go, so a record a run cut short has none and
  // was left out above; every whole line must be a sound record of this
  // plan. One that is not was not written by a run cut short: the journal
  // is damaged, and its images can't be trusted to undo anything.
  journal.length = lines.end();
  while (lines.more()) {
    const std::optional<std::string_view> payload = lines.NextPayload();
    if (!payload || !DecodeRecord(*payload, journal)) {
      return fail("its records are damaged");
    }
    journal.length = lines.end();
  }
  return journal;
}

}  // namespace conferences
