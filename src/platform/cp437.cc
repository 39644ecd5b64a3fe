// Code page 437, the character set of every text this system shows or
// stores: its Unicode forms for the host's terminal and files, and what a
// terminal without Unicode can show of it.
#include <iconv.h>

#include <cstring>
#include <iterator>
#include <unordered_map>

#include "platform/platform_internal.h"

namespace platform {

namespace {

// The glyphs that the text screen draws for the control codes, which
// iconv rightly gives as control characters.
constexpr char32_t ControlGlyphs[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
    U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
    U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
    U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
    U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

struct Cp437Table {
  char32_t toUnicode[256];
  std::unordered_map<char32_t, std::uint8_t> fromUnicode;

  Cp437Table() {
    for (int b = 0; b < 32; ++b) toUnicode[b] = ControlGlyphs[b];
    for (int b = 32; b < 128; ++b) toUnicode[b] = static_cast<char32_t>(b);
    toUnicode[127] = U'\u2302';
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    for (int b = 128; b < 256; ++b) {
      toUnicode[b] = U'?';
      if (cd == reinterpret_cast<iconv_t>(-1)) continue;
      char in[1] = {static_cast<char>(b)};
      unsigned char out[4] = {};
      char* inp = in;
      char* outp = reinterpret_cast<char*>(out);
      std::size_t inLeft = 1;
      std::size_t outLeft = 4;
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) !=
              static_cast<size_t>(-1) &&
          outLeft == 0) {
        toUnicode[b] = static_cast<char32_t>(out[0] | (out[1] << 8) |
                                             (out[2] << 16) | (out[3] << 24));
      }
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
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
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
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
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      AppendUtf8(out, Cp437ToUnicode(b));
    }
  }
  return out;
}

std::string TranscriptText(std::string_view cp437Text) {
  std::string out;
  out.reserve(cp437Text.size());
  for (char c : cp437Text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      out.push_back('^');
      out.push_back(static_cast<char>(b ^ 0x40));
    } else {
      AppendUtf8(out, Cp437ToUnicode(b));
    }
  }
  return out;
}

}  // namespace platform
