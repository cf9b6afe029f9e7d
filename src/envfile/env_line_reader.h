#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest line a `.env` file may hold, not counting its line feed (a
// carriage return before the line feed does count).
inline constexpr std::size_t kMaxEnvLineBytes = 65535;

// Why a line of a `.env` file is not understood. The reasons are fixed
// texts, so that noting a failure never allocates.
inline constexpr std::string_view kEnvLineTooLong = "line longer than 65535 bytes";
inline constexpr std::string_view kEnvNoSeparator = "Can't separate key from value";
inline constexpr std::string_view kEnvTooManyEntries = "more entry lines than a table can hold";

// Where the contents stopped being understood, and why.
struct EnvLineFailure {
  std::size_t line;  // 1-based
  std::string_view reason;
};

// What a first pass over the whole contents finds before any line is
// parsed: the number of lines that are not skipped (an upper bound for the
// number of entries), or the first line that is too long, or the line
// where there are more than `maxEntryLines` lines that are not skipped.
struct EnvLineCount {
  std::size_t entryLines = 0;
  std::optional<EnvLineFailure> failure;
};
EnvLineCount countEnvLines(std::string_view contents, std::size_t maxEntryLines);

// One line of a `.env` file that is not skipped, cut at its separator: the
// key with `export` and spaces removed, the value with its spaces removed
// but not decoded yet.
struct EnvLine {
  std::size_t number;  // 1-based
  std::string_view key;
  std::string_view value;
};

// Hands out the lines of a `.env` file that define something, one at a
// time and in order, with their line numbers; skipped lines (blank, or a
// comment) are passed over. Pure: it reads `contents` and nothing else, and
// decodes and stores nothing; the caller does that with each line.
//
// It does not measure lines: countEnvLines does that for the whole
// contents first, since a line that is too long fails the file wherever
// it is.
class EnvLineReader {
 public:
  explicit EnvLineReader(std::string_view contents) : rest_(contents) {}

  // The next line that is not skipped. Nullopt at the end of the contents,
  // or at a line that has no separator; failure() then tells the line.
  //
  // The views point into the contents, or, for a line that held a comment,
  // into the reader. They stay valid until next() has been called twice
  // more: the reader cuts lines into two buffers in turn, so that a caller
  // can hold one line while it reads the line after it.
  std::optional<EnvLine> next();

  const std::optional<EnvLineFailure>& failure() const { return failure_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
  std::string uncommented_[2];
  bool useSecond_ = false;
  std::optional<EnvLineFailure> failure_;
};
