#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes the fake tool's FILL setting writes: 'a' to 'z' over and over,
// or with FILL_ALL_BYTES every byte value in turn. Byte i of the fill is
// fillByte(i). Header-only, so that the fake tool writes the very bytes the
// tests expect.
inline char fillByte(std::size_t i, bool allBytes = false) {
  return allBytes ? static_cast<char>(i % 256) : static_cast<char>('a' + i % 26);
}

// The first `count` bytes of the fill.
inline std::string fillBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = fillByte(i);
  return bytes;
}

// Whether `bytes` are the fill from position `offset` on.
inline bool isFill(std::string_view bytes, std::size_t offset = 0) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != fillByte(offset + i)) return false;
  }
  return true;
}
