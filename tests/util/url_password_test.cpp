#include "util/url_password.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlPassword, IsTheTextBetweenTheUserNameAndTheHost) {
  struct Case {
    const char* url;
    const char* password;
  };
  const Case cases[] = {
      {"https://upload.pypi.org/legacy/", ""},
      {"https://user:hunter2@upload.pypi.org/legacy/", "hunter2"},
      {"https://user:hunter2@host", "hunter2"},
      {"https://user@host/legacy/", ""},
      {"https://user:@host/", ""},
      {"https://:hunter2@host/", "hunter2"},
      {"https://user:pa:ss@host/", "pa:ss"},
      {"https://user:p@ss@host/", "p@ss"},
      {"https://host/path@with:colon", ""},
      {"https://user:hunter2@host/path@x", "hunter2"},
      {"http://user:hunter2@host:8080/simple", "hunter2"},
      {"user:hunter2@host", ""},
      {"", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(urlPassword(test.url), test.password) << test.url;
  }
}

}  // namespace
