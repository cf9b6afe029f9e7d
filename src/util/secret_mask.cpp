#include "util/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Finds the occurrences of one secret in a text fed one byte at a time
// (Knuth-Morris-Pratt), so that an occurrence split across pieces is found
// like any other and no byte is looked at twice.
class Matcher {
 public:
  explicit Matcher(std::string_view secret) : secret_(secret), fallback_(secret.size(), 0) {
    // fallback_[i]: the length of the longest proper prefix of
    // secret[0..i] that is also a suffix of it.
    for (std::size_t i = 1, length = 0; i < secret.size(); ++i) {
      while (length > 0 && secret[i] != secret[length]) length = fallback_[length - 1];
      if (secret[i] == secret[length]) ++length;
      fallback_[i] = length;
    }
  }

  std::size_t size() const { return secret_.size(); }
  char first() const { return secret_.front(); }
  // No occurrence is under way: the next one can only start at a byte
  // equal to first().
  bool idle() const { return matched_ == 0; }
  // The longest end of the bytes fed that is a start of the secret,
  // shorter than the secret.
  std::size_t partial() const { return matched_; }
  void restart() { matched_ = 0; }
  // The longest start of `text` that is an end of the secret, shorter than
  // the secret.
  std::size_t endAtStartOf(std::string_view text) const {
    for (std::size_t length = std::min(text.size(), secret_.size() - 1); length > 0; --length) {
      if (text.substr(0, length) == secret_.substr(secret_.size() - length)) return length;
    }
    return 0;
  }

  // True when `byte` ends an occurrence. Overlapping occurrences are all
  // reported; choosing among them is the caller's business.
  bool feed(char byte) {
    while (matched_ > 0 && byte != secret_[matched_]) matched_ = fallback_[matched_ - 1];
    if (byte == secret_[matched_]) ++matched_;
    if (matched_ < secret_.size()) return false;
    matched_ = fallback_[matched_ - 1];
    return true;
  }

 private:
  std::string_view secret_;
  std::vector<std::size_t> fallback_;
  std::size_t matched_ = 0;
};

// Asterisks for a run of masks that touch: each mask is kSecretMask.size()
// of them, and a run longer than this goes out in several pieces.
constexpr std::size_t kMaskRunBytes = 4096;
constexpr std::array<char, kMaskRunBytes> kAsterisks = [] {
  static_assert(kSecretMask == "****");
  std::array<char, kMaskRunBytes> stars{};
  stars.fill('*');
  return stars;
}();
constexpr std::string_view maskRun() { return {kAsterisks.data(), kAsterisks.size()}; }

// Walks the input pieces in step with the decisions, handing on views of
// the plain stretches and passing over the masked ones.
class Emitter {
 public:
  Emitter(const std::vector<std::string_view>& pieces, const PieceSink& emit) : pieces_(pieces), emit_(emit) {}

  void copyUntil(std::size_t end) { advance(end, true); }
  void skipUntil(std::size_t end) { advance(end, false); }
  void mask() { pendingMask_ += kSecretMask.size(); }
  void finish() { flushMask(); }

 private:
  void advance(std::size_t end, bool copy) {
    while (at_ < end) {
      std::string_view rest = pieces_[index_].substr(offset_);
      std::size_t take = std::min(rest.size(), end - at_);
      if (copy && take > 0) {
        flushMask();
        emit_(rest.substr(0, take));
      }
      at_ += take;
      offset_ += take;
      if (offset_ == pieces_[index_].size()) {
        ++index_;
        offset_ = 0;
      }
    }
  }

  void flushMask() {
    while (pendingMask_ > 0) {
      std::size_t take = std::min(pendingMask_, kMaskRunBytes);
      emit_(maskRun().substr(0, take));
      pendingMask_ -= take;
    }
  }

  const std::vector<std::string_view>& pieces_;
  const PieceSink& emit_;
  std::size_t index_ = 0;      // the piece holding byte at_
  std::size_t offset_ = 0;     // at_'s offset in it
  std::size_t at_ = 0;         // bytes handed on or passed over so far
  std::size_t pendingMask_ = 0;  // asterisks owed before the next plain bytes
};

// Two empty texts in one block, so that each has an address of its own.
constexpr char kMarks[2] = {};

bool isMark(std::string_view piece, std::string_view mark) { return piece.empty() && piece.data() == mark.data(); }

}  // namespace

const std::string_view kTextBreaksOff(&kMarks[0]);
const std::string_view kTextResumes(&kMarks[1]);

