// Code page 437, the character set of every text this system shows or
// stores: its Unicode forms for the host's terminal and files, and what a
// terminal without Unicode can show of it.
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "platform/platform_internal.h"

namespace platform {

namespace {

// The glyphs that the text screen draws for the control codes, which a
// character set converter rightly gives as control characters.
constexpr char32_t ControlGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
    U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
    U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
    U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
    U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// The characters of bytes 80h to FFh, kept here rather than asked of the
// host's converters, so that every host shows the same glyphs.
constexpr char32_t HighGlyphs[128] = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5',
    U'\u00E7', U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC',
    U'\u00C4', U'\u00C5', U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6',
    U'\u00F2', U'\u00FB', U'\u00F9', U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2',
    U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192', U'\u00E1', U'\u00ED', U'\u00F3',
    U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', U'\u00BF', U'\u2310',
    U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB', U'\u2591',
    U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B',
    U'\u2510', U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C',
    U'\u255E', U'\u255F', U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560',
    U'\u2550', U'\u256C', U'\u2567', U'\u2568', U'\u2564', U'\u2565', U'\u2559',
    U'\u2558', U'\u2552', U'\u2553', U'\u256B', U'\u256A', U'\u2518', U'\u250C',
    U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580', U'\u03B1', U'\u00DF',
    U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', U'\u03A6',
    U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7',
    U'\u2248', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2',
    U'\u25A0', U'\u00A0',
};

struct Cp437Table {
  char32_t toUnicode[256];
  std::unordered_map<char32_t, std::uint8_t> fromUnicode;

  Cp437Table() {
    for (int b = 0; b < 32; ++b) toUnicode[b] = ControlGlyphs[b];
    for (int b = 32; b < 128; ++b) toUnicode[b] = static_cast<char32_t>(b);
    toUnicode[127] = U'\u2302';
    for (int b = 128; b < 256; ++b) toUnicode[b] = HighGlyphs[b - 128];
    // Typed characters map back; the printable ones first, so that a control
    // glyph never stands in for a letter.
    for (int b = 255; b >= 1; --b) {
      if (b < 32) continue;
      fromUnicode[toUnicode[b]] = static_cast<std::uint8_t>(b);
    }
    for (int b = 1; b < 32; ++b) fromUnicode.emplace(toUnicode[b], b);
  }
};

const Cp437Table& Table() {
  static const Cp437Table table;
  return table;
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the
// bytes there are not a valid sequence.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t length = b0 < 0x80                  ? 1
                       : b0 >= 0xC2 && b0 <= 0xDF ? 2
                       : b0 >= 0xE0 && b0 <= 0xEF ? 3
                       : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                  : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return length;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The ASCII stand-ins, sixteen bytes a row: the control glyphs, then 80h
// to FFh (7Fh, the house, is '^'). A letter loses its accent, a Greek
// letter becomes its Latin look-alike, a corner or a joint of lines is '+'
// and a shade or a block '#'.
constexpr char AsciiOfControls[] =
    " oo******oo*****"
    "><|!PS-|^v><L-^v";
constexpr char AsciiOfHighBytes[] =
    "CueaaaaceeeiiiAA"   // 80h
    "EaAooouuyOUcLYPf"   // 90h
    "aiounNao?--//!<>"   // A0h
    "###|++++++|+++++"   // B0h
    "++++-++++++++=++"   // C0h
    "+++++++++++#_||-"   // D0h
    "aBGpSsutFOOd8fen"   // E0h
    "=+><()/~o..vn2# ";  // F0h
static_assert(sizeof AsciiOfControls == 32 + 1);
static_assert(sizeof AsciiOfHighBytes == 128 + 1);

// The box and line characters B3h to DAh by their shape.
constexpr LineShape LineShapes[] = {
    LineShape::Vertical,   LineShape::RightTee,   LineShape::RightTee,
    LineShape::RightTee,   LineShape::UpperRight, LineShape::UpperRight,
    LineShape::RightTee,   LineShape::Vertical,   LineShape::UpperRight,
    LineShape::LowerRight, LineShape::LowerRight, LineShape::LowerRight,
    LineShape::UpperRight,  // BFh
    LineShape::LowerLeft,  LineShape::BottomTee,  LineShape::TopTee,
    LineShape::LeftTee,    LineShape::Horizontal, LineShape::Cross,
    LineShape::LeftTee,    LineShape::LeftTee,    LineShape::LowerLeft,
    LineShape::UpperLeft,  LineShape::BottomTee,  LineShape::TopTee,
    LineShape::LeftTee,    LineShape::Horizontal, LineShape::Cross,
    LineShape::BottomTee,  // CFh
    LineShape::BottomTee,  LineShape::TopTee,     LineShape::TopTee,
    LineShape::LowerLeft,  LineShape::LowerLeft,  LineShape::UpperLeft,
    LineShape::UpperLeft,  LineShape::Cross,      LineShape::Cross,
    LineShape::LowerRight, LineShape::UpperLeft};  // DAh
constexpr std::uint8_t FirstLineCharacter = 0xB3;
static_assert(std::size(LineShapes) == 0xDA - FirstLineCharacter + 1);

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) { return Table().toUnicode[byte]; }

std::optional<std::uint8_t> UnicodeToCp437(char32_t ch) {
  const auto& map = Table().fromUnicode;
  auto it = map.find(ch);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

char Cp437ToAscii(std::uint8_t byte) {
  if (byte < 0x20) return AsciiOfControls[byte];
  if (byte == 0x7F) return '^';
  if (byte < 0x80) return static_cast<char>(byte);
  return AsciiOfHighBytes[byte - 0x80];
}

LineShape Cp437LineShape(std::uint8_t byte) {
  if (byte < FirstLineCharacter ||
      byte >= FirstLineCharacter + std::size(LineShapes)) {
    return LineShape::None;
  }
  return LineShapes[byte - FirstLineCharacter];
}

std::string HostTextToCp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(text, pos, cp);
    if (length == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.push_back(static_cast<char>(UnicodeToCp437(cp).value_or('?')));
    }
    pos += length;
  }
  return out;
}

std::string Cp437ToHostText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
    }
  }
  return out;
}

std::string TranscriptText(std::string_view cp437Text) {
  std::string out;
  out.reserve(cp437Text.size());
  for (char c : cp437Text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      out.push_back('^');
      out.push_back(static_cast<char>(byte ^ 0x40));
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
    }
  }
  return out;
}

}  // namespace platform
