#include "envfile/env_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// The value the table holds for `key`, or a text no value of the tests is.
template <class Table>
std::string valueOf(const Table& entries, std::string_view key) {
  const std::string* value = entries.valueOf(key);
  return value != nullptr ? *value : "<no such key>";
}

std::vector<std::string> keysInOrder(const EnvEntries& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  return keys;
}

TEST(EnvEntries, KeepsEntriesInTheOrderTheirKeysFirstAppeared) {
  EnvEntries entries;
  entries.assign("B", "1");
  entries.assign("A", "2");
  entries.assign("C", "3");
  EXPECT_FALSE(entries.assign("B", "4"));
  EXPECT_EQ(keysInOrder(entries), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(valueOf(entries, "B"), "4");
  EXPECT_EQ(valueOf(entries, "A"), "2");
}

TEST(EnvEntries, AddAndInitializerListsKeepTheFirstValueOfAKey) {
  EnvEntries entries{{"A", "1"}, {"B", "2"}, {"A", "3"}};
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(valueOf(entries, "A"), "1");
  EXPECT_FALSE(entries.add("B", "other"));
  EXPECT_EQ(valueOf(entries, "B"), "2");
  EXPECT_TRUE(entries.add("C", "3"));
  EXPECT_EQ(keysInOrder(entries), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(EnvEntries, FindsKeysByViewsThatShareNoStorageWithThem) {
  const std::string text = "PREFIX_NAME_SUFFIX";
  EnvEntries entries{{"NAME", "v"}, {"PREFIX", "p"}};
  std::string_view name = std::string_view(text).substr(7, 4);
  ASSERT_NE(entries.find(name), entries.end());
  EXPECT_EQ(entries.find(name)->value, "v");
  EXPECT_EQ(valueOf(entries, std::string_view(text).substr(0, 6)), "p");
  EXPECT_FALSE(entries.contains(std::string_view(text).substr(0, 5)));
  EXPECT_TRUE(entries.contains("NAME"));
  EXPECT_FALSE(entries.contains("NAM"));
  EXPECT_EQ(entries.valueOf("SUFFIX"), nullptr);
}

TEST(EnvEntries, TellsTheEmptyKeyAndKeysWithNulBytesApart) {
  EnvEntries entries;
  const std::string keys[] = {""s, "\0"s, "\0\0"s, "A"s, "A\0"s, "\0A"s, "A\0B"s, "A\0C"s};
  for (std::size_t i = 0; i < std::size(keys); ++i) entries.assign(keys[i], std::to_string(i));
  ASSERT_EQ(entries.size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    ASSERT_TRUE(entries.contains(keys[i])) << i;
    EXPECT_EQ(valueOf(entries, keys[i]), std::to_string(i)) << i;
  }
  EXPECT_FALSE(entries.contains("A\0D"s));
  entries.assign("", "empty");
  EXPECT_EQ(valueOf(entries, ""), "empty");
  EXPECT_EQ(entries.begin()->key, "");
}

TEST(EnvEntries, AnEmptyTableFindsNothing) {
  const EnvEntries entries;
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(entries.find(""), entries.end());
  EXPECT_EQ(entries.begin(), entries.end());
  EnvEntries reserved;
  reserved.reserve(1000);
  EXPECT_FALSE(reserved.contains("A"));
}

TEST(EnvEntries, ComparesByContentInAnyOrder) {
  struct Case {
    const char* description;
    EnvEntries a;
    EnvEntries b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"the same entries in another order", {{"A", "1"}, {"B", "2"}}, {{"B", "2"}, {"A", "1"}}, true},
      {"one value differs", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}}, false},
      {"one key differs", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"C", "2"}}, false},
      {"one more entry", {{"A", "1"}}, {{"A", "1"}, {"B", ""}}, false},
      {"an empty value is not a missing key", {{"A", ""}}, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.description;
    EXPECT_EQ(c.b == c.a, c.equal) << c.description;
  }
}

// Keeps only a few bits of the real hash: every key shares its low bits
// with the others, and many keys share the whole hash.
template <unsigned kShift, std::uint64_t kMask>
struct WeakHash {
  std::uint64_t operator()(std::string_view key) const noexcept { return (EnvKeyHash{}(key) & kMask) << kShift; }
};