void maskSecrets(const std::vector<std::string_view>& pieces, const std::vector<std::string_view>& secrets,
                 const PieceSink& emit) {
  std::vector<Matcher> matchers;
  std::size_t window = 0;
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    matchers.emplace_back(secret);
    window = std::max(window, secret.size());
  }
  // No secret of a byte or more: nothing to mask (and no window to keep).
  if (window == 0) {
    for (std::string_view piece : pieces) emit(piece);
    return;
  }

  Emitter emitter(pieces, emit);

  // An occurrence is only known once its last byte has been fed, so the
  // decision for a start position waits until `window` bytes from it have
  // been seen: by then every occurrence starting there or earlier is known.
  // longestAt[start % window] is the longest secret found starting at
  // `start`, for the `window` start positions still undecided.
  std::vector<std::size_t> longestAt(window, 0);
  std::size_t fed = 0;      // bytes fed to the matchers
  std::size_t decided = 0;  // bytes before this are copied or masked
  std::size_t waiting = 0;  // entries of longestAt that are not 0
  auto decide = [&](std::size_t start) {
    std::size_t& length = longestAt[start % window];
    if (length == 0) return;
    if (start >= decided) {
      emitter.copyUntil(start);
      emitter.mask();
      decided = start + length;
      emitter.skipUntil(decided);
    }
    length = 0;
    --waiting;
  };

  // While no occurrence is under way, the bytes up to the next one that
  // can start an occurrence are passed over with memchr instead of being
  // fed one by one; nextFirst caches, per secret, where its first byte
  // occurs next in the current piece.
  constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::vector<std::size_t> nextFirst(matchers.size());
  auto decideAll = [&] {
    for (std::size_t start = fed >= window ? fed - window + 1 : 0; waiting > 0 && start < fed; ++start) {
      decide(start);
    }
  };
  // The stretch [start, end) before a gap, masked like an occurrence.
  auto maskAtGap = [&](std::size_t start, std::size_t end) {
    start = std::max(start, decided);
    if (start >= end) return;
    emitter.copyUntil(start);
    emitter.mask();
    decided = end;
    emitter.skipUntil(decided);
  };
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    std::string_view piece = pieces[index];
    if (isMark(piece, kTextBreaksOff)) {
      decideAll();
      std::size_t partial = 0;
      for (const Matcher& matcher : matchers) partial = std::max(partial, matcher.partial());
      maskAtGap(fed - partial, fed);
      for (Matcher& matcher : matchers) matcher.restart();
      continue;
    }
    if (isMark(piece, kTextResumes)) {
      decideAll();
      for (Matcher& matcher : matchers) matcher.restart();
      // The next bytes up to the next mark: as many as the longest secret.
      std::string ahead;
      for (std::size_t next = index + 1; next < pieces.size() && ahead.size() < window; ++next) {
        if (isMark(pieces[next], kTextBreaksOff) || isMark(pieces[next], kTextResumes)) break;
        ahead.append(pieces[next].substr(0, window - ahead.size()));
      }
      std::size_t end = 0;
      for (const Matcher& matcher : matchers) end = std::max(end, matcher.endAtStartOf(ahead));
      if (end > 0) {
        std::size_t& length = longestAt[fed % window];
        if (length == 0) ++waiting;
        length = std::max(length, end);
      }
      continue;
    }
    std::fill(nextFirst.begin(), nextFirst.end(), kUnknown);
    std::size_t at = 0;
    while (at < piece.size()) {
      bool idle = std::all_of(matchers.begin(), matchers.end(), [](const Matcher& m) { return m.idle(); });
      if (idle) {
        std::size_t next = piece.size();
        for (std::size_t i = 0; i < matchers.size(); ++i) {
          if (nextFirst[i] == kUnknown || nextFirst[i] < at) {
            const void* found = std::memchr(piece.data() + at, matchers[i].first(), piece.size() - at);
            nextFirst[i] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - piece.data())
                                 : piece.size();
          }
          next = std::min(next, nextFirst[i]);
        }
        if (next > at) {
          // The bytes passed over end no occurrence, so all that changes is
          // that the starts they push out of the window are decided, as
          // the byte-by-byte path would; at most `window` of them, the
          // last at `fed` (a secret's end right after a gap starts there).
          std::size_t skipped = next - at;
          std::size_t from = fed >= window ? fed - window + 1 : 0;
          std::size_t to = fed + skipped >= window ? std::min(fed + skipped - window + 1, fed + 1) : 0;
          for (std::size_t start = from; waiting > 0 && start < to; ++start) decide(start);
          fed += skipped;
          at = next;
          continue;
        }
      }
      char byte = piece[at++];
      for (Matcher& matcher : matchers) {
        if (!matcher.feed(byte)) continue;
        std::size_t& length = longestAt[(fed + 1 - matcher.size()) % window];
        if (length == 0) ++waiting;
        length = std::max(length, matcher.size());
      }
      ++fed;
      if (waiting > 0 && fed >= window) decide(fed - window);
    }
  }
  decideAll();
  emitter.copyUntil(fed);
  emitter.finish();
}
