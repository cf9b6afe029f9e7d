#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The key hash of the entry table.
struct EnvKeyHash {
  std::uint64_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// The variables a `.env` file defines: key to value, one entry per key (a
// later line replaces the value of an earlier one). Keys and values are byte
// strings; no encoding is assumed.
//
// Built for files of a million lines: the entries sit in one vector in the
// order their keys first appeared, and a flat open-addressing index of
// {entry number, hash fingerprint} pairs finds them. An insert touches one
// index slot (rarely a few) and the end of the vector; walking the entries
// reads the vector front to back; destroying the table frees two arrays
// and the values too long to be held inline, not a node per entry.
// Lookups take a string_view, so expanding a reference copies no name.
//
// `KeyHash` is a parameter so that tests can force hash collisions.
template <class KeyHash>
class BasicEnvEntries {
 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<std::string, std::string>;
  using size_type = std::size_t;
  // Keys are not changed through an iterator: the index depends on them.
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  BasicEnvEntries() = default;
  // Like a map's: of entries with the same key, the first one is kept.
  BasicEnvEntries(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const value_type& entry : entries) emplace(entry.first, entry.second);
  }

  size_type size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // Makes room for `count` entries, so that inserting that many allocates
  // nothing more.
  void reserve(size_type count) {
    if (count > kMaxEntries) throw std::length_error("too many .env entries");
    entries_.reserve(count);
    if (slotsFor(count) > slots_.size()) rebuildIndex(slotsFor(count));
  }

  const_iterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    std::uint32_t fingerprint = fingerprintOf(key);
    for (std::size_t slot = homeOf(fingerprint);; slot = (slot + 1) & mask()) {
      const Slot& probe = slots_[slot];
      if (probe.entry == kEmpty) return end();
      if (probe.fingerprint == fingerprint && entries_[probe.entry - 1].first == key) {
        return begin() + static_cast<std::ptrdiff_t>(probe.entry - 1);
      }
    }
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  const std::string& at(std::string_view key) const {
    const_iterator found = find(key);
    if (found == end()) throw std::out_of_range("no .env entry with this key");
    return found->second;
  }

  // Sets the value of `key`. A new key goes after every other entry; a key
  // already held keeps its place and gets the new value.
  std::pair<const_iterator, bool> insert_or_assign(std::string_view key, std::string value) {
    auto [entry, inserted] = insertKey(key);
    entries_[entry].second = std::move(value);
    return {begin() + static_cast<std::ptrdiff_t>(entry), inserted};
  }

  // A key whose index slot has been asked into the cache, for an insert that
  // comes after some other work: with a million entries the index is far
  // larger than the cache, and waiting for that slot was a large part of
  // parsing. The view must outlive the hint.
  class PrefetchedKey {
   public:
    std::string_view key() const { return key_; }

   private:
    friend class BasicEnvEntries;
    PrefetchedKey(std::string_view key, std::uint32_t fingerprint) : key_(key), fingerprint_(fingerprint) {}
    std::string_view key_;
    std::uint32_t fingerprint_;
  };
  PrefetchedKey prefetch(std::string_view key) const {
    std::uint32_t fingerprint = fingerprintOf(key);
    if (!slots_.empty()) __builtin_prefetch(&slots_[homeOf(fingerprint)]);
    return PrefetchedKey(key, fingerprint);
  }
  // As insert_or_assign above. The table may have grown since the prefetch.
  std::pair<const_iterator, bool> insert_or_assign(const PrefetchedKey& key, std::string value) {
    auto [entry, inserted] = insertKey(key.key_, key.fingerprint_);
    entries_[entry].second = std::move(value);
    return {begin() + static_cast<std::ptrdiff_t>(entry), inserted};
  }

  // Adds the entry unless `key` is held already; then nothing changes.
  std::pair<const_iterator, bool> emplace(std::string_view key, std::string value) {
    auto [entry, inserted] = insertKey(key);
    if (inserted) entries_[entry].second = std::move(value);
    return {begin() + static_cast<std::ptrdiff_t>(entry), inserted};
  }

