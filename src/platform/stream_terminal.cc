// Standard output as a plain stream, for a program without a screen.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/platform_internal.h"
#include "platform/posix_internal.h"
#include "platform/screen.h"

namespace platform {

namespace {

// Standard output as a plain stream: the console's text, nothing else, its
// control bytes shown in caret notation (TranscriptText).
class StreamTerminal final : public Terminal {
 public:
  void Show(const ScreenBuffer&) override { std::fflush(stdout); }
  std::optional<std::uint8_t> NextKey() override {
    const int typed = std::getchar();
    if (typed == EOF) return key::Enter;
    return static_cast<std::uint8_t>(typed == '\n' ? key::Enter : typed);
  }
  bool TakeBreak() override { return false; }
  void DiscardKeys() override {}
  void Transcript(std::string_view text) override {
    const std::string host = TranscriptText(text);
    std::fwrite(host.data(), 1, host.size(), stdout);
  }
  void TranscriptLineEnd() override { std::fputc('\n', stdout); }
  bool PutAside(std::string_view text) override {
    std::fflush(stdout);
    const std::string host = TranscriptText(text) + "\n";
    std::fwrite(host.data(), 1, host.size(), stderr);
    return true;
  }
  bool KeepsScreen() const override { return false; }
};

}  // namespace

std::unique_ptr<Terminal> MakeStreamTerminal() {
  return std::make_unique<StreamTerminal>();
}

}  // namespace platform
