#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The key hash of the entry table.
struct EnvKeyHash {
  std::uint64_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// One variable of a `.env` file.
struct EnvEntry {
  std::string key;
  std::string value;
  friend bool operator==(const EnvEntry&, const EnvEntry&) = default;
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
// and the values too long to be held inline, not a node per entry
// (bench/README.md has the measurements).
// Lookups take a string_view, so expanding a reference copies no name.
//
// `KeyHash` is a parameter so that tests can force hash collisions.
template <class KeyHash>
class BasicEnvEntries {
 public:
  // Keys are not changed through an iterator: the index depends on them.
  using ConstIterator = typename std::vector<EnvEntry>::const_iterator;

  // The index stays at most half full and holds at most 2^32 slots, so it
  // can number this many entries. Adding a key beyond that is a programming
  // error and ends the process; the parser never gets there, as it refuses
  // a file with more entry lines than this before it adds any.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 31;

  BasicEnvEntries() = default;
  // Of entries with the same key, the first one is kept, as by add().
  BasicEnvEntries(std::initializer_list<EnvEntry> entries) {
    reserve(entries.size());
    for (const EnvEntry& entry : entries) add(entry.key, entry.value);
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  ConstIterator begin() const noexcept { return entries_.begin(); }
  ConstIterator end() const noexcept { return entries_.end(); }

  // Makes room for `count` entries (at most kMaxEntries), so that inserting
  // that many allocates nothing more.
  void reserve(std::size_t count) {
    if (count > kMaxEntries) std::abort();
    entries_.reserve(count);
    if (slotsFor(count) > slots_.size()) rebuildIndex(slotsFor(count));
  }

  ConstIterator find(std::string_view key) const {
    if (slots_.empty()) return end();
    std::uint32_t fingerprint = fingerprintOf(key);
    for (std::size_t slot = homeOf(fingerprint);; slot = (slot + 1) & mask()) {
      const Slot& probe = slots_[slot];
      if (probe.entry == kEmpty) return end();
      if (probe.fingerprint == fingerprint && entries_[probe.entry - 1].key == key) {
        return begin() + static_cast<std::ptrdiff_t>(probe.entry - 1);
      }
    }
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The value of `key`, or null when the table does not hold it.
  const std::string* valueOf(std::string_view key) const {
    ConstIterator found = find(key);
    return found == end() ? nullptr : &found->value;
  }

  // Sets the value of `key`. A new key goes after every other entry; a key
  // already held keeps its place and gets the new value. Returns whether
  // the key was new.
  bool assign(std::string_view key, std::string value) {
    auto [entry, added] = insertKey(key);
    entries_[entry].value = std::move(value);
    return added;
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
  // As assign() above. The table may have grown since the prefetch.
  bool assign(const PrefetchedKey& key, std::string value) {
    auto [entry, added] = insertKey(key.key_, key.fingerprint_);
    entries_[entry].value = std::move(value);
    return added;
  }

  // Adds the entry unless `key` is held already; then nothing changes.
  // Returns whether the key was new.
  bool add(std::string_view key, std::string value) {
    auto [entry, added] = insertKey(key);
    if (added) entries_[entry].value = std::move(value);
    return added;
  }

  // The same keys with the same values, in any order.
  friend bool operator==(const BasicEnvEntries& a, const BasicEnvEntries& b) {
    if (a.size() != b.size()) return false;
    for (const EnvEntry& entry : a) {
      const std::string* other = b.valueOf(entry.key);
      if (other == nullptr || *other != entry.value) return false;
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
      if (probe.fingerprint == fingerprint && entries_[probe.entry - 1].key == key) {
        return {probe.entry - 1, false};
      }
    }
    if (entries_.size() >= kMaxEntries) std::abort();
    if (slotsFor(entries_.size() + 1) > slots_.size()) {
      rebuildIndex(slots_.size() * 2);
      slot = homeOf(fingerprint);
      while (slots_[slot].entry != kEmpty) slot = (slot + 1) & mask();
    }
    entries_.push_back(EnvEntry{std::string(key), std::string()});
    slots_[slot] = Slot{static_cast<std::uint32_t>(entries_.size()), fingerprint};
    return {entries_.size() - 1, true};
  }

  std::vector<EnvEntry> entries_;
  std::vector<Slot> slots_;
  unsigned shift_ = 32;
  [[no_unique_address]] KeyHash hash_;
};

// The table the parser builds; its code is compiled once, in env_entries.cpp.
extern template class BasicEnvEntries<EnvKeyHash>;
using EnvEntries = BasicEnvEntries<EnvKeyHash>;
