// Standard output as a plain stream, for a program without a screen: the
// console's text, nothing else, its control bytes shown in caret notation
// (TranscriptText), in UTF-8 with bare line feeds, byte for byte the same on
// every host. Each host's MakeStreamTerminal makes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console.h"

namespace platform {

class StreamTerminal : public Terminal {
 public:
  void Show(const ScreenBuffer&) override;
  // A line typed is its bytes, then Enter; the end of the input is Enter.
  std::optional<std::uint8_t> NextKey() override;
  bool TakeBreak() override { return false; }
  void DiscardKeys() override {}
  void Transcript(std::string_view text) override;
  void TranscriptLineEnd() override;
  bool PutAside(std::string_view text) override;
  bool KeepsScreen() const override { return false; }

 protected:
  // The next byte of standard input, or EOF: a host whose lines end in CR
  // LF passes the CR over.
  virtual int NextByte();
};

}  // namespace platform
