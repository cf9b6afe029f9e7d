#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/setting_spec.h"

// The options of one parse: one entry per option name with its kind and
// current value, the names given on the command line, and the words left
// when parsing stopped. Every parse starts from a new set.
class OptionSet {
 public:
  struct Entry {
    SettingKind kind = SettingKind::kText;
    std::string value;              // text, or a boolean's text form
    std::vector<std::string> list;  // list settings
  };

  // Enters one option name with its starting value.
  void add(const std::string& name, Entry entry);

  Entry* find(std::string_view name);
  const Entry* find(std::string_view name) const;

  // Reading, as the run action does: an unregistered name gives the empty
  // text, the empty list or false.
  std::string text(std::string_view name) const;
  std::vector<std::string> list(std::string_view name) const;
  bool boolean(std::string_view name) const;

  bool wasGiven(std::string_view name) const;
  void markGiven(const std::string& name);

  const std::vector<std::string>& remaining() const { return remaining_; }
  void setRemaining(std::vector<std::string> words) { remaining_ = std::move(words); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  std::set<std::string, std::less<>> given_;
  std::vector<std::string> remaining_;
};
