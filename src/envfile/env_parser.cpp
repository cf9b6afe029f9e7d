#include "envfile/env_parser.h"

#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/text.h"

namespace {

constexpr std::string_view kNoSeparator = "Can't separate key from value";
constexpr std::string_view kTooLarge = "values too large to hold in memory";
constexpr std::size_t npos = std::string_view::npos;

// Cuts the contents at each line feed. The carriage return of a CRLF line
// end, and one at the very end of the contents, is not part of the line;
// any other carriage return is an ordinary byte.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view contents) : rest_(contents) {}

  // The next line, and its length before a trailing carriage return was
  // removed (that carriage return counts towards the line limit). An empty
  // remainder after the last line feed is not a line.
  bool next(std::string_view& line, std::size_t& rawLength) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    if (end == npos) {
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    rawLength = line.size();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Blank lines and comment lines. Carriage returns are not blanks here, so a
// line of blanks and a stray carriage return is not skipped.
bool isSkipped(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  return first == npos || line[first] == '#';
}

// Cuts the line at every `#` and keeps the segments that a quote state
// allows: the first segment always, a segment holding a lone `"` or `'`
// always (it opens or closes the quote), any other only while a quote is
// open. Each segment is scanned once, so hostile lines cost linear time.
// Returns `line` itself when it has no `#`; otherwise the result is built
// in `storage`.
std::string_view removeComments(std::string_view line, std::string& storage) {
  std::size_t hash = line.find('#');
  if (hash == npos) return line;
  storage.clear();
  storage.reserve(line.size());
  bool quoteOpen = false;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find('#', start);
    std::string_view segment = line.substr(start, end == npos ? npos : end - start);
    std::size_t doubleQuotes = 0;
    std::size_t singleQuotes = 0;
    for (char c : segment) {
      doubleQuotes += c == '"';
      singleQuotes += c == '\'';
    }
    bool keep = first || quoteOpen;
    if (doubleQuotes == 1 || singleQuotes == 1) {
      quoteOpen = !quoteOpen;
      keep = true;
    }
    if (keep) {
      if (!first) storage.push_back('#');
      storage.append(segment);
    }
    if (end == npos) break;
    start = end + 1;
    first = false;
  }
  return storage;
}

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

// Replaces the variable references in `text`. A reference is `$` or `\$`,
// then optionally `(`, optionally `{`, the longest run of name characters,
// optionally `}`. Names are looked up in the entries of earlier lines only.
// The result is gathered as pieces of `text` and of values first, so it is
// built with one allocation however many references the text holds; a
// reference that keeps some of its own characters simply leaves them in the
// current piece of `text`.
std::string expandReferences(std::string_view text, const EnvEntries& earlier,
                             std::vector<std::string_view>& pieces) {
  std::size_t dollar = text.find('$');
  if (dollar == npos) return std::string(text);
  pieces.clear();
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
      pieces.push_back(text.substr(plainStart, dollar - 1 - plainStart));
      plainStart = dollar;
    } else if (paren) {
      // The reference without its dollar sign; nothing is looked up.
      pieces.push_back(text.substr(plainStart, dollar - plainStart));
      plainStart = dollar + 1;
    } else if (!name.empty()) {
      pieces.push_back(text.substr(plainStart, dollar - plainStart));
      auto found = earlier.find(name);
      if (found != earlier.end()) pieces.emplace_back(found->second);
      plainStart = end;
    }
    // Any other reference stays as it is, part of the current piece.
    dollar = end;
  }
  pieces.push_back(text.substr(plainStart));

  std::size_t size = 0;
  for (std::string_view piece : pieces) {
    if (piece.size() > std::numeric_limits<std::size_t>::max() - size) throw std::length_error("value too long");
    size += piece.size();
  }
  std::string result;
  result.reserve(size);
  for (std::string_view piece : pieces) result.append(piece);
  return result;
}

// The value after the separator, already trimmed: quotes, escapes and
// references resolved as its form says.
std::string decodeValue(std::string_view value, const EnvEntries& earlier, std::vector<std::string_view>& pieces) {
  if (value.size() <= 1) return std::string(value);
  std::string_view inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'' && value.back() == '\'') return std::string(inner);
  if (value.front() == '"' && value.back() == '"') return expandReferences(resolveEscapes(inner), earlier, pieces);
  return expandReferences(value, earlier, pieces);
}

