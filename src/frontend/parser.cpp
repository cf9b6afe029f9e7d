/*
 * Walks the words from the left and stores each option's value in its entry, until a plain word, a
 * "--", an error or the end stops it. Every exit goes through finish, which saves the words from
 * `next` on as the remaining ones. Options read before an error stay stored and marked, so
 * normalizeOptions can still detect two forms among them.
 */
#include "frontend/parser.h"

#include <optional>

#include "frontend/boolean.h"
#include "frontend/quote.h"

Result<void> parseWords(OptionSet& options, const std::vector<std::string>& words) {
  std::size_t next = 0;
  auto finish = [&](Result<void> result) {
    options.setRemaining(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(next), words.end()));
    return result;
  };
  auto fail = [&](std::string message) { return finish(tl::unexpected(Error(std::move(message)))); };

  while (next < words.size()) {
    const std::string& word = words[next];
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") {
      ++next;
      break;
    }
    // One dash and two dashes mean the same.
    std::string_view part = std::string_view(word).substr(word[1] == '-' ? 2 : 1);
    // Fails before `next` moves, so the malformed word stays among the remaining words; the
    // failures further down have already consumed theirs.
    if (part.empty() || part[0] == '-' || part[0] == '=') return fail("bad flag syntax: " + word);
    ++next;

    std::string name(part);
    std::optional<std::string> value;
    // Only the first equals sign splits: "--output=a=b" gives output and "a=b". "--output=" gives
    // an empty value, which still counts as a value.
    if (std::size_t equals = part.find('=', 1); equals != std::string_view::npos) {
      name = part.substr(0, equals);
      value = std::string(part.substr(equals + 1));
    }

    OptionSet::Entry* entry = options.find(name);
    if (entry == nullptr) return fail("flag provided but not defined: -" + name);

    if (entry->kind == SettingKind::kBoolean) {
      // A boolean never takes the next word as its value.
      bool flag = true;
      if (value) {
        auto parsed = parseBoolean(*value);
        if (!parsed) {
          return fail("invalid boolean value " + quote(*value) + " for -" + name + ": " + parsed.error().message());
        }
        flag = *parsed;
      }
      entry->value = booleanText(flag);
    } else {
      if (!value) {
        if (next == words.size()) return fail("flag needs an argument: -" + name);
        // The next word is taken whatever it looks like, so "--output -v" stores "-v", and even
        // "--" can be a value.
        value = words[next++];
      }
      if (entry->kind == SettingKind::kList) {
        entry->list.push_back(std::move(*value));
      } else {
        // A repeated text option keeps its last value, while a list gathers them all.
        entry->value = std::move(*value);
      }
    }
    options.markGiven(name);
  }
  return finish({});
}
