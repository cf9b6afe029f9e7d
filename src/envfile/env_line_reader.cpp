#include "envfile/env_line_reader.h"

#include "util/text.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Cuts the contents at each line feed. The carriage return of a CRLF line
// end, and one at the very end of the contents, is not part of the line;
// any other carriage return is an ordinary byte.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view& rest) : rest_(rest) {}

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
  std::string_view& rest_;
};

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

}  // namespace

EnvLineCount countEnvLines(std::string_view contents, std::size_t maxEntryLines) {
  EnvLineCount count;
  LineSplitter lines(contents);
  std::string_view line;
  std::size_t rawLength = 0;
  for (std::size_t number = 1; lines.next(line, rawLength); ++number) {
    if (rawLength > kMaxEnvLineBytes) {
      count.failure = EnvLineFailure{number, kEnvLineTooLong};
      return count;
    }
    if (!isSkipped(line)) ++count.entryLines;
    if (count.entryLines > maxEntryLines && !count.failure) count.failure = EnvLineFailure{number, kEnvTooManyEntries};
  }
  return count;
}

std::optional<EnvLine> EnvLineReader::next() {
  if (failure_) return std::nullopt;
  LineSplitter lines(rest_);
  std::string_view line;
  std::size_t rawLength = 0;
  while (lines.next(line, rawLength)) {
    ++number_;
    if (isSkipped(line)) continue;
    std::string& storage = uncommented_[useSecond_];
    useSecond_ = !useSecond_;
    std::string_view text = removeComments(line, storage);
    // The first `:` separates when it comes before the first `=` (or there
    // is no `=`); otherwise the first `=` does. Everything after it, further
    // `=` and `:` included, is the value.
    std::size_t equals = text.find('=');
    std::size_t colon = text.find(':');
    std::size_t separator = colon != npos && (equals == npos || colon < equals) ? colon : equals;
    if (separator == npos) {
      failure_ = EnvLineFailure{number_, kEnvNoSeparator};
      return std::nullopt;
    }
    std::string_view key = text.substr(0, separator);
    if (key.starts_with("export")) key.remove_prefix(6);
    // Only spaces: a tab at either end of a key or value is kept.
    return EnvLine{number_, trimSpaces(key), trimSpaces(text.substr(separator + 1))};
  }
  return std::nullopt;
}
