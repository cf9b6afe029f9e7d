#include "util/byte_buffer.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kInitialCapacity = std::size_t{1} << 20;

}  // namespace

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) munmap(data_, capacity_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

char* ByteBuffer::prepare(std::size_t minimum) {
  if (spare() >= minimum) return data_ + size_;
  // A request no address space can hold fails here instead of doubling the
  // capacity until it wraps around to zero.
  if (minimum > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
  std::size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_;
  while (capacity - size_ < minimum) capacity *= 2;
  void* memory;
  if (data_ == nullptr) {
    memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The kernel moves the page table entries; the bytes are not copied.
    memory = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  }
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Large pages cut the page faults of filling gigabytes; a hint only.
  madvise(memory, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  return data_ + size_;
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
  commit(bytes.size());
}