// A line that is not skipped, cut into its key and its value, the value
// trimmed but not decoded yet.
struct EntryLine {
  std::size_t number;
  EnvEntries::PrefetchedKey key;
  std::string_view value;
};

// Cuts a line that is not skipped at its separator. False when it has none.
// The views point into `line` or `storage`.
bool splitEntryLine(std::string_view line, std::string& storage, std::string_view& key, std::string_view& value) {
  std::string_view text = removeComments(line, storage);
  // The first `:` separates when it comes before the first `=` (or there is
  // no `=`); otherwise the first `=` does.
  std::size_t equals = text.find('=');
  std::size_t colon = text.find(':');
  std::size_t separator = colon != npos && (equals == npos || colon < equals) ? colon : equals;
  if (separator == npos) return false;
  key = text.substr(0, separator);
  if (key.starts_with("export")) key.remove_prefix(6);
  // Only spaces: a tab at either end of a key or value is kept.
  key = trimSpaces(key);
  value = trimSpaces(text.substr(separator + 1));
  return true;
}

}  // namespace

tl::expected<EnvEntries, EnvParseError> parseEnvText(std::string_view contents) {
  std::size_t lineNumber = 0;
  std::string_view line;
  std::size_t rawLength = 0;
  try {
    // Every line is measured before the first is parsed, so a line that is
    // too long fails the file wherever it is.
    // Lines that are not skipped bound the number of entries; each holds at
    // least two bytes, so sizing the table by them up front stays linear in
    // the file and spares rehashing a large table again and again.
    std::size_t entryLines = 0;
    LineSplitter measure(contents);
    while (measure.next(line, rawLength)) {
      ++lineNumber;
      if (rawLength > kMaxEnvLineBytes) {
        return tl::unexpected(
            EnvParseError{lineNumber, "line longer than " + std::to_string(kMaxEnvLineBytes) + " bytes"});
      }
      if (!isSkipped(line)) ++entryLines;
    }

    EnvEntries entries;
    entries.reserve(entryLines);
    std::vector<std::string_view> pieces;
    LineSplitter lines(contents);
    std::size_t readNumber = 0;
    // Two lines are cut at a time, each into storage of its own.
    std::string uncommented[2];
    std::size_t nextStorage = 0;
    // Where reading ended early, and why; kept without allocating, so that
    // running out of memory can be reported too.
    std::size_t failureLine = 0;
    std::string_view failureReason;
    auto readEntryLine = [&]() -> std::optional<EntryLine> {
      while (lines.next(line, rawLength)) {
        ++readNumber;
        if (isSkipped(line)) continue;
        std::string_view key;
        std::string_view value;
        bool separated = false;
        try {
          separated = splitEntryLine(line, uncommented[nextStorage], key, value);
        } catch (const std::bad_alloc&) {
          failureReason = kTooLarge;
        } catch (const std::length_error&) {
          failureReason = kTooLarge;
        }
        nextStorage ^= 1;
        if (!separated) {
          failureLine = readNumber;
          if (failureReason.empty()) failureReason = kNoSeparator;
          return std::nullopt;
        }
        return EntryLine{readNumber, entries.prefetch(key), value};
      }
      return std::nullopt;
    };

    // Each line is cut, and its key's index slot asked for, one line ahead
    // of its insert: with a large file that slot is rarely in the cache, and
    // it can arrive while the line before is decoded. The line ahead is
    // only cut; its value is decoded after the line before is in the table.
    std::optional<EntryLine> current = readEntryLine();
    while (current) {
      std::optional<EntryLine> next = readEntryLine();
      lineNumber = current->number;
      std::string value = decodeValue(current->value, entries, pieces);
      entries.insert_or_assign(current->key, std::move(value));
      current = next;
    }
    if (failureLine != 0) {
      lineNumber = failureLine;
      return tl::unexpected(EnvParseError{failureLine, std::string(failureReason)});
    }
    return entries;
  } catch (const std::bad_alloc&) {
    // References can make values far larger than the file; a file whose
    // values do not fit in memory is not understood.
    return tl::unexpected(EnvParseError{lineNumber, std::string(kTooLarge)});
  } catch (const std::length_error&) {
    return tl::unexpected(EnvParseError{lineNumber, std::string(kTooLarge)});
  }
}