template <class Table>
void expectManyKeysAllFound(std::size_t count, bool reserveFirst) {
  Table entries;
  if (reserveFirst) entries.reserve(count);
  auto key = [](std::size_t i) { return "KEY_" + std::to_string(i); };
  for (std::size_t i = 0; i < count; ++i) entries.assign(key(i), "v" + std::to_string(i));
  // Replacing every other value on the way must neither add nor move entries.
  for (std::size_t i = 0; i < count; i += 2) entries.assign(key(i), "w" + std::to_string(i));
  ASSERT_EQ(entries.size(), count);
  std::size_t wrong = 0;
  std::size_t i = 0;
  for (const auto& [k, v] : entries) {
    wrong += k != key(i) || v != (i % 2 == 0 ? "w" : "v") + std::to_string(i);
    ++i;
  }
  EXPECT_EQ(wrong, 0u) << "entries out of order or with the wrong value";
  std::size_t missing = 0;
  for (std::size_t j = 0; j < count; ++j) {
    auto found = entries.find(key(j));
    missing += found == entries.end() || found->key != key(j);
  }
  EXPECT_EQ(missing, 0u);
  std::size_t phantom = 0;
  for (std::size_t j = count; j < count + 1000; ++j) phantom += entries.contains(key(j));
  EXPECT_EQ(phantom, 0u);
}

TEST(EnvEntries, FindsEveryKeyAfterGrowingFromEmpty) {
  expectManyKeysAllFound<EnvEntries>(100000, false);
}

TEST(EnvEntries, FindsEveryKeyOfAReservedTable) {
  expectManyKeysAllFound<EnvEntries>(100000, true);
}

TEST(EnvEntries, FindsEveryKeyWhenHashesShareTheirLowBits) {
  // Only the high 44 bits of the hash vary: all low 20 bits are zero.
  expectManyKeysAllFound<BasicEnvEntries<WeakHash<20, (std::uint64_t{1} << 44) - 1>>>(100000, false);
}

TEST(EnvEntries, FindsEveryKeyWhenManyKeysShareOneHash) {
  // 64 hash values for 3000 keys: long probe runs, equal fingerprints.
  expectManyKeysAllFound<BasicEnvEntries<WeakHash<40, 63>>>(3000, false);
}

TEST(EnvEntries, FindsEveryKeyWhenAllKeysShareOneHash) {
  expectManyKeysAllFound<BasicEnvEntries<WeakHash<0, 0>>>(300, false);
}

TEST(EnvEntries, InsertsAPrefetchedKeyAlsoAfterTheTableHasGrown) {
  EnvEntries entries{{"A", "1"}};
  const std::string keys[] = {"A", "B", ""};
  std::vector<EnvEntries::PrefetchedKey> prefetched;
  for (const std::string& key : keys) prefetched.push_back(entries.prefetch(key));
  // Far more entries than the first index holds, so the index is rebuilt.
  for (int i = 0; i < 1000; ++i) entries.assign("K" + std::to_string(i), "k");
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(entries.assign(prefetched[i], "p" + std::to_string(i)), i != 0) << i;
  }
  EXPECT_EQ(entries.size(), 1003u);
  EXPECT_EQ(entries.begin()->value, "p0");
  EXPECT_EQ(valueOf(entries, "B"), "p1");
  EXPECT_EQ(valueOf(entries, ""), "p2");
  EXPECT_EQ(valueOf(entries, "K999"), "k");
}

TEST(EnvEntries, CopiesAreIndependentOfTheOriginal) {
  EnvEntries original{{"A", "1"}, {"B", "2"}};
  EnvEntries copy = original;
  copy.assign("A", "changed");
  copy.assign("C", "3");
  EXPECT_EQ(original, (EnvEntries{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(valueOf(copy, "A"), "changed");
  EXPECT_EQ(valueOf(copy, "C"), "3");
  EnvEntries moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(valueOf(moved, "B"), "2");
}

}  // namespace