  // The value of `key`, added empty when the key is new.
  std::string& operator[](std::string_view key) { return entries_[insertKey(key).first].second; }

  // The same keys with the same values, in any order.
  friend bool operator==(const BasicEnvEntries& a, const BasicEnvEntries& b) {
    if (a.size() != b.size()) return false;
    for (const value_type& entry : a) {
      const_iterator other = b.find(entry.first);
      if (other == b.end() || other->second != entry.second) return false;
    }
    return true;
  }

 private:
  // Entry numbers start at 1; 0 marks an empty slot.
  struct Slot {
    std::uint32_t entry;
    std::uint32_t fingerprint;
  };
  static constexpr std::uint32_t kEmpty = 0;
  // The index stays at most half full and holds at most 2^32 slots.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 31;
  static constexpr std::size_t kMinSlots = 16;

  // The upper half of the hash multiplied by a large odd constant, so that
  // every bit of the key's hash reaches it, also when hashes differ in their
  // high bits only. A key's home slot is the fingerprint's top bits, which
  // lets the index grow without hashing any key again.
  std::uint32_t fingerprintOf(std::string_view key) const {
    return static_cast<std::uint32_t>((hash_(key) * 0x9E3779B97F4A7C15u) >> 32);
  }
  std::size_t homeOf(std::uint32_t fingerprint) const { return fingerprint >> shift_; }
  std::size_t mask() const { return slots_.size() - 1; }

  // The power of two that keeps `count` entries at most half of the slots.
  static std::size_t slotsFor(std::size_t count) {
    std::size_t slots = kMinSlots;
    while (slots < count * 2) slots *= 2;
    return slots;
  }

  void rebuildIndex(std::size_t slotCount) {
    std::vector<Slot> slots(slotCount, Slot{kEmpty, 0});
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < slotCount) ++bits;
    slots_.swap(slots);
    shift_ = 32 - bits;
    // The old slots hold every fingerprint; place each again.
    for (const Slot& old : slots) {
      if (old.entry != kEmpty) place(old);
    }
  }

  void place(Slot slot) {
    std::size_t at = homeOf(slot.fingerprint);
    while (slots_[at].entry != kEmpty) at = (at + 1) & mask();
    slots_[at] = slot;
  }

  // The entry number of `key`, and whether the key was new (its value is
  // then empty). The index grows and the vector takes the entry before
  // the slot is written, so a failed allocation leaves the table as it was.
  std::pair<std::size_t, bool> insertKey(std::string_view key) { return insertKey(key, fingerprintOf(key)); }
  std::pair<std::size_t, bool> insertKey(std::string_view key, std::uint32_t fingerprint) {
    if (slots_.empty()) rebuildIndex(kMinSlots);
    std::size_t slot = homeOf(fingerprint);
    for (;; slot = (slot + 1) & mask()) {
      const Slot& probe = slots_[slot];
      if (probe.entry == kEmpty) break;
      if (probe.fingerprint == fingerprint && entries_[probe.entry - 1].first == key) {
        return {probe.entry - 1, false};
      }
    }
    if (entries_.size() >= kMaxEntries) throw std::length_error("too many .env entries");
    if (slotsFor(entries_.size() + 1) > slots_.size()) {
      rebuildIndex(slots_.size() * 2);
      slot = homeOf(fingerprint);
      while (slots_[slot].entry != kEmpty) slot = (slot + 1) & mask();
    }
    entries_.emplace_back(std::string(key), std::string());
    slots_[slot] = Slot{static_cast<std::uint32_t>(entries_.size()), fingerprint};
    return {entries_.size() - 1, true};
  }

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;
  unsigned shift_ = 32;
  [[no_unique_address]] KeyHash hash_;
};

// The table the parser builds; its code is compiled once, in env_entries.cpp.
extern template class BasicEnvEntries<EnvKeyHash>;
using EnvEntries = BasicEnvEntries<EnvKeyHash>;
