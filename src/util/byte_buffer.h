#pragma once

#include <cstddef>
#include <string_view>

// A growable byte buffer for captured tool output.
//
// Backed by anonymous memory that grows with mremap, so growing never copies
// the bytes already held and never holds two copies at once: capturing N
// bytes costs about N bytes of memory, also for outputs of gigabytes.
// Move-only.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Makes room for at least `minimum` more bytes and returns where they go;
  // `spare()` tells how many may be written there. Throws std::bad_alloc
  // when the system has no memory left.
  char* prepare(std::size_t minimum);
  std::size_t spare() const { return capacity_ - size_; }
  // Counts `count` bytes written at prepare()'s pointer as held.
  void commit(std::size_t count) { size_ += count; }

  void append(std::string_view bytes);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
