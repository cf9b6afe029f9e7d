#pragma once

// A plain model of the `.env` rules, to check the parser against: written
// straight from the rules, one step after the other, with an ordered map and
// a list of keys in the order they first appeared. Nothing in it is tuned;
// it shares no code with the parser, only the limits and the fixed reasons.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace envModel {

// What a file gives: its entries in the order their keys first appeared,
// or the first line that fails and why.
struct Result {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t failedLine = 0;  // 0 when the file was understood
  std::string reason;
};

inline constexpr std::size_t kMaxLineBytes = 65535;
inline constexpr std::size_t kMaxEntryBytes = 131072;  // "KEY=value" and its NUL

// The lines with the length each had before one trailing carriage return
// was removed.
inline std::vector<std::pair<std::string, std::size_t>> splitLines(std::string_view contents) {
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::string line;
  for (char c : contents) {
    if (c == '\n') {
      lines.emplace_back(line, line.size());
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.emplace_back(line, line.size());
  for (auto& [text, rawLength] : lines) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return lines;
}

inline std::string trim(const std::string& text, const std::string& blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

inline std::size_t countOf(const std::string& text, char c) {
  std::size_t count = 0;
  for (char d : text) count += d == c;
  return count;
}

inline std::string removeComments(const std::string& line) {
  std::vector<std::string> segments{""};
  for (char c : line) {
    if (c == '#') {
      segments.emplace_back();
    } else {
      segments.back() += c;
    }
  }
  bool quoteOpen = false;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    if (countOf(segment, '"') == 1 || countOf(segment, '\'') == 1) {
      quoteOpen = !quoteOpen;
      kept.push_back(segment);
    } else if (i == 0 || quoteOpen) {
      kept.push_back(segment);
    }
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) result += (i == 0 ? "" : "#") + kept[i];
  return result;
}

inline std::string resolveEscapes(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      result += '\n';
    } else if (next == 'r') {
      result += '\r';
    } else if (next == '$') {
      result += "\\$";
    } else {
      result += next;
    }
  }
  return result;
}

inline bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Nullopt once the result grows past `limit`.
inline std::optional<std::string> expand(const std::string& text, const std::map<std::string, std::string>& table,
                                         std::size_t limit) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    bool backslash = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
    if (text[i] != '$' && !backslash) {
      result += text[i++];
    } else {
      std::size_t start = i;
      std::size_t at = backslash ? i + 2 : i + 1;
      bool paren = at < text.size() && text[at] == '(';
      if (paren) ++at;
      if (at < text.size() && text[at] == '{') ++at;
      std::string name;
      while (at < text.size() && isNameChar(text[at])) name += text[at++];
      if (at < text.size() && text[at] == '}') ++at;
      std::string reference = text.substr(start, at - start);
      if (backslash) {
        result += reference.substr(1);
      } else if (paren) {
        result += reference.substr(1);
      } else if (!name.empty()) {
        auto found = table.find(name);
        if (found != table.end()) result += found->second;
      } else {
        result += reference;
      }
      i = at;
    }
    if (result.size() > limit) return std::nullopt;
  }
  return result;
}

inline Result parse(std::string_view contents) {
  Result result;
  auto lines = splitLines(contents);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].second > kMaxLineBytes) {
      result.failedLine = i + 1;
      result.reason = "line longer than 65535 bytes";
      return result;
    }
  }
  std::map<std::string, std::string> table;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i].first;
    std::string blanksOff = trim(line, " \t");
    if (blanksOff.empty() || blanksOff[0] == '#') continue;
    std::string text = removeComments(line);
    std::size_t equals = text.find('=');
    std::size_t colon = text.find(':');
    std::size_t separator = equals;
    if (colon != std::string::npos && (equals == std::string::npos || colon < equals)) separator = colon;
    if (separator == std::string::npos) {
      result.failedLine = i + 1;
      result.reason = "Can't separate key from value";
      return result;
    }
    std::string key = text.substr(0, separator);
    if (key.rfind("export", 0) == 0) key = key.substr(6);
    key = trim(key, " ");
    std::string raw = trim(text.substr(separator + 1), " ");
    // The whole entry, "KEY=value" and its NUL, must fit.
    std::size_t limit = kMaxEntryBytes - key.size() - 2;
    std::optional<std::string> value;
    if (raw.size() <= 1) {
      value = raw;
    } else if (raw.front() == '\'' && raw.back() == '\'') {
      value = raw.substr(1, raw.size() - 2);
    } else if (raw.front() == '"' && raw.back() == '"') {
      value = expand(resolveEscapes(raw.substr(1, raw.size() - 2)), table, limit);
    } else {
      value = expand(raw, table, limit);
    }
    if (!value || value->size() > limit) {
      result.failedLine = i + 1;
      result.reason = "value too long";
      return result;
    }
    if (!table.contains(key)) order.push_back(key);
    table[key] = *value;
  }
  for (const std::string& key : order) result.entries.emplace_back(key, table[key]);
  return result;
}

}  // namespace envModel
