// Standard output as a plain stream, for a program without a screen.
#include "platform/stream_terminal.h"

#include <cstdio>
#include <string>

#include "platform/platform_internal.h"
#include "platform/screen.h"

namespace platform {

// Draws nothing: the text has already gone out through Transcript, and this pushes it past the
// stream's buffer.
void StreamTerminal::Show(const ScreenBuffer&) { std::fflush(stdout); }

std::optional<std::uint8_t> StreamTerminal::NextKey() {
  const int typed = NextByte();
  // Each further call at the end of input answers Enter again.
  if (typed == EOF) return key::Enter;
  return static_cast<std::uint8_t>(typed == '\n' ? key::Enter : typed);
}

void StreamTerminal::Transcript(std::string_view text) {
  const std::string host = TranscriptText(text);
  std::fwrite(host.data(), 1, host.size(), stdout);
}

void StreamTerminal::TranscriptLineEnd() { std::fputc('\n', stdout); }

bool StreamTerminal::PutAside(std::string_view text) {
  // Flushed first, so earlier output comes before this text when both streams go to one place.
  std::fflush(stdout);
  const std::string host = TranscriptText(text) + "\n";
  std::fwrite(host.data(), 1, host.size(), stderr);
  return true;
}

int StreamTerminal::NextByte() { return std::getchar(); }

}  // namespace platform
