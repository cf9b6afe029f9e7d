/*
 * Keeps the entries and the given names apart: an entry's value alone does not tell whether it is
 * a starting value or came from the command line, and only wasGiven answers that.
 */
#include "frontend/option_set.h"

#include "frontend/boolean.h"

// Adding a name again replaces its whole entry.
void OptionSet::add(const std::string& name, Entry entry) { entries_[name] = std::move(entry); }

OptionSet::Entry* OptionSet::find(std::string_view name) {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

const OptionSet::Entry* OptionSet::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::string OptionSet::text(std::string_view name) const {
  const Entry* entry = find(name);
  return entry ? entry->value : std::string();
}

std::vector<std::string> OptionSet::list(std::string_view name) const {
  const Entry* entry = find(name);
  return entry ? entry->list : std::vector<std::string>();
}

bool OptionSet::boolean(std::string_view name) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return false;
  // Text that does not convert reads as false, just like an unregistered name.
  auto parsed = parseBoolean(entry->value);
  return parsed && *parsed;
}

bool OptionSet::wasGiven(std::string_view name) const { return given_.find(name) != given_.end(); }

// Repeats change nothing, and the name is not checked against the entries.
void OptionSet::markGiven(const std::string& name) { given_.insert(name); }
