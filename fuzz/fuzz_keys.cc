// Fuzzes the terminal's key decoder with arbitrary byte streams, as a UTF-8
// terminal's and as a code page 437 terminal's keys.
#include <cstddef>
#include <cstdint>

#include "platform/platform_internal.h"

namespace {

void Decode(platform::KeyDecoder& decoder, const std::uint8_t* data,
            std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    decoder.Feed(data[i]);
    if (data[i] == 0xFE) decoder.Flush();  // an escape delay now and then
  }
  decoder.Flush();
  const auto& keys = decoder.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == 0) {
      if (i + 1 >= keys.size() || keys[i + 1] == 0) __builtin_trap();
      ++i;
    }
  }
}

platform::KeyDecoder::HighBytes Cp437Bytes() {
  platform::KeyDecoder::HighBytes table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  platform::KeyDecoder utf8;
  Decode(utf8, data, size);
  platform::KeyDecoder cp437(Cp437Bytes());
  Decode(cp437, data, size);
  return 0;
}
