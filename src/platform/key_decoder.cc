// The terminal's bytes as DOS key codes.
#include <cstdlib>

#include "platform/console.h"
#include "platform/platform_internal.h"
#include "platform/screen.h"

namespace platform {

namespace {
// The longest escape sequence kept; anything longer is noise and dropped.
constexpr std::size_t LongestSequence = 16;

// The first parameter and the modifier of a CSI sequence ("15;3" gives 15
// and 3); missing ones are 1.
void CsiParameters(const std::string& params, int& first, int& modifier) {
  first = 1;
  modifier = 1;
  const std::size_t semicolon = params.find(';');
  const std::string a = params.substr(0, semicolon);
  if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos &&
      a.size() < 4) {
    first = std::atoi(a.c_str());
  }
  if (semicolon != std::string::npos) {
    const std::string b = params.substr(semicolon + 1);
    if (!b.empty() && b.find_first_not_of("0123456789") == std::string::npos &&
        b.size() < 4) {
      modifier = std::atoi(b.c_str());
    }
  }
}

// The scan code of function key n (1..10) with a modifier as the terminal
// gives it (2 Shift, 3 Alt, 5 Ctrl).
int FunctionKey(int n, int modifier) {
  if (n == 11) return modifier == 1 ? 133 : 0;
  if (n == 12) return modifier == 1 ? 134 : 0;
  switch (modifier) {
    case 1:
      return 58 + n;
    case 2:
      return 83 + n;
    case 5:
      return 93 + n;
    case 3:
      return 103 + n;
    default:
      return 0;
  }
}
}  // namespace

void KeyDecoder::Extended(int scanCode) {
  if (scanCode <= 0) return;
  keys_.push_back(0);
  keys_.push_back(static_cast<std::uint8_t>(scanCode));
}

void KeyDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      Ground(byte);
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        sequence_.clear();
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte == 27) {
        keys_.push_back(key::Escape);  // the first ESC stood alone
      } else {
        // An Alt chord: DOS would give a scan code we have no use for, and
        // taking it as ESC would end a menu the user never meant to leave.
        state_ = State::Ground;
      }
      return;
    case State::Ss3: {
      state_ = State::Ground;
      static constexpr struct {
        std::uint8_t final;
        int scan;
      } Ss3Keys[] = {{'A', key::Up},   {'B', key::Down}, {'C', key::Right},
                     {'D', key::Left}, {'H', key::Home}, {'F', key::End},
                     {'P', 59},        {'Q', 60},        {'R', 61},
                     {'S', 62},        {'M', -1}};
      for (const auto& k : Ss3Keys) {
        if (k.final == byte) {
          if (k.scan == -1) {
            keys_.push_back(key::Enter);  // keypad Enter
          } else {
            Extended(k.scan);
          }
        }
      }
      return;
    }
    case State::Csi:
      if (sequence_ == "[") {  // the Linux console's ESC [ [ A for F1
        state_ = State::Ground;
        if (byte >= 'A' && byte <= 'E') Extended(59 + (byte - 'A'));
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E && !(byte == '[' && sequence_.empty())) {
        state_ = State::Ground;
        FinishCsi(byte);
        return;
      }
      if (byte < 0x20 || byte > 0x7E) {
        state_ = State::Ground;  // broken sequence: drop it
        if (byte == 27) state_ = State::Escape;
        return;
      }
      if (sequence_.size() >= LongestSequence) {
        state_ = State::SkipCsi;  // noise: drop it to its final byte
        return;
      }
      sequence_.push_back(static_cast<char>(byte));
      return;
    case State::SkipCsi:
      if (byte < 0x20 || byte > 0x7E) {
        state_ = byte == 27 ? State::Escape : State::Ground;
      } else if (byte >= 0x40) {
        state_ = State::Ground;
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;  // invalid: drop what came so far
        Ground(byte);
        return;
      }
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--utf8Left_ == 0) {
        state_ = State::Ground;
        if (codePoint_ < utf8Minimum_ || codePoint_ > 0x10FFFF ||
            (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF)) {
          return;
        }
        if (auto b = UnicodeToCp437(codePoint_); b && *b >= 32) {
          keys_.push_back(*b);
        }
      }
      return;
  }
}

void KeyDecoder::Ground(std::uint8_t byte) {
  if (byte == 27) {
    state_ = State::Escape;
  } else if (byte == 3) {
    break_ = true;
  } else if (byte == 127 || byte == 8) {
    keys_.push_back(key::Backspace);
  } else if (byte == 10 || byte == 13) {
    keys_.push_back(key::Enter);
  } else if (byte == 0) {
    // Ctrl-Space or Ctrl-@: a 0 alone would start an extended key.
  } else if (byte < 0x80) {
    keys_.push_back(byte);
  } else if (highBytes_) {
    if (const std::uint8_t code = (*highBytes_)[byte - 0x80]; code >= 32) {
      keys_.push_back(code);
    }
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    utf8Left_ = byte <= 0xDF ? 1 : byte <= 0xEF ? 2 : 3;
    utf8Minimum_ = utf8Left_ == 1 ? 0x80 : utf8Left_ == 2 ? 0x800 : 0x10000;
    codePoint_ = byte & (0x3F >> utf8Left_);
  }
  // Other bytes of 80h and up are not UTF-8 and are dropped.
}

void KeyDecoder::FinishCsi(std::uint8_t final) {
  int first = 1;
  int modifier = 1;
  // Private sequences (ESC [ ? ..., ESC [ < ...) are replies and mouse
  // reports, never keys.
  if (!sequence_.empty() && (sequence_[0] < '0' || sequence_[0] > ';')) return;
  CsiParameters(sequence_, first, modifier);
  switch (final) {
    case 'A':
      if (modifier == 1) Extended(key::Up);
      return;
    case 'B':
      if (modifier == 1) Extended(key::Down);
      return;
    case 'C':
      if (modifier == 1) Extended(key::Right);
      return;
    case 'D':
      if (modifier == 1) Extended(key::Left);
      return;
    case 'H':
      if (modifier == 1) Extended(key::Home);
      return;
    case 'F':
      if (modifier == 1) Extended(key::End);
      return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      Extended(FunctionKey(1 + (final - 'P'), modifier));
      return;
    case '~': {
      // VT220 keys: the number says which key it is.
      static constexpr struct {
        int number;
        int scan;
      } TildeKeys[] = {{1, key::Home},   {7, key::Home},    {4, key::End},
                       {8, key::End},    {2, key::Insert},  {3, key::Delete},
                       {5, key::PageUp}, {6, key::PageDown}};
      for (const auto& k : TildeKeys) {
        if (k.number == first && modifier == 1) Extended(k.scan);
      }
      // Function keys: 11..15 are F1..F5, 17..21 F6..F10, 23 and 24 F11
      // and F12.
      if (first >= 11 && first <= 15)
        Extended(FunctionKey(first - 10, modifier));
      if (first >= 17 && first <= 21)
        Extended(FunctionKey(first - 11, modifier));
      if (first == 23 || first == 24)
        Extended(FunctionKey(first - 12, modifier));
      return;
    }
    default:
      return;
  }
}

void KeyDecoder::Flush() {
  if (state_ == State::Escape) keys_.push_back(key::Escape);
  // A sequence cut short by the delay is dropped.
  state_ = State::Ground;
}

}  // namespace platform
