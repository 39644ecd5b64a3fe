// Fuzzes the terminal's key decoder with arbitrary byte streams.
#include <cstddef>
#include <cstdint>

#include "platform/platform_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  platform::KeyDecoder decoder;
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
  return 0;
}
