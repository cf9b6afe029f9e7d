/*
 * Formats option specifications as help screen lines and compares them with exact text. One test
 * walks the settings the program publishes plus its help and version options; the other uses
 * made-up specifications, each bending a rule about placeholders, defaults, names or environment
 * hints. A line holds the dashed names, a tab and the description, then the default and the
 * variables where they are shown.
 */
#include "frontend/option_line.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/builtin_options.h"
#include "frontend/settings.h"

namespace {

// Pairs a specification with the whole line expected for it; the description is printed only when
// the two differ.
struct LineCase {
  const char* description;
  SettingSpec spec;
  std::string line;
};

TEST(OptionHelpLine, ShowsEachOfTheProgramsOptionsAsTheHelpScreenDoes) {
  std::vector<SettingSpec> settings = publishSettings();
  // Help and version are appended last because the expected lines are matched by position.
  settings.push_back(helpOption());
  settings.push_back(versionOption());
  const std::string lines[] = {
      "--repository value\tpypi repository URL (default: \"https://upload.pypi.org/legacy/\") [$PLUGIN_REPOSITORY]",
      "--username value\tpypi username (default: \"tarvo\") [$PLUGIN_USERNAME, $PYPI_USERNAME]",
      "--password value\tpypi password [$PLUGIN_PASSWORD, $PYPI_PASSWORD]",
      "--setupfile value\trelative location of setup.py file (default: \"setup.py\") [$PLUGIN_SETUPFILE]",
      "--distributions value\tdistribution types to deploy [$PLUGIN_DISTRIBUTIONS]",
      "--skip_build\tskip build and only upload pre-build packages [$PLUGIN_SKIP_BUILD]",
      "--help, -h\tshow help",
      "--version, -v\tprint the version",
  };
  // Ends the test on a count mismatch, before the loop could index past the end of `lines`.
  ASSERT_EQ(settings.size(), std::size(lines));
  for (std::size_t i = 0; i < settings.size(); ++i) EXPECT_EQ(formatOptionLine(settings[i]), lines[i]);
}

TEST(OptionHelpLine, FollowsThePlaceholderDefaultAndHintRules) {
  // Environment hints are split at commas with their spaces kept: `A, B,` gives A, a space with B,
  // and an empty piece, shown as $A, $ B, $. One dash goes to a name of a single byte after
  // trimming, so a gets one and bb two, and é gets two because it takes two bytes in UTF-8. A
  // no-break space is escaped inside a quoted default but trimmed from the edge of a description.
  const LineCase cases[] = {
      {"a backquoted word names the value of every name",
       SettingSpec::text("output, o", "write to `FILE` now", ""), "--output FILE, -o FILE\twrite to FILE now"},
      {"only the first pair of backquotes counts", SettingSpec::text("x", "a `B` c `D`", ""), "-x B\ta B c `D`"},
      {"a single backquote stays and gives no placeholder", SettingSpec::text("note", "it`s", ""),
       "--note value\tit`s"},
      {"an empty placeholder gives value to a text option", SettingSpec::text("name", "``the name", ""),
       "--name value\tthe name"},
      {"a boolean shows a placeholder only when its usage names one",
       SettingSpec::boolean("mode", "turn `ON` the mode", "", false), "--mode ON\tturn ON the mode"},
      {"an empty placeholder gives a boolean none", SettingSpec::boolean("quiet", "``be quiet", "", false),
       "--quiet\tbe quiet"},
      {"a boolean's default is never shown", SettingSpec::boolean("dry_run, n", "do nothing", "DRY", true),
       "--dry_run, -n\tdo nothing [$DRY]"},
      {"a text default is shown in quoted form", SettingSpec::text("sep", "separator", "", "a\"b\\\n\xc2\xa0"),
       "--sep value\tseparator (default: \"a\\\"b\\\\\\n\\u00a0\")"},
      {"a list shows no default", SettingSpec::list("formats, f", "archive formats", ""),
       "--formats value, -f value\tarchive formats"},
      {"white space around the description is removed, Unicode spaces too",
       SettingSpec::text("pad", " \t padded\xc2\xa0\xe3\x80\x80", ""), "--pad value\tpadded"},
      {"an empty usage text leaves the default alone", SettingSpec::text("only", "", "", "x"),
       "--only value\t(default: \"x\")"},
      {"environment names are shown as listed, not trimmed", SettingSpec::text("v", "value", "A, B,"),
       "-v value\tvalue [$A, $ B, $]"},
      {"names are trimmed of spaces and given one or two dashes", SettingSpec::boolean(" a ,bb , c", "x", "", false),
       "-a, --bb, -c\tx"},
      {"a name of one multi-byte character still gets two dashes", SettingSpec::boolean("é", "x", "", false),
       "--é\tx"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(formatOptionLine(c.spec), c.line) << c.description;
}

}  // namespace
