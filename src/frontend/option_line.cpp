#include "frontend/option_line.h"

#include <string_view>
#include <vector>

#include "frontend/quote.h"
#include "util/text.h"

namespace {

struct Usage {
  std::string text;         // the usage text without the placeholder's backquotes
  std::string placeholder;  // the word between them, if any
};

// A word in backquotes names the option's value: "write to `FILE`" shows
// "--output FILE" and "write to FILE". Only the first pair counts.
Usage splitPlaceholder(const std::string& usage) {
  std::size_t open = usage.find('`');
  if (open == std::string::npos) return {usage, {}};
  std::size_t close = usage.find('`', open + 1);
  if (close == std::string::npos) return {usage, {}};
  return {usage.substr(0, open) + usage.substr(open + 1, close - open - 1) + usage.substr(close + 1),
          usage.substr(open + 1, close - open - 1)};
}

std::string namesPart(const SettingSpec& spec, const std::string& placeholder) {
  std::string part;
  for (const std::string& name : spec.nameList()) {
    if (!part.empty()) part += ", ";
    part += name.size() == 1 ? "-" : "--";
    part += name;
    if (!placeholder.empty()) part += " " + placeholder;
  }
  return part;
}

// Only a text setting shows its default: a list starts empty, and a
// boolean's default is never shown.
std::string defaultPart(const SettingSpec& spec) {
  if (spec.kind != SettingKind::kText || spec.defaultText.empty()) return {};
  return " (default: " + quote(spec.defaultText) + ")";
}

std::string environmentHint(const SettingSpec& spec) {
  if (spec.environmentVariables.empty()) return {};
  std::string hint = " [";
  bool first = true;
  for (std::string_view variable : splitAt(spec.environmentVariables, ',')) {
    if (!first) hint += ", ";
    first = false;
    hint += '$';
    hint += variable;
  }
  return hint + "]";
}

}  // namespace

std::string formatOptionLine(const SettingSpec& spec) {
  Usage usage = splitPlaceholder(spec.usage);
  if (usage.placeholder.empty() && spec.kind != SettingKind::kBoolean) usage.placeholder = "value";
  std::string description = usage.text + defaultPart(spec);
  return namesPart(spec, usage.placeholder) + "\t" + std::string(trimWhiteSpace(description)) +
         environmentHint(spec);
}
