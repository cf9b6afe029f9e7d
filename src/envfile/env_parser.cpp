#include "envfile/env_parser.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Escapes of a double-quoted value, in one pass: `\n` and `\r` become the
// control characters, `\$` stays whole so that expansion sees an escaped
// dollar sign, and a backslash before anything else is dropped. A backslash
// at the very end stays.
std::string resolveEscapes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    std::size_t backslash = text.find('\\', i);
    if (backslash == npos || backslash + 1 == text.size()) {
      result.append(text.substr(i));
      return result;
    }
    result.append(text.substr(i, backslash - i));
    char next = text[backslash + 1];
    switch (next) {
      case 'n':
        result.push_back('\n');
        break;
      case 'r':
        result.push_back('\r');
        break;
      case '$':
        result.append("\\$");
        break;
      default:
        result.push_back(next);
        break;
    }
    i = backslash + 2;
  }
}

// The pieces a value is gathered from (views into the line and into values
// of earlier entries), joined with one allocation once all are known. It
// refuses a piece that would take the total past `limit`, so a value that
// cannot be used is never built.
class Pieces {
 public:
  void start(std::size_t limit) {
    pieces_.clear();
    size_ = 0;
    limit_ = limit;
  }
  bool add(std::string_view piece) {
    if (piece.size() > limit_ - size_) return false;
    size_ += piece.size();
    pieces_.push_back(piece);
    return true;
  }
  std::string join() const {
    std::string result;
    result.reserve(size_);
    for (std::string_view piece : pieces_) result.append(piece);
    return result;
  }

 private:
  std::vector<std::string_view> pieces_;  // reused from line to line
  std::size_t size_ = 0;
  std::size_t limit_ = 0;
};

// Replaces the variable references in `text`. A reference is `$` or `\$`,
// then optionally `(`, optionally `{`, the longest run of name characters,
// optionally `}`. Names are looked up in the entries of earlier lines only.
// A reference that keeps some of its own characters simply leaves them in
// the current piece of `text`. Nullopt when the result would be longer
// than `limit`: that is found as the pieces are gathered, after at most
// one piece beyond the limit, however many references are left.
std::optional<std::string> expandReferences(std::string_view text, const EnvEntries& earlier, std::size_t limit,
                                            Pieces& pieces) {
  std::size_t dollar = text.find('$');
  if (dollar == npos) return std::string(text);
  pieces.start(limit);
  std::size_t plainStart = 0;  // where the text not yet gathered begins
  for (; dollar != npos; dollar = text.find('$', dollar)) {
    // A backslash right before the dollar sign belongs to the reference.
    // It cannot be the end of the previous reference: none ends in one.
    bool escaped = dollar > plainStart && text[dollar - 1] == '\\';
    std::size_t end = dollar + 1;
    bool paren = end < text.size() && text[end] == '(';
    if (paren) ++end;
    if (end < text.size() && text[end] == '{') ++end;
    std::size_t nameStart = end;
    while (end < text.size() && isNameChar(text[end])) ++end;
    std::string_view name = text.substr(nameStart, end - nameStart);
    if (end < text.size() && text[end] == '}') ++end;

    if (escaped) {
      // The reference without its backslash.
      if (!pieces.add(text.substr(plainStart, dollar - 1 - plainStart))) return std::nullopt;
      plainStart = dollar;
    } else if (paren) {
      // The reference without its dollar sign; nothing is looked up.
      if (!pieces.add(text.substr(plainStart, dollar - plainStart))) return std::nullopt;
      plainStart = dollar + 1;
    } else if (!name.empty()) {
      if (!pieces.add(text.substr(plainStart, dollar - plainStart))) return std::nullopt;
      if (const std::string* value = earlier.valueOf(name); value != nullptr && !pieces.add(*value)) {
        return std::nullopt;
      }
      plainStart = end;
    }
    // Any other reference stays as it is, part of the current piece.
    dollar = end;
  }
  if (!pieces.add(text.substr(plainStart))) return std::nullopt;
  return pieces.join();
}

// The value after the separator, already trimmed: quotes, escapes and
// references resolved as its form says. Nullopt when the value would be
// longer than `limit`; only expansion can make it so, as resolving escapes
// never lengthens a value and a line is far shorter than any limit.
std::optional<std::string> decodeValue(std::string_view value, const EnvEntries& earlier, std::size_t limit,
                                       Pieces& pieces) {
  if (value.size() <= 1) return std::string(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"') {
    return expandReferences(resolveEscapes(inner), earlier, limit, pieces);
  }
  return expandReferences(value, earlier, limit, pieces);
}

Error failureAt(std::string_view name, const EnvLineFailure& failure) {
  return Error(std::string(name) + ":" + std::to_string(failure.line), Error(std::string(failure.reason)));
}

// A line read and cut, its key's index slot asked for, its value not yet
// decoded.
struct PendingLine {
  std::size_t number;
  EnvEntries::PrefetchedKey key;
  std::string_view value;
};

std::optional<PendingLine> readAhead(EnvLineReader& reader, const EnvEntries& entries) {
  std::optional<EnvLine> line = reader.next();
  if (!line) return std::nullopt;
  return PendingLine{line->number, entries.prefetch(line->key), line->value};
}

}  // namespace

tl::expected<EnvEntries, Error> parseEnvText(std::string_view contents, std::string_view name) {
  // Every line is measured before the first is parsed, so a line that is
  // too long fails the file wherever it is. The same pass refuses more
  // entry lines than the table can number: unreachable in practice, as
  // their entries would need far more memory than any machine has.
  EnvLineCount count = countEnvLines(contents, EnvEntries::kMaxEntries);
  if (count.failure) return tl::unexpected(failureAt(name, *count.failure));

  // Lines that are not skipped bound the number of entries; sizing the
  // table by them up front stays linear in the file and spares rehashing a
  // large table again and again.
  EnvEntries entries;
  entries.reserve(count.entryLines);
  Pieces pieces;
  EnvLineReader reader(contents);

  // Each line is cut, and its key's index slot asked for, one line ahead of
  // its insert: with a large file that slot is rarely in the cache, and it
  // can arrive while the line before is decoded. The line ahead is only cut;
  // its value is decoded after the line before is in the table, which its
  // references may need. With the flat index (env_entries.h) this keeps the
  // cost per line nearly flat up to a million lines (bench/README.md).
  std::optional<PendingLine> current = readAhead(reader, entries);
  while (current) {
    std::optional<PendingLine> following = readAhead(reader, entries);
    // "KEY=value" and its NUL must fit into one environment string.
    std::size_t limit = kMaxEnvEntryBytes - 2 - current->key.key().size();
    std::optional<std::string> value = decodeValue(current->value, entries, limit, pieces);
    // This line comes before the one the reader may have failed at ahead.
    if (!value) return tl::unexpected(failureAt(name, EnvLineFailure{current->number, kEnvValueTooLong}));
    entries.assign(current->key, std::move(*value));
    current = following;
  }
  if (reader.failure()) return tl::unexpected(failureAt(name, *reader.failure()));
  return entries;
}
