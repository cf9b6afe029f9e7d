#include "util/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace {

// Bytes that differ from one position to the next, so a lost or moved
// stretch shows.
std::string pattern(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + offset) * 7 % 251);
  return bytes;
}

TEST(ByteBuffer, StartsEmpty) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.view().empty());
}

TEST(ByteBuffer, KeepsEveryAppendedByteInOrderAcrossGrowth) {
  // Pieces of odd sizes that together pass the first capacities many times.
  const std::size_t sizes[] = {1, 0, 4095, 1u << 20, 3, (1u << 20) + 17, 5u << 20, 1};
  ByteBuffer buffer;
  std::string expected;
  for (std::size_t size : sizes) {
    std::string piece = pattern(size, expected.size());
    buffer.append(piece);
    expected += piece;
    ASSERT_EQ(buffer.size(), expected.size());
  }
  EXPECT_TRUE(buffer.view() == expected);
}

TEST(ByteBuffer, PrepareGivesAtLeastTheRoomAskedForAndCommitCountsIt) {
  const std::size_t requests[] = {1, 100, 1u << 20, (3u << 20) + 5};
  ByteBuffer buffer;
  std::string expected;
  for (std::size_t request : requests) {
    char* room = buffer.prepare(request);
    ASSERT_NE(room, nullptr);
    ASSERT_GE(buffer.spare(), request);
    std::string piece = pattern(request, expected.size());
    std::memcpy(room, piece.data(), piece.size());
    buffer.commit(piece.size());
    expected += piece;
  }
  EXPECT_TRUE(buffer.view() == expected);
}

TEST(ByteBuffer, PrepareDoesNotMoveBytesWhenThereIsRoomAlready) {
  ByteBuffer buffer;
  buffer.append("abc");
  const char* before = buffer.view().data();
  std::size_t spare = buffer.spare();
  char* room = buffer.prepare(spare);
  EXPECT_EQ(room, before + 3);
  EXPECT_EQ(buffer.view().data(), before);
}

TEST(ByteBuffer, FailsWithBadAllocForARequestNoMemoryCanHold) {
  const std::size_t requests[] = {
      std::numeric_limits<std::size_t>::max(),
      std::numeric_limits<std::size_t>::max() / 2,
      std::size_t{1} << 62,
  };
  for (std::size_t request : requests) {
    SCOPED_TRACE(request);
    ByteBuffer buffer;
    buffer.append("kept");
    EXPECT_THROW(buffer.prepare(request), std::bad_alloc);
    EXPECT_EQ(buffer.view(), "kept");
  }
}

TEST(ByteBuffer, MovingHandsTheBytesOverAndLeavesTheSourceEmptyAndUsable) {
  ByteBuffer source;
  source.append("moved bytes");
  const char* data = source.view().data();

  ByteBuffer constructed(std::move(source));
  EXPECT_EQ(constructed.view(), "moved bytes");
  EXPECT_EQ(constructed.view().data(), data);  // handed over, not copied
  EXPECT_EQ(source.size(), 0u);                // NOLINT(bugprone-use-after-move)

  ByteBuffer assigned;
  assigned.append("old content");
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.view(), "moved bytes");
  EXPECT_EQ(constructed.size(), 0u);  // NOLINT(bugprone-use-after-move)

  source.append("again");
  EXPECT_EQ(source.view(), "again");
}

}  // namespace
