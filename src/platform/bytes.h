// Little-endian numbers and length-prefixed strings in byte buffers, as the
// DOS file formats lay them out. Records are decoded field by field with
// these, never by casting a buffer to a struct.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline std::uint16_t GetU16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}
inline std::int16_t GetI16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::int16_t>(GetU16(in, at));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) |
         (static_cast<std::uint32_t>(in[at + 1]) << 8) |
         (static_cast<std::uint32_t>(in[at + 2]) << 16) |
         (static_cast<std::uint32_t>(in[at + 3]) << 24);
}
inline std::int32_t GetI32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::int32_t>(GetU32(in, at));
}

inline void PutU16(std::span<std::uint8_t> out, std::size_t at,
                   std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutI16(std::span<std::uint8_t> out, std::size_t at,
                   std::int16_t value) {
  PutU16(out, at, static_cast<std::uint16_t>(value));
}
inline void PutU32(std::span<std::uint8_t> out, std::size_t at,
                   std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}
inline void PutI32(std::span<std::uint8_t> out, std::size_t at,
                   std::int32_t value) {
  PutU32(out, at, static_cast<std::uint32_t>(value));
}

// Copies text into a field of `size` bytes, cut to leave at least one zero
// byte at its end, the rest of the field zero-filled.
inline void PutZeroPadded(std::span<std::uint8_t> out, std::size_t at,
                          std::size_t size, std::string_view text) {
  const std::size_t kept = text.size() < size ? text.size() : size - 1;
  for (std::size_t i = 0; i < size; ++i) {
    out[at + i] = i < kept ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

// A string of one length byte and up to `capacity` characters; the length
// byte is trusted only as far as the field goes.
inline std::string GetPString(std::span<const std::uint8_t> in, std::size_t at,
                              std::size_t capacity) {
  std::size_t length = in[at];
  if (length > capacity) length = capacity;
  return std::string(reinterpret_cast<const char*>(in.data() + at + 1), length);
}
// Writes a length-prefixed string cut to `capacity`, zero-filling the rest
// of the field.
inline void PutPString(std::span<std::uint8_t> out, std::size_t at,
                       std::size_t capacity, std::string_view text) {
  const std::size_t kept = text.size() < capacity ? text.size() : capacity;
  out[at] = static_cast<std::uint8_t>(kept);
  for (std::size_t i = 0; i < capacity; ++i) {
    out[at + 1 + i] = i < kept ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

}  // namespace platform
